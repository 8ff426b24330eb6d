#include "textio/internal/decimal.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace memband::textio::internal {

namespace {

// Every double has at most 767 significant decimal digits, so this precision is exact.
constexpr int kExactPrecision = 766;

}  // namespace

Decimal exact_decimal(double magnitude) {
  assert(std::isfinite(magnitude) && magnitude >= 0.0);
  char text[kExactPrecision + 16];
  const auto result = std::to_chars(text, text + sizeof text, magnitude,
                                    std::chars_format::scientific, kExactPrecision);
  assert(result.ec == std::errc());
  // "d.ddd...e+XX"
  Decimal value;
  const char* p = text;
  for (; p != result.ptr && *p != 'e'; ++p) {
    if (*p != '.') value.digits.push_back(*p);
  }
  const char* exponent_begin = p + 1;
  if (*exponent_begin == '+') ++exponent_begin;
  std::from_chars(exponent_begin, result.ptr, value.exponent);
  while (!value.digits.empty() && value.digits.back() == '0') value.digits.pop_back();
  return value;
}

Decimal round_to_digits(const Decimal& value, int count, Tie tie) {
  if (value.digits.empty() || count < 0) return {};
  const int size = static_cast<int>(value.digits.size());
  if (count >= size) {
    Decimal padded = value;
    padded.digits.resize(static_cast<std::size_t>(count), '0');
    return padded;
  }
  // The first dropped digit decides; a 5 with nothing after it is a tie.
  const char dropped = value.digits[static_cast<std::size_t>(count)];
  const bool exact_half =
      dropped == '5' &&
      value.digits.find_first_not_of('0', static_cast<std::size_t>(count) + 1) == std::string::npos;
  bool round_up = dropped > '5' || (dropped == '5' && !exact_half);
  if (exact_half) {
    const bool last_kept_odd =
        count > 0 && (value.digits[static_cast<std::size_t>(count) - 1] - '0') % 2 == 1;
    round_up = tie == Tie::AwayFromZero || last_kept_odd;
  }
  Decimal rounded{value.digits.substr(0, static_cast<std::size_t>(count)), value.exponent};
  if (!round_up) {
    // 0.00004 to 4 decimals -> zero
    if (rounded.digits.find_first_not_of('0') == std::string::npos) return {};
    return rounded;
  }
  // 0.00006 to 4 decimals -> 0.0001 (count 0: the carry makes a new first digit)
  int i = count - 1;
  while (i >= 0 && rounded.digits[static_cast<std::size_t>(i)] == '9') {
    rounded.digits[static_cast<std::size_t>(i)] = '0';
    --i;
  }
  if (i >= 0) {
    ++rounded.digits[static_cast<std::size_t>(i)];
    return rounded;
  }
  // 9.99 -> 10.0: one more digit in front, the same number of digits kept
  rounded.digits.insert(rounded.digits.begin(), '1');
  if (count > 0) rounded.digits.pop_back();
  ++rounded.exponent;
  return rounded;
}

Decimal round_to_decimals(const Decimal& value, int decimals, Tie tie) {
  if (value.digits.empty()) return {};
  return round_to_digits(value, value.exponent + 1 + decimals, tie);
}

namespace {

// The digit of `value` at the power of ten `position` ('0' outside its digits).
char digit_at(const Decimal& value, int position) {
  const int index = value.exponent - position;
  if (index < 0 || index >= static_cast<int>(value.digits.size())) return '0';
  return value.digits[static_cast<std::size_t>(index)];
}

}  // namespace

PointDigits point_digits(const Decimal& value, int decimals) {
  PointDigits digits;
  if (!value.digits.empty()) {
    for (int position = value.exponent; position >= 0; --position) {
      digits.integer.push_back(digit_at(value, position));
    }
  }
  for (int position = -1; position >= -decimals; --position) {
    digits.fraction.push_back(digit_at(value, position));
  }
  return digits;
}

}  // namespace memband::textio::internal
