// The values report records are made of.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace memband::textio {

// One value of a record: a string, a 32-bit integer or a double.
using Value = std::variant<std::string_view, std::int32_t, double>;

// The bytes that end every record.
inline constexpr std::string_view kRecordEnd = "\r\n";

}  // namespace memband::textio
