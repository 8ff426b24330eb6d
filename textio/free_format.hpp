// The free-format writer: a statement of texts and numbers laid out in records of at most
// 80 characters.
#pragma once

#include <span>
#include <string>

#include "textio/value.hpp"

namespace memband::textio {

// How free-format records are laid out: A in `memband_d`, B in `memband_d_ms`.
enum class FreeLayout { A, B };

// Builds the free-format record(s) of one statement, CR LF included.
std::string format_free(std::span<const Value> items, FreeLayout layout);

}  // namespace memband::textio
