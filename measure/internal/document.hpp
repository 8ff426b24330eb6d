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

// The engine's tasks shown by name on the progress line ("4 chains", "delay 512").
class NamedTasks final : public engine::Progress {
 public:
  NamedTasks(measure::Progress& shown, std::vector<std::string> names)
      : shown_(shown), names_(std::move(names)) {}
  void kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) override;
  void sample_done(std::size_t samples) override;

 private:
  measure::Progress& shown_;
  std::vector<std::string> names_;
};

// "the chase of 1 MiB is not one whole cycle: back at its start after 3 of 16384 lines".
std::string broken_text(const report::ChaseCycle& cycle, std::uint64_t lines, std::uint64_t bytes);

// The sources of accounting that either set read.
engine::DisturbanceSources either(const engine::DisturbanceSources& a,
                                  const engine::DisturbanceSources& b);

// Whether a binding of `plan`'s memory let the run go on (topology::binding_stops_run()).
bool bound(topology::BindStatus status, const topology::MemoryPlan& plan);

// One size (`bytes`) of `plan`'s chase measured into `point` (its cycle, huge pages,
// placement and the samples of each chain count, in the order `chain_counts` gives) on the plan's
// worker, its lines bound as the plan says; false, with `why`, when it could not be.
bool measure_chase(Invocation& invocation, const LatencyPlan& plan,
                   const std::vector<unsigned>& chain_counts, std::uint64_t bytes,
                   engine::Progress& progress, report::LatencyPoint& point,
                   engine::Measurement& measurement, std::string& why);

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
