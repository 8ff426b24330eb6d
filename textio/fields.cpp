#include "textio/internal/fields.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

#include "textio/internal/decimal.hpp"

namespace memband::textio::internal {

void append_field(std::string& out, std::string_view body, int width) {
  const auto columns = static_cast<std::size_t>(width);
  if (body.size() > columns) {
    out.append(columns, '*');
    return;
  }
  out.append(columns - body.size(), ' ');
  out.append(body);
}

namespace {

std::string int_text(std::int32_t value) {
  std::array<char, 16> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// memband_d: the exact binary value rounded to nearest, ties to even.
PointDigits exact_fixed_digits(double magnitude, int decimals) {
  return point_digits(round_to_decimals(exact_decimal(magnitude), decimals, Tie::ToEven), decimals);
}

// 10^k rounded to nearest, for 0 <= k <= 308; exact up to 10^22.
double power_of_ten(int k) {
  static const std::array<double, 309> powers = [] {
    std::array<double, 309> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
      const std::string text = "1e" + std::to_string(i);
      std::from_chars(text.data(), text.data() + text.size(), table[i]);
    }
    return table;
  }();
  return powers[static_cast<std::size_t>(k)];
}

// The largest k with 10^k <= x. Requires 1e-22 <= x.
int decimal_exponent(double x) {
  int k = 0;
  if (x >= 1.0) {
    while (k < 308 && power_of_ten(k + 1) <= x) ++k;
  } else {
    while (k > -22 && x * power_of_ten(-k) < 1.0) --k;
  }
  return k;
}

// memband_d_ms: the digits follow the runtime's double arithmetic step by step, each
// operation rounded to nearest, so a value on or near a halfway point rounds as that
// arithmetic makes it (0.28125 -> 0.2813, 0.59375 -> 0.5937).
PointDigits arithmetic_fixed_digits(double magnitude, int decimals) {
  // (1) add half a unit of the last decimal
  const double s = magnitude + 0.5 / power_of_ten(decimals);
  // (2) scale into [1, 10): 12.3 -> 1.23 with E = 1; 0.28130 -> 28130 -> 2.8130 with E = -1
  double m = s;
  int exponent = 0;
  if (s >= 10.0) {
    exponent = decimal_exponent(s);
    m = s / power_of_ten(exponent);
    // Past 10^22 the powers are rounded, and the quotient can round up to 10.
    if (m >= 10.0) {
      m /= 10.0;
      ++exponent;
    }
  } else if (s < 1.0) {
    const double shifted = s * 100000.0;
    const int k = decimal_exponent(shifted);
    m = k >= 0 ? shifted / power_of_ten(k) : shifted * power_of_ten(-k);
    exponent = k - 5;
  }
  // (3) peel off digits: r = (r - digit) * 10; (4) keep those down to the last decimal,
  // after the zeros between the point and the first digit (0.00004 -> s = 0.00009, E = -5:
  // no digit kept)
  PointDigits digits;
  if (exponent < -1)
    digits.fraction.assign(static_cast<std::size_t>(std::min(-exponent - 1, decimals)), '0');
  double r = m;
  for (int position = exponent; position >= -decimals; --position) {
    const int digit = static_cast<int>(r);
    (position >= 0 ? digits.integer : digits.fraction).push_back(static_cast<char>('0' + digit));
    r = (r - digit) * 10.0;
  }
  return digits;
}

void append_special_fixed(std::string& out, double value, int width, FixedStyle style) {
  if (style == FixedStyle::DigitArithmetic) {
    const char fill = std::isnan(value) ? '?' : (value > 0 ? '+' : '-');
    out.append(static_cast<std::size_t>(width), fill);
    return;
  }
  // " Infinity ", " -Infinity", " NaN      ": a blank, the text, blanks to the end.
  std::string text = std::isnan(value) ? " NaN" : (value > 0 ? " Infinity" : " -Infinity");
  if (text.size() > static_cast<std::size_t>(width)) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  text.resize(static_cast<std::size_t>(width), ' ');
  out.append(text);
}

}  // namespace

void append_int_field(std::string& out, std::int32_t value, int width) {
  append_field(out, int_text(value), width);
}

void append_fixed_field(std::string& out, double value, int width, int decimals, FixedStyle style) {
  assert(decimals >= 0 && decimals <= 9);
  if (!std::isfinite(value)) {
    append_special_fixed(out, value, width, style);
    return;
  }
  const double magnitude = std::fabs(value);
  const PointDigits digits = style == FixedStyle::ExactRounding
                                 ? exact_fixed_digits(magnitude, decimals)
                                 : arithmetic_fixed_digits(magnitude, decimals);
  // -0.00004 -> "0.0000": no sign on a value that rounds to zero
  std::string body = std::signbit(value) && !digits.is_zero() ? "-" : "";
  body += digits.integer;
  // 0.11 -> "0.1100", or ".1100" when the field has no column for the "0"
  const std::size_t with_zero = body.size() + 2 + digits.fraction.size();
  if (digits.integer.empty() && with_zero <= static_cast<std::size_t>(width)) {
    body += '0';
  }
  body += '.';
  body += digits.fraction;
  append_field(out, body, width);
}

std::string free_int_field(std::int32_t value, FreeLayout layout) {
  std::string field;
  append_int_field(field, value, layout == FreeLayout::A ? 12 : 11);
  return field;
}

namespace {

// "E+019" / "D-005": the exponent letter, its sign and three digits.
std::string exponent_suffix(char letter, int exponent) {
  const int magnitude = exponent < 0 ? -exponent : exponent;
  std::string suffix{letter, exponent < 0 ? '-' : '+'};
  suffix.push_back(static_cast<char>('0' + magnitude / 100));
  suffix.push_back(static_cast<char>('0' + magnitude / 10 % 10));
  suffix.push_back(static_cast<char>('0' + magnitude % 10));
  return suffix;
}

// "2.17988079415546D+019": the first digit, a point, the rest, the exponent.
std::string exponent_form(const Decimal& rounded, int digits, char letter) {
  const Decimal shown = rounded.digits.empty() ? Decimal{std::string(digits, '0'), 0} : rounded;
  return shown.digits.substr(0, 1) + '.' + shown.digits.substr(1) +
         exponent_suffix(letter, shown.exponent);
}

}  // namespace

std::string free_double_field(double value, FreeLayout layout) {
  const int width = layout == FreeLayout::A ? 24 : 23;
  std::string field;
  if (!std::isfinite(value)) {
    append_field(field, std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity"), width);
    return field;
  }
  const std::string sign = std::signbit(value) ? "-" : "";
  const Decimal exact = exact_decimal(std::fabs(value));
  // Layout A rounds to nearest; layout B rounds a 5 in the 16th digit up.
  const Tie tie = layout == FreeLayout::A ? Tie::ToEven : Tie::AwayFromZero;
  const Decimal fifteen = round_to_digits(exact, 15, tie);
  // Layout A takes the fixed form when the rounded value lies in [0.1, 10^15); layout B
  // when |x| itself is at least 0.1 and its rounded value below 10^15.
  const bool at_least_a_tenth =
      layout == FreeLayout::A ? fifteen.exponent >= -1 : std::fabs(value) >= 0.1;
  const bool fixed_form = !fifteen.digits.empty() && at_least_a_tenth && fifteen.exponent <= 14;
  if (fixed_form) {
    // 2.0 -> "2.00000000000000", 0.5 -> "0.500000000000000"; then five blanks
    std::string body = sign;
    if (fifteen.exponent < 0) body += '0';
    const PointDigits digits = point_digits(fifteen, 14 - fifteen.exponent);
    body += digits.integer + '.' + digits.fraction;
    if (layout == FreeLayout::A) {
      append_field(field, body, 19);
      field.append(5, ' ');
    } else {
      append_field(field, body + "     ", width);
    }
    return field;
  }
  // A: 16 digits and "E" (2.179880794155460E+019); B: 15 digits and "D" (2.17988079415546D+019)
  const std::string body = layout == FreeLayout::A
                               ? sign + exponent_form(round_to_digits(exact, 16, tie), 16, 'E')
                               : sign + exponent_form(fifteen, 15, 'D');
  append_field(field, body, width);
  return field;
}

}  // namespace memband::textio::internal
