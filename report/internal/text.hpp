// Text pieces that the report writers share; only the report library includes this.
#pragma once

#include <cstddef>
#include <string>

#include "kernels/kernels.hpp"
#include "engine/engine.hpp"

namespace memband::report::internal {

// Fixed-point text with `digits` decimals, whatever the locale.
std::string fixed(double value, int digits);

// `text` padded with spaces to `width`, on the left when `right`.
std::string pad(std::string text, std::size_t width, bool right);

// "non-temporal" or "cached"; "" when there is no implementation.
const char* stores_name(const kernels::Kernels* implementation);

// "25 ns", "1.5 us", "2.0 ms", "1.25 s".
std::string seconds_text(double seconds);

// "passed: ...", "FAILED: kernel, array[index]" or "not run".
std::string validation_text(const engine::Result& result);

// The table's closing lines: the units, how bytes are counted and, when `marked`, what the
// asterisk of a spread above 5 % means for `where` ("the run", "that point").
std::string table_footer(bool marked, const char* where);

// Whether validation ran and found every value as expected.
bool passed(const engine::Result& result);

}  // namespace memband::report::internal
