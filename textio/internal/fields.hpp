// Field formatting shared by the fixed-layout and the free-format writers: the one place
// for padding, sign, overflow and the forms of a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textio/free_format.hpp"
#include "textio/record.hpp"

namespace memband::textio::internal {

// Appends `body` right-justified in `width` columns, or `width` asterisks if it is wider.
void append_field(std::string& out, std::string_view body, int width);

// Appends an Int(width) field: "-123" right-justified, asterisks when too wide.
void append_int_field(std::string& out, std::int32_t value, int width);

// Appends a Fixed(width, decimals) field in the given style. Requires 0 <= decimals <= 9.
void append_fixed_field(std::string& out, double value, int width, int decimals, FixedStyle style);

// The free-format field of an integer: 12 columns in layout A, 11 in layout B.
std::string free_int_field(std::int32_t value, FreeLayout layout);

// The free-format field of a double: 24 columns in layout A, 23 in layout B.
std::string free_double_field(double value, FreeLayout layout);

}  // namespace memband::textio::internal
