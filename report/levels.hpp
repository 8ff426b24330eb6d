// The caches as a sweep's or a latency run's own curve shows them behave: the knees of the
// curve matched to the levels the topology reports, for the table, JSON and CSV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report/document.hpp"
#include "sizing/sizing.hpp"

namespace memband::report {

// One reported cache level and, where a knee of the curve matched it, its size as it behaves.
struct MeasuredLevel {
  // One instance as reported; `measured`: the knee's working set over the instances reached.
  sizing::CacheLevel level;
  unsigned reached = 1;  // the instances the workers' working set spreads over
  // The knee's interval, in the curve's working set (all workers'): [knee_bytes, beyond_bytes].
  std::uint64_t knee_bytes = 0;
  std::uint64_t beyond_bytes = 0;
};

// The caches as they behave, from a curve of (working set of all `workers`, figure): each
// data cache level of `machine` (L1i left out), held against the working set of the
// instances the workers reach (one each, as many as there are), paired with the knees of the
// curve (taken in order of size, whatever order it is given in) by sizing::match_levels().
// Empty when the machine reports no caches.
std::vector<MeasuredLevel> measured_levels(const Machine& machine, std::size_t workers,
                                           std::span<const sizing::CurvePoint> curve,
                                           const sizing::KneeOptions& options);

// "L1d about 48 KiB (48 KiB reported), L2 about 1 MiB (1 MiB reported), L3 about 8 MiB
// (32 MiB reported)", a level without a knee "L3 not found (32 MiB reported)"; the levels
// apart by `separator` (CSV's "; ", a field without commas).
std::string measured_levels_text(const std::vector<MeasuredLevel>& levels,
                                 const char* separator = ", ");

// sizing::level_warning() of each level that differs from its report by more than 2x.
std::vector<std::string> measured_level_warnings(const std::vector<MeasuredLevel>& levels);

// Each level as JSON: name, reported_bytes, measured_bytes (null when no knee matched),
// instances_reached, knee_bytes and beyond_bytes (the knee's interval), warning.
Json measured_levels_json(const std::vector<MeasuredLevel>& levels);

}  // namespace memband::report
