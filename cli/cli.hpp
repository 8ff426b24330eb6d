// memband's command line: one options struct filled by the parser, checked once against
// the topology into a plan that the engine runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "latency/latency.hpp"
#include "platform/exit_status.hpp"
#include "report/document.hpp"
#include "report/run.hpp"
#include "topology/topology.hpp"

namespace memband::cli {

// The program's version, "1.0".
const char* version();

// How workers are pinned.
enum class Bind { core, pu, none };

// Which stores the kernels use.
enum class StoresChoice { automatic, streaming, cached };

// What the user asked for, before it is checked against the machine.
struct Options {
  std::optional<unsigned> threads;  // default: one per allowed core
  Bind bind = Bind::core;
  std::optional<std::uint64_t> size;  // bytes per array; default: default_array_bytes()
  // How errors name the size: "--size '1B'" as typed; "" names the size in bytes.
  std::string size_label;
  std::vector<engine::Kernel> kernels = engine::all_kernels();
  StoresChoice stores = StoresChoice::automatic;
  // --min-time, --repetitions, --max-time (0 when not given: 4 x min_time_s) and --timing.
  engine::Sampling sampling{0.5, 10, 0.0, 1000, engine::Timing::window};
  report::Format format = report::Format::table;
  std::string output;        // "" for standard output
  bool memory_check = true;  // refuse arrays that the memory available cannot hold
  bool strict = false;       // unreliable figures end the run with kExitUnreliable
};

// How parse_options() ended.
enum class ParseStatus { ok, help, version, usage_error };

// Fills `options` from the command line; `text` holds the help or version text to print
// (help, version) or one line saying what is wrong (usage_error).
ParseStatus parse_options(int argc, const char* const* argv, Options& options, std::string& text);

// What a program that takes these options says about itself in --help, --version and errors.
struct ProgramText {
  const char* name;         // "memband"; starts every error line
  const char* description;  // the help's first paragraph
  std::string footer;       // the help's end: kernels, sizes, examples, exit statuses
};

// memband's own text.
const ProgramText& memband_text();

// parse_options() for a program with these options and its own text, e.g. memband_mpi.
ParseStatus parse_options(int argc, const char* const* argv, const ProgramText& program,
                          Options& options, std::string& text);

// One setting of an option that the ranks of a job must agree on.
struct OptionSetting {
  std::string name;  // "--threads"
  // "2"; "" for a flag given; none where the option was not given and its default depends
  // on the machine or on other options (--threads, --size, --max-time), for a flag not
  // given, and for --output when the report goes to standard output.
  std::optional<std::string> value;

  bool operator==(const OptionSetting&) const = default;
};

// "--threads 2", "--strict", "no --max-time": the setting in effect, whether typed or the
// default.
std::string setting_text(const OptionSetting& setting);

// Every option that decides what is measured or where and how it is reported, in one order:
// what the ranks of a job must agree on.
std::vector<OptionSetting> agreed_options(const Options& options);

// How parse_size() ended.
enum class SizeStatus { ok, empty, not_a_number, unknown_unit, zero, too_large };

// "64MiB", "1GB", "4096" (bytes): a whole number and one of B, KiB, MiB, GiB, KB, MB, GB.
SizeStatus parse_size(std::string_view text, std::uint64_t& bytes);

// One line saying what is wrong with a size, for a status other than ok.
std::string size_error(std::string_view text, SizeStatus status);

// The same for the size given to `option` ("--from", "--to").
std::string size_error(std::string_view option, std::string_view text, SizeStatus status);

// Bytes per array when none is given: at least 4 times the machine's last-level cache
// and 64 MiB, at most a twelfth of memory (three arrays, a quarter), whole 2 MiB.
std::uint64_t default_array_bytes(const topology::Topology& topology);

// The options checked against the machine: everything the engine and report need.
struct Plan {
  engine::Config config;
  std::uint64_t size_bytes = 0;
};

// How make_plan() ended.
enum class PlanStatus { ok, usage_error };

// Checks the options against the topology and fills `plan`; `error` says what is wrong.
PlanStatus make_plan(const Options& options, const topology::Topology& topology, Plan& plan,
                     std::string& error);

// "" when three arrays of `size_bytes` and `threads` workers fit in what `limits` leave
// this process, else one line starting with `label` ("--size 7.6 GiB") that names what
// they need and what there is, and how to try anyway.
std::string memory_problem(const std::string& label, std::uint64_t size_bytes, std::size_t threads,
                           const topology::MemoryLimits& limits);

// The same for `what` ("three arrays"), which takes `bytes` once allocated.
std::string memory_problem(const std::string& label, const std::string& what, std::uint64_t bytes,
                           std::size_t threads, const topology::MemoryLimits& limits);

// The bytes three arrays of `size_bytes` take once allocated (each whole 2 MiB).
std::uint64_t arrays_footprint(std::uint64_t size_bytes);

// One entry per worker: the processing units it is pinned to, in the order in which
// added threads spread over NUMA nodes and cores (spread_core_order()).
std::vector<std::vector<unsigned>> placement(const topology::Topology& topology, Bind bind,
                                             unsigned threads);

// "core", "pu", "none".
const char* bind_name(Bind bind);

// Records in `run` what `plan` measures, for the report: binding, sizes, sampling rule,
// kernel implementation.
void describe_plan(const Options& options, const Plan& plan, report::Run& run);

// The options that only a sweep or a scaling run has.
struct SeriesOptions {
  std::optional<std::uint64_t> from;  // smallest bytes per array; default 16 KiB
  std::optional<std::uint64_t> to;    // largest; default: default_sweep_top_bytes()
  std::string to_label;               // "--to '100GiB'" as typed, for errors
  unsigned steps_per_octave = 4;      // sizes per doubling
  std::string plot;                   // "" for none, else a .svg or .png file to draw
};

// The largest size of a sweep when none is given: 4 x the last-level cache and at least
// 256 MiB, at most a twelfth of memory, whole 2 MiB.
std::uint64_t default_sweep_top_bytes(const topology::Topology& topology);

// Sizes from `from` to `to` with `steps_per_octave` per doubling (from x 2^(i/steps)), each
// a whole multiple of `unit` bytes, at least one unit: the first rounded up, the last (`to`)
// down, the others to the nearest; both ends included, increasing, no size twice.
std::vector<std::uint64_t> sweep_sizes(std::uint64_t from, std::uint64_t to,
                                       unsigned steps_per_octave, std::uint64_t unit);

// One plan per size of a sweep, with the stores that --stores auto gives each size.
PlanStatus make_sweep_plans(const Options& options, const SeriesOptions& series,
                            const topology::Topology& topology, std::vector<Plan>& plans,
                            std::string& error);

// One plan per thread count 1, 2, ... --threads of a scaling run, each added thread on the
// next core of spread_core_order().
PlanStatus make_scaling_plans(const Options& options, const topology::Topology& topology,
                              std::vector<Plan>& plans, std::string& error);

// The options that only memband latency and memband loaded have.
struct LatencyOptions {
  std::optional<std::uint64_t> from;  // smallest working set; default 4 KiB
  std::optional<std::uint64_t> to;    // largest; default: default_latency_top_bytes()
  std::string to_label;               // "--to '100GiB'" as typed, for errors
  unsigned steps_per_octave = 4;
  latency::Pattern pattern = latency::Pattern::random;
  unsigned chains = 1;
  std::uint64_t seed = 1;
  std::string plot;  // "" for none, else a .svg or .png file to draw
  // memband loaded only:
  std::optional<std::uint64_t> load_size;  // bytes per array of the load; default as memband
  std::string load_size_label;             // "--load-size '1MiB'" as typed
  engine::Kernel load_kernel = engine::kernel_named("read");
  std::vector<std::uint64_t> delays = default_delays();

  // From a delay that leaves the memory nearly idle down to none, halving.
  static std::vector<std::uint64_t> default_delays();
};

// The line size a chase uses: the topology's, else latency::kAssumedLineBytes.
struct LineSize {
  unsigned bytes = latency::kAssumedLineBytes;
  bool known = false;  // from the topology
};
LineSize chase_line_size(const topology::Topology& topology);

// The largest working set of a latency sweep, and the loaded run's chase, when none is
// given: 4 x the last-level cache and at least 512 MiB, at most a quarter of memory, whole
// 2 MiB.
std::uint64_t default_latency_top_bytes(const topology::Topology& topology);

// Bytes per array of a loaded run's load when none is given: memband's default and at least
// 1 GiB, at most a twelfth of memory, whole 2 MiB; so that the load workers' shares lie far
// beyond the caches that a virtual machine's processors may share with others.
std::uint64_t default_load_bytes(const topology::Topology& topology);

// A latency sweep checked against the machine.
struct LatencyPlan {
  std::vector<std::uint64_t> sizes;    // bytes of each point, whole lines, increasing
  std::vector<unsigned> pus;           // of the one worker; empty: not pinned
  latency::ChaseSpec chase;            // lines: 0, set per size
  bool line_known = false;             // the line size came from the topology
  std::vector<unsigned> chain_counts;  // {chains, 1}, or {1}
  engine::Sampling sampling;
};

// Checks the options against the topology and fills `plan`; `error` says what is wrong.
PlanStatus make_latency_plan(const Options& options, const LatencyOptions& latency,
                             const topology::Topology& topology, LatencyPlan& plan,
                             std::string& error);

// A loaded run checked against the machine.
struct LoadedPlan {
  std::vector<std::vector<unsigned>> worker_pus;  // the latency worker first
  std::uint64_t chase_bytes = 0;                  // whole lines
  latency::ChaseSpec chase;
  bool line_known = false;
  latency::LoadSpec load;
  std::uint64_t load_size_bytes = 0;  // per array, over all load workers
  engine::Sampling sampling;
};

// Checks the options against the topology and fills `plan`: the latency worker on the first
// core of spread_core_order(), the load workers on the next ones; `error` says what is wrong
// (fewer than two workers among them).
PlanStatus make_loaded_plan(const Options& options, const LatencyOptions& latency,
                            const topology::Topology& topology, LoadedPlan& plan,
                            std::string& error);

}  // namespace memband::cli
