// Exact decimal digits of a double and decimal rounding of them.
#pragma once

#include <string>

namespace memband::textio::internal {

// A non-negative decimal d1.d2d3... x 10^exponent; no digits means zero.
struct Decimal {
  std::string digits;  // significant digits, no leading zero
  int exponent = 0;    // power of ten of the first digit
};

// How a value exactly halfway between two results is rounded.
enum class Tie { ToEven, AwayFromZero };

// The exact value of a finite, non-negative double. Requires std::isfinite(magnitude).
Decimal exact_decimal(double magnitude);

// `value` rounded to its first `count` significant digits (count <= 0 rounds at or above
// the first digit); the result has exactly max(count, 1) digits unless it is zero.
Decimal round_to_digits(const Decimal& value, int count, Tie tie);

// `value` rounded to `decimals` digits after the point.
Decimal round_to_decimals(const Decimal& value, int decimals, Tie tie);

// The digits of a number on either side of its decimal point.
struct PointDigits {
  std::string integer;   // before the point, without leading zeros; "" below 1
  std::string fraction;  // after the point
  bool is_zero() const {
    return integer.find_first_not_of('0') == std::string::npos &&
           fraction.find_first_not_of('0') == std::string::npos;
  }
};

// The digits of `value` before the point and its first `decimals` digits after it.
PointDigits point_digits(const Decimal& value, int decimals);

}  // namespace memband::textio::internal
