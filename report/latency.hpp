// The report of memband latency: idle load-to-use latency against working-set size on one
// pinned worker; as a table, JSON (schema "memband-latency/1") or CSV of constant columns,
// and read back from its JSON. Also what a chase is, for the loaded run's report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "latency/latency.hpp"
#include "report/document.hpp"
#include "report/levels.hpp"

namespace memband::report {

// One chain count at one size of a latency sweep.
using latency::ChainSamples;

// How a chase followed its lines.
struct ChaseCycle {
  bool checked = false;     // the check ran
  bool whole = false;       // back at the start after exactly one load per line, not before
  std::uint64_t loads = 0;  // loads until back at the start
};

// One working-set size of a latency sweep.
struct LatencyPoint {
  std::uint64_t size_bytes = 0;
  std::uint64_t lines = 0;
  ChaseCycle cycle;
  std::optional<std::uint64_t> huge_page_bytes;  // of the lines, after linking
  topology::PlacementCheck placement;            // of the lines, after linking
  std::vector<ChainSamples> chains;              // --chains, then 1 chain where --chains is more
  std::vector<Trial> trials;                     // of several trials (--runs); empty for one
};

// What a chase goes through: the lines' size and order.
struct ChaseSetup {
  std::string pattern = "random";  // "random" or "random-in-page"
  std::uint64_t seed = 1;
  unsigned line_bytes = 64;
  bool line_bytes_known = false;  // from the topology; else assumed
};

// memband latency: idle load-to-use latency against working-set size on one pinned worker.
struct Latency {
  std::string version;  // of the program
  std::string date;     // "2025-01-31", when the sweep started
  RunContext context;
  Machine machine;
  Placement placement;
  std::vector<std::vector<unsigned>> worker_pus;
  ChaseSetup chase;
  unsigned chains = 1;  // --chains
  unsigned steps_per_octave = 4;
  engine::Sampling sampling{0.0, 0, 0.0, 0.0, engine::Timing::step};  // as for a run
  Timekeeping timekeeping;
  std::vector<LatencyPoint> points;  // by size
  std::size_t planned_points = 0;
  std::string incomplete;  // why it stopped before the last size; "" when it did not
};

// The version of the latency JSON layout ("memband-latency/1"), the one read.
inline constexpr int kLatencySchemaVersion = 1;

// Whether every point's cycle was checked and whole.
bool cycles_whole(const Latency& latency);

// A level of the memory, as the latency sweep's summary groups working sets: its name and
// the largest working set it holds (0 for memory, which holds every larger one).
struct MemoryLevel {
  std::string name;  // "L1d", "L2", "L3", "memory"
  std::uint64_t bytes = 0;
};

// The levels that the summary groups a sweep's sizes by, smallest first, memory last: the
// topology's caches, one instance each (the one worker reaches one of each), each larger than
// the one before. The summary's levels come from here alone.
std::vector<MemoryLevel> memory_levels(const Machine& machine);

// One level of the summary: the sizes measured within it (above the level before, up to its
// own) and their 1-chain medians.
struct LevelSummary {
  MemoryLevel level;
  std::uint64_t below = 0;     // the level before's bytes: the sizes lie above it
  std::uint64_t first = 0;     // the smallest size measured within it
  std::uint64_t last = 0;      // the largest
  std::size_t sizes = 0;       // measured within it; 0: none
  std::size_t unreliable = 0;  // of them, with unreliable figures
  double median_ns = 0.0;      // the median of their medians
  double lowest_ns = 0.0, highest_ns = 0.0;
};

// The summary of a latency sweep: one entry per level of memory_levels().
std::vector<LevelSummary> latency_levels(const Latency& latency);

// The caches as the sweep's curve shows them behave: the knees of the median ns per load of
// one chain against the working set, on the one worker.
std::vector<MeasuredLevel> caches_as_measured(const Latency& latency);

// The latency sweep as JSON, in the layout docs/latency.md gives.
Json to_json(const Latency& latency);

// The latency sweep that to_json() wrote; false, with `error` naming the first field that
// is missing or wrong.
bool from_json(const Json& json, Latency& latency, std::string& error);

// The whole sweep in `format`: a table, JSON, or CSV of constant columns (size_bytes,
// chains, ...). A sweep that stopped early says so in every format.
std::string text(const Latency& latency, Format format);

// The warnings a latency sweep deserves, one line each: unreliable figures with their
// cause, huge pages asked for and not given, a cache level that behaves unlike its report.
std::vector<std::string> latency_warnings(const Latency& latency);

}  // namespace memband::report
