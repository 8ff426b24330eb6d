// What every measuring function puts into its document beside the figures; only the
// measure library includes this.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "measure/measure.hpp"

namespace memband::measure::internal {

// The placement the options ask for, as the documents record it.
report::Placement placement_of(const Options& options);

// Today's local date, "2025-01-31".
std::string today();

// The context of a run now, before it (the load average, the governor of its first
// worker's processing unit), with the warning that the machine is already busy.
report::RunContext context_before(Invocation& invocation,
                                  const std::vector<std::vector<unsigned>>& worker_pus,
                                  const topology::Topology& topology, Bind bind);

// The sampling as a document records it: with the bound in effect as max_time_s.
engine::Sampling recorded(engine::Sampling sampling);

// What timed a measurement's samples.
report::Timekeeping timekeeping_of(const engine::Measurement& measurement);

// "validation failed: copy left c[7] = -2, expected 2", after the program's name.
std::string mismatch_line(const engine::Mismatch& mismatch);

// "stopped at 1 MiB: ...; the report holds the 3 points measured before", for a document
// that stopped `why` ("at 1 MiB: ...") after `points`.
std::string stopped_line(const std::string& why, std::size_t points);

// The order in which trial `trial` (from 0) runs `items`: turned left by `trial`, so that
// each kernel in turn comes first.
template <class Item>
std::vector<Item> rotated(std::vector<Item> items, std::size_t trial) {
  if (!items.empty()) {
    std::rotate(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(trial % items.size()),
                items.end());
  }
  return items;
}

// " in trial 2 of 3" for a document of several trials, "" for one.
std::string in_trial(std::size_t trial, std::size_t trials);

}  // namespace memband::measure::internal
