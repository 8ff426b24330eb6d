// Exact decimal digits of a double and decimal rounding of them.
#pragma once

#include <string>

namespace memband::textio {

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

// The digit of `value` at the power of ten `position` ('0' outside its digits).
char digit_at(const Decimal& value, int position);

// The digits of `value` before the point ("" below 1), a point, and `decimals` digits.
std::string positional(const Decimal& value, int decimals);

}  // namespace memband::textio
