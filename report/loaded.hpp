// The report of memband loaded: the latency worker's ns per load while the others load
// the memory, at each delay; as a table, JSON (schema "memband-loaded/1") or CSV of
// constant columns, and read back from its JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/latency.hpp"
#include "sizing/sizing.hpp"

namespace memband::report {

// One delay of a loaded run: the latency worker's samples (bytes: its loads) and the same
// samples as the load workers counted them (bytes: theirs).
struct LoadedPoint {
  std::uint64_t delay = 0;  // spin iterations after each block of the load kernel
  engine::KernelSamples latency;
  engine::KernelSamples bandwidth;
};

// memband loaded: the latency worker's ns per load while the others load the memory, at
// each delay.
struct Loaded {
  std::string version;
  std::string date;
  RunContext context;
  Machine machine;
  Placement placement;
  std::vector<std::vector<unsigned>> worker_pus;  // the latency worker first
  // The latency worker's lines.
  std::uint64_t chase_bytes = 0;
  std::uint64_t lines = 0;
  ChaseSetup chase;
  ChaseCycle cycle;
  std::optional<std::uint64_t> huge_page_bytes;
  // How the lines and the arrays were bound, and where their sampled pages were.
  topology::PlacementCheck placement_check;
  // The load.
  std::string load_kernel;  // "read"
  KernelSet kernel_set;
  std::uint64_t load_size_bytes = 0;  // per array, over all load workers
  std::uint64_t load_elements = 0;
  std::uint64_t block_elements = 0;   // of each array between two delays
  std::vector<std::uint64_t> delays;  // as asked for, in order
  // How the load's size was found when --load-size was not given; nothing for one given.
  std::optional<sizing::Growth> load_size_found;
  // The residency check of the load's arrays with --load-size, read by the load workers.
  std::optional<engine::ReadCheck> residency;
  engine::Sampling sampling{0.0, 0, 0.0, 0.0, engine::Timing::window};  // as for a run
  Timekeeping timekeeping;
  std::vector<LoadedPoint> points;  // by delay, as measured
  std::string incomplete;
  std::vector<Trial> trials;  // of several trials (--runs), each on its own chase and arrays
};

// The version of the loaded JSON layout ("memband-loaded/1"), the one read.
inline constexpr int kLoadedSchemaVersion = 1;

// The loaded run as JSON, in the layout docs/latency.md gives.
Json to_json(const Loaded& loaded);

// The loaded run that to_json() wrote; false, with `error` naming the first field that is
// missing or wrong.
bool from_json(const Json& json, Loaded& loaded, std::string& error);

// The whole run in `format`: a table, JSON, or CSV of constant columns (delay,
// load_kernel, ...). A run that stopped early says so in every format.
std::string text(const Loaded& loaded, Format format);

// The warnings a loaded run deserves, one line each: unreliable figures with their cause,
// huge pages asked for and not given.
std::vector<std::string> loaded_warnings(const Loaded& loaded);

}  // namespace memband::report
