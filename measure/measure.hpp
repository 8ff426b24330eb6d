// The measuring library between the command line and the engine. Options the command line
// has checked, and the topology queried once, become a plan (make_*_plan(): the workers'
// placement, the sizes, the sampling, what memory it needs); a plan becomes a report
// document (measure_*(): the engine run, its points, the header of what was measured). The
// checks before a run (the memory, every output) and the wrap-up after it (the report
// written, every warning and failure said, the plot drawn, which exit status wins) are here
// once, for every command and memband_mpi.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "latency/latency.hpp"
#include "plot/plot.hpp"
#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/matrix.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "topology/topology.hpp"

namespace memband::measure {

// ---------------------------------------------------------------------------------------
// What to measure, as the command line has checked it.

// How workers are pinned.
enum class Bind { core, pu, none };

// "core", "pu", "none".
const char* bind_name(Bind bind);

// Which stores the kernels use.
enum class StoresChoice { automatic, streaming, cached };

// What every measuring command takes, before it is checked against the machine.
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
  // Where the memory goes (--memory-node): by default each worker's first touch; and the
  // node whose cores alone the workers take (--cpu-node), by default every allowed core.
  topology::MemoryPlacement memory;
  std::optional<unsigned> cpu_node;
  // Independent trials in one invocation (--runs), each on arrays allocated afresh, the
  // kernels (tasks) of trial t turned left by t; 1: one run, reported as ever.
  unsigned runs = 1;
};

// The most trials --runs takes.
inline constexpr unsigned kMostRuns = 100;

// The sizes of a sweep or a latency sweep: from `from` to `to`, `steps_per_octave` a
// doubling.
struct SizeRange {
  std::optional<std::uint64_t> from;  // default: the command's smallest
  std::optional<std::uint64_t> to;    // default: the command's largest for the machine
  std::string to_label;               // "--to '100GiB'" as typed, for errors
  unsigned steps_per_octave = 4;
};

// The chase of memband latency and memband loaded.
struct ChaseOptions {
  // memband latency: --from, --to, --steps-per-octave; memband loaded: to (and to_label)
  // is the chase's --size.
  SizeRange sizes;
  latency::Pattern pattern = latency::Pattern::random;
  unsigned chains = 1;
  std::uint64_t seed = 1;
};

// The load of memband loaded.
struct LoadOptions {
  std::optional<std::uint64_t> size;  // bytes per array; default: default_load_bytes()
  std::string size_label;             // "--load-size '1MiB'" as typed
  engine::Kernel kernel = engine::kernel_named("read");
  std::vector<std::uint64_t> delays = default_delays();

  // From a delay that leaves the memory nearly idle down to none, halving.
  static std::vector<std::uint64_t> default_delays();
};

// ---------------------------------------------------------------------------------------
// Plans: the options checked against the machine, everything the engine and the report
// need.

// How make_*_plan() ended.
enum class PlanStatus { ok, usage_error };

// One run.
struct Plan {
  engine::Config config;
  std::uint64_t size_bytes = 0;  // per array, whole doubles
  Bind bind = Bind::core;
  report::Placement placement;  // as the documents record it
  std::string size_label;       // how messages name the size: "--size '1GiB'", "--size 64 MiB"
  StoresChoice stores = StoresChoice::automatic;
  // Without --size the size is found by measurement (find_size()), from size_bytes (the
  // rule of the caches reported) up to size_cap (the memory rule).
  bool find_size = false;
  std::uint64_t size_cap = 0;
  // The processes on this machine with arrays of this size (a job's ranks on it), whose
  // arrays --stores auto and the memory weigh together, and the last-level cache that
  // --stores auto holds their arrays against (what the workers reach; a job's: the machine's).
  std::uint64_t sharing = 1;
  std::uint64_t cache_reach = 0;
  // Memory the run takes beside its arrays (a loaded run's chase), which the size probe's
  // memory check counts too.
  std::uint64_t other_bytes = 0;
  unsigned runs = 1;  // trials (Options::runs)
};

// Checks the options against the topology and fills `plan`; `error` says what is wrong.
PlanStatus make_run_plan(const Options& options, const topology::Topology& topology, Plan& plan,
                         std::string& error);

// The plan of one rank of a job whose ranks on this machine have `node_array_bytes` per
// array together (this rank's plan.size_bytes among them): --stores auto and the memory
// check weigh all of them, the machine's caches and memory being shared. `plan` is the
// rank's make_run_plan(); `host` names the machine in messages.
PlanStatus make_job_plan(const Options& options, const topology::Topology& topology,
                         std::uint64_t node_array_bytes, const std::string& host, Plan& plan,
                         std::string& error);

// A sweep across array sizes or a scaling run across thread counts: one run per point.
struct SeriesPlan {
  report::SeriesKind kind = report::SeriesKind::sweep;
  std::vector<Plan> points;       // increasing; the last the largest or with the most workers
  unsigned steps_per_octave = 0;  // a sweep's
  Bind bind = Bind::core;
  report::Placement placement;
  std::string memory_label;  // names the last point in the memory check
  unsigned runs = 1;         // trials, each of the whole series in turn
};

// One plan per size of a sweep, with the stores that --stores auto gives each size.
PlanStatus make_sweep_plan(const Options& options, const SizeRange& sizes,
                           const topology::Topology& topology, SeriesPlan& plan,
                           std::string& error);

// One plan per thread count 1, 2, ... --threads of a scaling run, each added thread on the
// next core of topology::spread_core_order().
PlanStatus make_scaling_plan(const Options& options, const topology::Topology& topology,
                             SeriesPlan& plan, std::string& error);

// A latency sweep checked against the machine.
struct LatencyPlan {
  std::vector<std::uint64_t> sizes;    // bytes of each point, whole lines, increasing
  std::vector<unsigned> pus;           // of the one worker; empty: not pinned
  topology::MemoryPlan memory;         // where the lines go
  latency::ChaseSpec chase;            // lines: 0, set per size
  bool line_known = false;             // the line size came from the topology
  std::vector<unsigned> chain_counts;  // {chains, 1}, or {1}
  engine::Sampling sampling;
  Bind bind = Bind::core;
  report::Placement placement;
  unsigned steps_per_octave = 4;
  std::string memory_label;  // names the largest size in the memory check
  unsigned runs = 1;         // trials, each of the whole sweep in turn
};

// Checks the options against the topology and fills `plan`; `error` says what is wrong.
PlanStatus make_latency_plan(const Options& options, const ChaseOptions& chase,
                             const topology::Topology& topology, LatencyPlan& plan,
                             std::string& error);

// A loaded run checked against the machine.
struct LoadedPlan {
  std::vector<std::vector<unsigned>> worker_pus;  // the latency worker first
  topology::MemoryPlan memory;                    // where the lines and the arrays go
  std::uint64_t chase_bytes = 0;                  // whole lines
  latency::ChaseSpec chase;
  bool line_known = false;
  latency::LoadSpec load;
  std::uint64_t load_size_bytes = 0;  // per array, over all load workers
  // The load workers' own plan (their pinning, the load's size, kernel and stores): its
  // find_size, the load's size found by measurement; its residency, the check of the load's
  // arrays with --load-size.
  Plan load_plan;
  engine::Sampling sampling;
  Bind bind = Bind::core;
  report::Placement placement;
  std::string memory_label;  // names the chase's size in the memory check
  unsigned runs = 1;         // trials, each of every delay, on a chase and arrays made afresh
};

// Checks the options against the topology and fills `plan`: the latency worker on the first
// core of spread_core_order(), the load workers on the next ones; `error` says what is wrong
// (fewer than two workers among them).
PlanStatus make_loaded_plan(const Options& options, const ChaseOptions& chase,
                            const LoadOptions& load, const topology::Topology& topology,
                            LoadedPlan& plan, std::string& error);

// ---------------------------------------------------------------------------------------
// The size of a run found by measurement, and its stores.

// The time the size probe may take over all its sizes, within a run's time.
inline constexpr double kSizeBudgetS = 3.0;

// The largest size per array that the memory rule allows: a twelfth of memory (three arrays,
// a quarter of it), whole 2 MiB, shared by `sharing` processes; no bound when the memory is
// not known.
std::uint64_t largest_array_bytes(const topology::Topology& topology, std::uint64_t sharing = 1);

// The default size found by measurement (plan.find_size): the size probe (engine::probe_read()
// over one array with the plan's workers and pinning) doubles the size from plan.size_bytes
// until its read figures at a size, half and a quarter of it agree within
// sizing::kSettledChange (sizing::grow_size()), within the memory
// rule (plan.size_cap), the memory check of three arrays of the next size (all `sharing`
// processes' on this machine) and kSizeBudgetS, looking once past the memory bound. Every
// decision goes through `hook`, so that the ranks of a job probe in step and agree on one
// size. The probe's samples are not the run's; `progress` shows the probe.
sizing::Growth find_size(const Plan& plan, engine::Clock& clock, engine::SampleHook& hook,
                         engine::Progress& progress);

// Sets the plan's size to `bytes` per array (whole doubles), with its stores as --stores
// auto decides from that size and the caches its workers reach (plan.cache_reach): as
// reported, or as the growth's figures showed them behave.
void resize_plan(Plan& plan, std::uint64_t bytes, const sizing::Growth* growth = nullptr);

// The caches the workers reach as a growth's figures showed them behave: the largest size
// probed whose figure was more than sizing::kSettledChange above the chosen size's; nothing
// when none was.
std::optional<std::uint64_t> measured_cache_bytes(const sizing::Growth& growth);

// memband matrix: per CPU node (a node with cores) and memory node (a node with memory) one
// cell, a run on all the CPU node's cores with its arrays bound to the memory node, and the
// first of its cores chasing through lines bound there.
struct MatrixPlan {
  struct Cell {
    unsigned cpu_node = 0;
    unsigned memory_node = 0;
    Plan bandwidth;       // make_run_plan() with --cpu-node and --memory-node the cell's
    LatencyPlan latency;  // one size, one chain, on the first of the cell's workers
  };
  std::vector<unsigned> cpu_nodes;     // ascending
  std::vector<unsigned> memory_nodes;  // ascending
  std::vector<Cell> cells;             // by CPU node, then memory node
  std::uint64_t chase_bytes = 0;       // whole lines
  Bind bind = Bind::core;
  report::Placement placement;
  std::string memory_label;  // names the size in the memory check
};

// Checks the options (--size for every cell's arrays, the chase's size in chase.sizes.to)
// against the topology and fills `plan`: one size for every cell, by default the plain run's
// for the whole machine and the latency sweep's largest, each at most what the smallest node
// with memory holds; `error` says what is wrong.
PlanStatus make_matrix_plan(const Options& options, const ChaseOptions& chase,
                            const topology::Topology& topology, MatrixPlan& plan,
                            std::string& error);

// One entry per worker: the processing units it is pinned to, in the order in which
// added threads spread over NUMA nodes and cores (topology::spread_core_order()).
std::vector<std::vector<unsigned>> placement(const topology::Topology& topology, Bind bind,
                                             unsigned threads);

// Why --cpu-node and --memory-node cannot be had on this machine, naming the nodes there are
// (a usage error); "" when they can.
std::string placement_problem(const Options& options, const topology::Topology& topology);

// The machine as the workers see it: with --cpu-node, that node's cores alone and the caches
// that serve them (topology::cpu_node_topology()); the memory, as the arrays may take it:
// with --memory-node N, node N's.
topology::Topology workers_topology(const Options& options, const topology::Topology& topology);

// The workers' placement() within workers_topology(); with --cpu-node and --bind none each
// worker may run on any of the node's processing units, and on those alone.
std::vector<std::vector<unsigned>> placed_workers(const Options& options,
                                                  const topology::Topology& topology,
                                                  unsigned threads);

// Bytes per array when none is given: at least 4 times the machine's last-level cache
// and 64 MiB, at most a twelfth of memory (three arrays, a quarter), whole 2 MiB.
std::uint64_t default_array_bytes(const topology::Topology& topology);

// The largest size of a sweep when none is given: 4 x the last-level cache and at least
// 256 MiB, at most a twelfth of memory, whole 2 MiB.
std::uint64_t default_sweep_top_bytes(const topology::Topology& topology);

// The largest working set of a latency sweep, and the loaded run's chase, when none is
// given: 4 x the last-level cache and at least 512 MiB, at most a quarter of memory, whole
// 2 MiB.
std::uint64_t default_latency_top_bytes(const topology::Topology& topology);

// Bytes per array of a loaded run's load when none is given: memband's default and at least
// 1 GiB, at most a twelfth of memory, whole 2 MiB; so that the load workers' shares lie far
// beyond the caches that a virtual machine's processors may share with others.
std::uint64_t default_load_bytes(const topology::Topology& topology);

// Sizes from `from` to `to` with `steps_per_octave` per doubling (from x 2^(i/steps)), each
// a whole multiple of `unit` bytes, at least one unit: the first rounded up, the last (`to`)
// down, the others to the nearest; both ends included, increasing, no size twice.
std::vector<std::uint64_t> sweep_sizes(std::uint64_t from, std::uint64_t to,
                                       unsigned steps_per_octave, std::uint64_t unit);

// The line size a chase uses: the topology's, else latency::kAssumedLineBytes.
struct LineSize {
  unsigned bytes = latency::kAssumedLineBytes;
  bool known = false;  // from the topology
};
LineSize chase_line_size(const topology::Topology& topology);

// The bytes three arrays of `size_bytes` take once allocated (each whole 2 MiB).
std::uint64_t arrays_footprint(std::uint64_t size_bytes);

// "" when three arrays of `size_bytes` and `threads` workers fit in what `limits` leave
// this process, else one line starting with `label` ("--size 7.6 GiB") that names what
// they need and what there is, and how to try anyway.
std::string memory_problem(const std::string& label, std::uint64_t size_bytes, std::size_t threads,
                           const topology::MemoryLimits& limits);

// The same for `what` ("three arrays"), which takes `bytes` once allocated.
std::string memory_problem(const std::string& label, const std::string& what, std::uint64_t bytes,
                           std::size_t threads, const topology::MemoryLimits& limits);

// The same for what a plan allocates: for a series its last point, for a latency sweep its
// largest chase, for a loaded run the chase and the load's arrays.
std::string memory_problem(const Plan& plan, const topology::MemoryLimits& limits);
std::string memory_problem(const SeriesPlan& plan, const topology::MemoryLimits& limits);
std::string memory_problem(const LatencyPlan& plan, const topology::MemoryLimits& limits);
std::string memory_problem(const LoadedPlan& plan, const topology::MemoryLimits& limits);
std::string memory_problem(const MatrixPlan& plan, const topology::MemoryLimits& limits);

// ---------------------------------------------------------------------------------------
// Where a measurement runs.

// Where a command's messages go: one line each, its control characters escaped, every
// line starting with the command's prefix ("memband sweep: ").
class Messages {
 public:
  explicit Messages(std::FILE* stream = stderr,
                    std::string prefix = "memband: ", std::string program = "memband: ")
      : stream_(stream), prefix_(std::move(prefix)), program_(std::move(program)) {}

  // `line` after the prefix.
  void say(const std::string& line) const;
  // `line` after the prefix, for a failure; returns its exit status, `status`.
  int fail(int status, const std::string& line) const;
  // A warning ("warning: ...") after the prefix; it does not change the exit status.
  void warn(const std::string& warning) const;
  // `line` after the program's own prefix ("memband: "), whatever the command.
  void say_as_program(const std::string& line) const;

  std::FILE* stream() const { return stream_; }
  const std::string& prefix() const { return prefix_; }

 private:
  std::FILE* stream_;
  std::string prefix_;
  std::string program_;
};

// What a command is given from outside of its options: the program's version for the
// reports, its command line, where its messages go and the clock that times it.
struct Invocation {
  const char* version = "";
  engine::Clock* clock = nullptr;
  Messages messages;
  std::vector<std::string> command_line;  // the program's words, for the reports
};

// The engine's progress, and where a series or a chase is: what the progress line shows.
class Progress : public engine::Progress {
 public:
  // A point of a series (e.g. "19 KiB", "3 threads") starts, `index` of `count`.
  virtual void point_started(const std::string& point, std::size_t index, std::size_t count) {
    (void)point, (void)index, (void)count;
  }
  // A task by name ("4 chains", "delay 512") starts, `index` of `count` (warm-up first).
  virtual void task_started(const std::string& task, std::size_t index, std::size_t count) {
    (void)task, (void)index, (void)count;
  }
  // Trial `index` of `count` (--runs) starts.
  virtual void trial_started(std::size_t index, std::size_t count) { (void)index, (void)count; }
};

// One self-updating line on a terminal while kernels run: where the run is, how long it
// has taken and about how long is left, redrawn at most ten times a second. Draws on
// `terminal` when it is one (or when told to take it for one); does nothing otherwise.
class TerminalProgress final : public Progress {
 public:
  // `now` gives seconds of a monotonic clock (tests replace it).
  explicit TerminalProgress(std::FILE* terminal, double (*now)() = nullptr,
                            bool assume_terminal = false);
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress() override;
  void kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) override;
  void task_started(const std::string& task, std::size_t index, std::size_t count) override;
  void sample_done(std::size_t samples) override;
  void point_started(const std::string& point, std::size_t index, std::size_t count) override;
  void trial_started(std::size_t index, std::size_t count) override;
  // Takes the line away, so that a message can be written on a clean line.
  void clear();

  // The line is redrawn at most once in this many seconds.
  static constexpr double kRedrawSeconds = 0.1;

 private:
  void draw(const std::string& what, bool now_or_never);
  std::string times() const;
  std::FILE* terminal_;  // nullptr when not a terminal
  double (*now_)();
  double start_s_ = 0.0;
  double drawn_s_ = -1.0;
  bool shown_ = false;
  std::string kernel_;
  std::string point_;
  std::string trial_;
  std::size_t kernel_index_ = 0, kernels_ = 1, point_index_ = 0, points_ = 1;
  std::size_t trial_index_ = 0, trials_ = 1;
};

// ---------------------------------------------------------------------------------------
// Measuring: a plan into a report document. Each ends with the engine's status: ok when
// the document holds something measured (a series or chase that stopped early says why in
// it), else what failed, with `error`.

// One run of `plan`, with the progress line on the messages' stream and a warning when the
// machine is busy before it.
engine::RunStatus measure_run(Invocation& invocation, const Plan& plan,
                              const topology::Topology& topology, report::Run& run,
                              std::string& error);

// The ranks of a job in step: `hook` meets the other ranks at every sample, `progress`
// is what this rank shows.
struct Lockstep {
  engine::SampleHook& hook;
  engine::Progress& progress;
};

// One rank's run of a job (make_job_plan()), in lockstep with the other ranks: `run` holds
// every sample as the ranks timed it together. A rank does not warn that its machine is
// busy, since the other ranks on it are.
engine::RunStatus measure_job(Invocation& invocation, const Plan& plan,
                              const topology::Topology& topology, const Lockstep& lockstep,
                              report::Run& run, std::string& error);

// Every point of a series, each a whole run on the same pinned workers; it stops at the
// first point that fails.
engine::RunStatus measure_series(Invocation& invocation, const SeriesPlan& plan,
                                 const topology::Topology& topology, report::Series& series,
                                 std::string& error);

// Every size of a latency sweep, each chain count in turn; it stops at the first size that
// fails.
engine::RunStatus measure_latency(Invocation& invocation, const LatencyPlan& plan,
                                  const topology::Topology& topology, report::Latency& latency,
                                  std::string& error);

// Every delay of a loaded run.
engine::RunStatus measure_loaded(Invocation& invocation, const LoadedPlan& plan,
                                 const topology::Topology& topology, report::Loaded& loaded,
                                 std::string& error);

// Every cell of a matrix, one after the other, each a whole run and a whole chase; it stops at
// the first cell that fails.
engine::RunStatus measure_matrix(Invocation& invocation, const MatrixPlan& plan,
                                 const topology::Topology& topology, report::Matrix& matrix,
                                 std::string& error);

// A rank's own figures: `combined` (its run in step, with the samples as all ranks timed
// them together) with `own` seconds of every sample, one list per kernel in run order (then
// the residency check's quarter and whole), and whether its own figures are reliable.
report::Run own_run(const report::Run& combined,
                    const std::vector<std::vector<engine::SampleOutcome>>& own);

// ---------------------------------------------------------------------------------------
// Before a run and after it.

// Reads the machine's topology and warns of what it says to warn of; false, having said
// why, when it cannot be read.
bool query_machine(Invocation& invocation, topology::Topology& topology);

// Where a command writes: its report (--output, "" for standard output) and a plot
// (--plot, "" for none), checked before the run.
struct Outputs {
  Outputs(std::string report_file, std::string plot_file, std::string name = "the report")
      : report_path(std::move(report_file)),
        plot_path(std::move(plot_file)),
        what(std::move(name)) {}
  std::string report_path;
  std::string plot_path;
  std::string what;  // what the report is, in messages: "the report", "the comparison"
  report::OutputFile report;
};

// Checks every output before anything is measured: the report's file and, with a plot,
// the plot's image, data and script, no two of them the same file; false, having said why,
// when one cannot be written.
bool outputs_ready(Invocation& invocation, Outputs& outputs);

// The checks before a run: the memory the plan needs (`problem`, from memory_problem():
// refused, or with --no-memory-check a warning) and every output. False, having said why,
// when nothing may be measured.
bool ready(Invocation& invocation, const Options& options, const std::string& problem,
           Outputs& outputs);

// What a finished document says beyond its report, for the messages and the exit status.
struct Findings {
  std::vector<std::string> warnings;  // "warning: ...", one line each
  std::string stopped;                // why it stopped before its end; "" when it did not
  std::string failed;  // a value wrong, a chase not whole, a failing verdict; "" for none
  bool failed_names_program = false;  // `failed` starts with the program's name alone
  bool unreliable = false;            // a figure is unreliable
  bool misplaced = false;  // memory short of topology::kPlacedShare on its intended nodes
};

Findings findings(const report::Run& run);
Findings findings(const report::Series& series);
Findings findings(const report::Latency& latency);
Findings findings(const report::Loaded& loaded);
Findings findings(const report::Job& job);
Findings findings(const report::Matrix& matrix);

// What happened, for the exit status.
struct Outcome {
  bool written = true;      // the report was written
  bool failed = false;      // a value was wrong, a chase not whole, a verdict failed
  bool stopped = false;     // a series or chase stopped early
  bool unreliable = false;  // a figure is unreliable or memory misplaced, and --strict was given
  plot::PlotStatus plot = plot::PlotStatus::ok;
};

// The one rule: the first that applies of 74 (the report not written), 1 (failed), 4
// (stopped early), 3 (unreliable or misplaced), then the plot's (2 gnuplot missing, 74 not
// written or gnuplot failed), else 0.
int exit_status(const Outcome& outcome);

// Draws the plot into its image; `error` says what went wrong.
using PlotDrawer = std::function<plot::PlotStatus(const std::string& image, std::string& error)>;

// The wrap-up after a run: writes `text` as the report, says why when it cannot, says every
// warning, why it stopped and what failed, draws the plot (`draw`, when outputs has one),
// and returns the exit status of it all (exit_status()). Each output is tried whatever
// another did.
int finish(Invocation& invocation, Outputs& outputs, const std::string& text,
           const Findings& findings, bool strict, const PlotDrawer& draw = {});

// finish() of a document: its text in options.format, its findings(), and its plot where
// plot::draw_plot() draws one.
template <class Document>
int finish(Invocation& invocation, const Options& options, Outputs& outputs,
           const Document& document);

// The whole of a measuring command: the machine queried, `make_plan(topology, plan, error)`
// run on it, the checks before the run, the plan measured by `measure` (one of measure_*()),
// the wrap-up. Returns the exit status.
template <class Document, class PlanType, class MakePlan>
int measure_and_report(Invocation& invocation, const Options& options, const std::string& plot_path,
                       MakePlan make_plan,
                       engine::RunStatus (*measure)(Invocation&, const PlanType&,
                                                    const topology::Topology&, Document&,
                                                    std::string&));

}  // namespace memband::measure

#include "measure/internal/pipeline.hpp"
