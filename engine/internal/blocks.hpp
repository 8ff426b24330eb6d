// The block of a time window, shared by every workload that streams the engine's arrays in
// blocks.
#pragma once

#include <cstdint>

namespace memband::engine::internal {

// Elements of each array one block of a time window covers: a few microseconds of
// streaming on one core, so that a window closes within microseconds of its end (measured
// here: 4096 elements lost 3 % of one core's rate to the calls and fences between blocks).
inline constexpr std::uint64_t kBlockElements = 8192;

}  // namespace memband::engine::internal
