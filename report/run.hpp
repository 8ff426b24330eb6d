// The report of one run: the machine, the choices that were made, and every kernel's
// samples; as a table, JSON (schema "memband/2") or CSV, and read back from its JSON.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "report/document.hpp"
#include "sizing/sizing.hpp"

namespace memband::report {

// Everything a report says: the machine, the choices that were made, and the results.
struct Run {
  std::string version;  // of the program
  RunContext context;
  Machine machine;
  Placement placement;
  std::uint64_t size_bytes = 0;  // per array
  std::uint64_t elements = 0;    // per array
  // As asked for; max_time_s is the bound in effect (engine::sampling_bound_s()), 0 for
  // none in seconds.
  engine::Sampling sampling{0.0, 0, 0.0, 0.0, engine::Timing::step};
  KernelSet kernel_set;
  // Of each kernel, in the order of result.kernels, where --stores auto gave kernels stores
  // of their own (from their own footprint); empty when kernel_set is every kernel's.
  std::vector<KernelSet> kernel_sets;
  // How the size was found when --size was not given; nothing for a size given.
  std::optional<sizing::Growth> size_found;
  // Of one trial, or of several (--runs) joined by join_trials(); its residency: the check
  // of a run with --size.
  engine::Result result;
  std::vector<Trial> trials;  // of several trials; empty for one
};

// The kernel set that kernel `k` of result.kernels ran with.
const KernelSet& kernel_set_of(const Run& run, std::size_t k);

// The residency check of a run, from its reads (engine::Result::residency); nothing when
// none was made.
std::optional<sizing::Residency> residency_of(const Run& run);

// The results of several trials (one engine::run() each, in order, each running the same
// kernels in its own order) joined into one, in the order of the first: each kernel's
// samples of every trial one after another (engine::join_trials()), the workers, clock and
// placement of the first, the accounting sources any read, the fewest huge-page bytes, and
// validated when every trial was, with the first wrong value; `trials` says what each ran
// and found.
engine::Result join_trials(std::span<const engine::Result> results, std::vector<Trial>& trials);

// The version of the JSON layout; raised whenever a field changes meaning or goes away.
// Versions 1 and 2 are read.
inline constexpr int kSchemaVersion = 2;

// The whole run as JSON, in the documented layout (schema "memband/2").
Json to_json(const Run& run);

// The run that to_json() wrote, read back from its object (a series point's, without
// "schema", "program" and "machine", is read too); false, with `error` naming the first
// field that is missing or wrong.
bool from_json(const Json& json, Run& run, std::string& error);

// The whole report in `format`: a table of what was measured and a row per kernel, JSON,
// or CSV of a row per kernel.
std::string text(const Run& run, Format format);

// The warnings of how a run was sized, one line each ("warning: ..."): a default size that a
// bound stopped growing, arrays partly held in caches (run_warnings() gives them too).
std::vector<std::string> sizing_warnings(const Run& run);

// The warnings a finished run deserves, one line each ("warning: ..."): figures beyond what
// its workers can move (the clock named as the likely cause), unreliable figures with
// their cause, arrays placed short of topology::kPlacedShare on their intended nodes, huge
// pages asked for and not given, a default size that a bound stopped growing, arrays partly
// held in caches.
std::vector<std::string> run_warnings(const Run& run);

}  // namespace memband::report
