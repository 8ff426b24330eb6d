// The plans of memband latency and memband loaded, and their measurement.
#include <algorithm>
#include <array>
#include <limits>

#include "measure/internal/document.hpp"
#include "measure/measure.hpp"

namespace memband::measure {

namespace {

// Turns options into plans for two chase measurements, one over a sweep of sizes and one beside
// workers that load the memory, and runs those plans into report documents. The plan comes first
// and holds the sizes, workers, memory placement and sampling. Measuring repeats it for each trial
// with the chain counts or delays rotated, then joins the trials by size or by delay. A later
// trial that stops early is dropped, so that the joined points rest on the same trials. findings()
// reads the finished document for warnings, failures and early stops.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;

// The code of a loaded run's load kernel, the one kernel of its load plan.
const kernels::Kernels* load_code(const Plan& load_plan) {
  // With kernel_code empty the plan-wide implementation is used. Otherwise the first entry is
  // taken, which is the load's own once the plan's kernels are cut to one.
  return load_plan.config.kernel_code.empty() ? load_plan.config.implementation
                                              : load_plan.config.kernel_code.front();
}

// "" when a chase of `bytes` fits in half of the memory the workers' lines may take, else why
// not.
std::string chase_memory_problem(const Options& options, const topology::Topology& workers,
                                 std::uint64_t bytes) {
  // A memory size of 0 sets no limit. With 16 GiB, a chase of 8 GiB passes and one byte more does
  // not.
  if (workers.memory_bytes == 0 || bytes <= workers.memory_bytes / 2) return "";
  return "a chase of " + report::format_bytes(bytes) + " does not fit in half of the " +
         report::format_bytes(workers.memory_bytes) + " of memory" +
         (options.memory.policy == topology::MemoryPolicy::node
              ? " of NUMA node " + std::to_string(options.memory.node)
              : "");
}

// The timing is the one setting not taken from the options: the latency plan passes Timing::step
// and the loaded plan Timing::window.
engine::Sampling sampling_of(const Options& options, engine::Timing timing) {
  engine::Sampling sampling = options.sampling;
  sampling.timing = timing;
  return sampling;
}

}  // namespace

std::vector<std::uint64_t> LoadOptions::default_delays() {
  // 131072 spins after each 8 KiB block of each array leave one core's memory traffic at
  // about 0.2 GB/s: on every core together, far below what a memory system takes.
  std::vector<std::uint64_t> delays;
  // Halving from 131072 down to 64 gives 12 delays, from the lightest load to heavier ones. The
  // closing 0 is added by hand, as the loop ends at 64, and makes 13.
  for (std::uint64_t delay = 131072; delay >= 64; delay /= 2) delays.push_back(delay);
  delays.push_back(0);
  return delays;
}

// A reported size is taken when it is a power of two between a pointer's size and
// latency::kPageBytes. 64 passes; 96 does not, since 96 & 95 is 64 and not 0; and 0 fails the
// lower bound. Otherwise the defaults of LineSize are returned, and the plans carry its known flag
// into the document.
LineSize chase_line_size(const topology::Topology& topology) {
  const unsigned bytes = topology.cache_line_bytes();
  // A line holds at least one pointer, and lines tile a page.
  if (bytes >= sizeof(void*) && bytes <= latency::kPageBytes && (bytes & (bytes - 1)) == 0) {
    return {bytes, true};
  }
  return {};
}

// The result is four times the last-level cache, at least 512 MiB, capped at a quarter of memory
// and rounded down to a multiple of 2 MiB. A 32 MiB cache gives 128 MiB, which is raised to 512
// MiB; with 1 GiB of memory the cap brings that down to 256 MiB.
std::uint64_t default_latency_top_bytes(const topology::Topology& topology) {
  const std::uint64_t llc = topology.last_level_cache_bytes();
  std::uint64_t bytes = 512 * kMiB;
  // A cache size above a quarter of the 64-bit range would wrap in 4 * llc, so it is passed over
  // and 512 MiB stands.
  if (llc <= std::numeric_limits<std::uint64_t>::max() / 4) bytes = std::max(bytes, 4 * llc);
  if (topology.memory_bytes > 0) bytes = std::min(bytes, topology.memory_bytes / 4);
  // The 2 MiB floor is applied last, because rounding can reach 0: 4 MiB of memory caps the size
  // at 1 MiB, which rounds down to 0 and comes back as 2 MiB.
  return std::max<std::uint64_t>(bytes / (2 * kMiB) * (2 * kMiB), 2 * kMiB);
}

// The size is that of one array and the load has three, so a twelfth of memory for each keeps them
// within a quarter of it, unless the 2 MiB floor applies. With 6 GiB of memory the 1 GiB minimum
// gives way to 512 MiB.
std::uint64_t default_load_bytes(const topology::Topology& topology) {
  std::uint64_t bytes = std::max<std::uint64_t>(default_array_bytes(topology), 1024 * kMiB);
  if (topology.memory_bytes > 0) bytes = std::min(bytes, topology.memory_bytes / 12);
  return std::max<std::uint64_t>(bytes / (2 * kMiB) * (2 * kMiB), 2 * kMiB);
}

// The sizes are settled first, since the memory check and the label need the largest one; the
// worker, its memory and the chase follow. On usage_error the plan is only partly filled and error
// says why, so it must not be measured.
PlanStatus make_latency_plan(const Options& options, const ChaseOptions& chase,
                             const topology::Topology& topology, LatencyPlan& plan,
                             std::string& error) {
  plan = LatencyPlan{};
  error = placement_problem(options, topology);
  if (!error.empty()) return PlanStatus::usage_error;
  // The default top size and the memory check go by this topology, made from the options, while
  // worker placement and plan_memory() take the one passed in.
  const topology::Topology workers = workers_topology(options, topology);
  const SizeRange& latency = chase.sizes;
  const LineSize line = chase_line_size(topology);
  const std::uint64_t from = latency.from.value_or(4 * kKiB);
  const std::uint64_t to = latency.to.value_or(default_latency_top_bytes(workers));
  // Equal bounds are allowed and give a sweep of a single size or none. A --from above the default
  // top fails here too, even when no --to was given.
  if (from > to) {
    error =
        "--from " + report::format_bytes(from) + " is larger than --to " + report::format_bytes(to);
    return PlanStatus::usage_error;
  }
  plan.sizes = sweep_sizes(from, to, latency.steps_per_octave, line.bytes);
  const std::string to_label =
      latency.to_label.empty() ? "--to " + report::format_bytes(to) : latency.to_label;
  // sizes.back() is read just below and again in memory_problem(), so an empty sweep has to be
  // refused first.
  if (plan.sizes.empty()) {
    error = to_label + ": no size up to it fits in this machine's memory";
    return PlanStatus::usage_error;
  }
  if (const std::string problem = chase_memory_problem(options, workers, plan.sizes.back());
      !problem.empty()) {
    error = to_label + ": " + problem;
    plan.sizes.clear();
    return PlanStatus::usage_error;
  }
  // One worker does the whole chase, so one is asked for and taken, and the memory is planned for
  // that same worker.
  plan.pus = placed_workers(options, topology, 1).front();
  plan.memory = topology::plan_memory(topology, options.memory, {plan.pus});
  // The leading 0 is the number of lines, which measure_chase() fills in for each size as bytes /
  // line_bytes.
  plan.chase = {0, line.bytes, chase.pattern, chase.seed};
  plan.line_known = line.known;
  // The count asked for comes first, because measure_latency() records front() as the document's
  // chains. More than one chain also brings in a single chain for comparison: 4 gives {4, 1},
  // while 1 gives {1}.
  plan.chain_counts = {chase.chains};
  if (chase.chains > 1) plan.chain_counts.push_back(1);
  plan.sampling = sampling_of(options, engine::Timing::step);
  plan.bind = options.bind;
  plan.placement = internal::placement_of(options);
  plan.steps_per_octave = latency.steps_per_octave;
  plan.runs = options.runs;
  plan.memory_label = (latency.to_label.empty() ? std::string("--to") : latency.to_label) +
                      " (the largest size, " + report::format_bytes(plan.sizes.back()) + ")";
  return PlanStatus::ok;
}

// Makes an ordinary run plan for every worker, then cuts a copy of it down to the load. The order
// matters: the load's bytes are settled, the run plan is made from them, the chase is sized, and
// only then is the chasing worker taken out of the copy. On usage_error the plan is incomplete and
// error holds the reason.
PlanStatus make_loaded_plan(const Options& options, const ChaseOptions& chase,
                            const LoadOptions& load, const topology::Topology& topology,
                            LoadedPlan& plan, std::string& error) {
  plan = LoadedPlan{};
  error = placement_problem(options, topology);
  if (!error.empty()) return PlanStatus::usage_error;
  const topology::Topology machine = workers_topology(options, topology);
  const std::size_t cores = machine.cores.size();
  // A given thread count skips this test and is judged by the next one. Without binding, two
  // workers can share the one core.
  if (!options.threads && options.bind != Bind::none && cores < 2) {
    error =
        "only 1 core is allowed here, and memband loaded needs two workers: one chases, "
        "the others load the memory (--bind none runs both on one)";
    return PlanStatus::usage_error;
  }
  if (options.threads && *options.threads < 2) {
    error = "--threads " + std::to_string(*options.threads) +
            ": memband loaded needs at least 2 workers, one to chase and one to load the memory";
    return PlanStatus::usage_error;
  }
  // The load is a plain run's plan on every worker; the first worker chases instead.
  Plan load_run;
  Options load_options = options;
  // Unbound workers with no count given are set to two, one to chase and one to load, however many
  // cores there are.
  if (options.bind == Bind::none && !options.threads) load_options.threads = 2;
  const std::uint64_t load_bytes = load.size.value_or(default_load_bytes(machine));
  // The count is read from load_options rather than options, so that the two workers set just
  // above are seen.
  const std::uint64_t workers = load_options.threads.value_or(static_cast<unsigned>(cores));
  // A whole line of each array for each load worker; the chasing worker loads none, so that
  // the plain run's rule, which counts every worker, gets a size that it takes.
  const std::uint64_t load_workers = std::max<std::uint64_t>(workers, 2) - 1;
  // Eight doubles make the 64 bytes. Of 4 workers 3 load, so 24 elements or 192 bytes is the
  // least; 191 bytes hold 23 whole elements and are refused.
  if (load_bytes / sizeof(double) < 8 * load_workers) {
    error = (load.size_label.empty() ? "--load-size " + report::format_bytes(load_bytes)
                                     : load.size_label) +
            ": too small for " + std::to_string(load_workers) +
            (load_workers == 1 ? " load worker" : " load workers") +
            " (at least 64 bytes per load worker)";
    return PlanStatus::usage_error;
  }
  // The raised size serves only the make_run_plan() call: 192 bytes for 4 workers becomes 256
  // here.
  load_options.size = std::max<std::uint64_t>(load_bytes, 64 * workers);
  load_options.size_label = load.size_label;
  if (make_run_plan(load_options, topology, load_run, error) != PlanStatus::ok) {
    return PlanStatus::usage_error;
  }
  // The real size is put back after the raise above, in whole doubles: 1001 bytes give 125
  // elements and a recorded size of 1000 bytes.
  load_run.config.elements = load_bytes / sizeof(double);
  load_run.size_bytes = load_run.config.elements * sizeof(double);
  const LineSize line = chase_line_size(topology);
  const std::uint64_t bytes = chase.sizes.to.value_or(default_latency_top_bytes(machine));
  // Rounded down to whole lines, with at least one: with 64-byte lines, 1000 bytes become 15 lines
  // or 960 bytes, and 10 bytes become 64. The memory check below uses the rounded size.
  plan.chase_bytes = std::max<std::uint64_t>(bytes / line.bytes, 1) * line.bytes;
  if (const std::string problem = chase_memory_problem(options, machine, plan.chase_bytes);
      !problem.empty()) {
    error = (chase.sizes.to_label.empty() ? "--size " + report::format_bytes(bytes)
                                          : chase.sizes.to_label) +
            ": " + problem;
    return PlanStatus::usage_error;
  }
  // This list keeps the chasing worker at its front, while the load plan's copy loses it below. It
  // is therefore one longer than load_plan's, and the run's team is made from it.
  plan.worker_pus = load_run.config.worker_pus;
  plan.memory = load_run.config.memory;
  plan.chase = {plan.chase_bytes / line.bytes, line.bytes, chase.pattern, chase.seed};
  plan.line_known = line.known;
  // The load workers' plan: every worker but the chasing one, the load's kernel alone.
  Plan& load_plan = plan.load_plan;
  load_plan = load_run;
  load_plan.config.worker_pus.erase(load_plan.config.worker_pus.begin());
  load_plan.config.kernels = {load.kernel};
  // When no size was given, load_bytes is provisional and sized_loaded_plan() replaces it before
  // the run.
  load_plan.find_size = !load.size;
  load_plan.other_bytes = latency::Chase::footprint(plan.chase.lines, plan.chase.line_bytes);
  // An unset residency makes load_residency() return nothing, so the check is left to runs with a
  // given load size.
  if (!load.size) load_plan.config.residency.reset();
  resize_plan(load_plan, load_bytes);
  // The code and the element count are read after the kernels are cut to one and the plan is
  // resized; taken earlier, they could still describe the plain run.
  plan.load = {load.kernel, load_code(load_plan), load_plan.config.elements, load.delays};
  plan.load_size_bytes = load_plan.size_bytes;
  plan.sampling = sampling_of(options, engine::Timing::window);
  plan.bind = options.bind;
  plan.placement = internal::placement_of(options);
  plan.runs = options.runs;
  plan.memory_label = chase.sizes.to_label.empty()
                          ? "--size " + report::format_bytes(plan.chase_bytes)
                          : chase.sizes.to_label;
  return PlanStatus::ok;
}

// The largest size is enough to check, because measure_chase() makes a workload for one size at a
// time and drops it on return. The plan must hold at least one size, as it does whenever
// make_latency_plan() returned ok.
std::string memory_problem(const LatencyPlan& plan, const topology::MemoryLimits& limits) {
  const std::uint64_t largest = plan.sizes.back();
  return memory_problem(
      plan.memory_label, "the chase's lines",
      latency::Chase::footprint(largest / plan.chase.line_bytes, plan.chase.line_bytes), 1, limits);
}

std::string memory_problem(const LoadedPlan& plan, const topology::MemoryLimits& limits) {
  const std::uint64_t bytes = latency::Chase::footprint(plan.chase.lines, plan.chase.line_bytes);
  const std::uint64_t arrays = arrays_footprint(plan.load_size_bytes);
  // The sum stops at the 64-bit maximum instead of wrapping, since a wrapped total would look
  // small and could pass the check.
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  return memory_problem(
      plan.memory_label,
      "the chase's lines and three arrays of " + report::format_bytes(plan.load_size_bytes),
      bytes > kMost - arrays ? kMost : bytes + arrays, plan.worker_pus.size(), limits);
}

namespace internal {

// names_ needs an entry for every task index, and at() throws std::out_of_range without one. The
// kernel is ignored because the tasks differ by chain count or delay, which the names carry.
void NamedTasks::kernel_started(engine::Kernel, std::size_t index, std::size_t count) {
  shown_.task_started(names_.at(index), index, count);
}

void NamedTasks::sample_done(std::size_t samples) { shown_.sample_done(samples); }

std::string broken_text(const report::ChaseCycle& cycle, std::uint64_t lines, std::uint64_t bytes) {
  return "the chase of " + report::format_bytes(bytes) +
         " is not one whole cycle: back at its start after " + std::to_string(cycle.loads) +
         " of " + std::to_string(lines) + " lines";
}

engine::DisturbanceSources either(const engine::DisturbanceSources& a,
                                  const engine::DisturbanceSources& b) {
  return {a.context_switches || b.context_switches, a.run_queue_wait || b.run_queue_wait,
          a.steal || b.steal};
}

bool bound(topology::BindStatus status, const topology::MemoryPlan& plan) {
  return !topology::binding_stops_run(status, plan);
}

// A workload of its own is allocated, bound and then measured for this size, in that order, so
// that the binding is settled before the first sample. The point is filled only after
// engine::measure() succeeds; a false return leaves it as it came in.
bool measure_chase(Invocation& invocation, const LatencyPlan& plan,
                   const std::vector<unsigned>& chain_counts, std::uint64_t bytes,
                   engine::Progress& progress, report::LatencyPoint& point,
                   engine::Measurement& measurement, std::string& why) {
  latency::ChaseSpec spec = plan.chase;
  spec.lines = bytes / spec.line_bytes;
  latency::LatencyWorkload workload(spec, chain_counts, {plan.memory, nullptr});
  if (!workload.allocate()) {
    why = "cannot allocate the chase's lines of " + report::format_bytes(bytes);
    return false;
  }
  if (!bound(workload.bind(why), plan.memory)) return false;
  // The team holds this hook by address, so it must live at least as long as the team does.
  engine::SampleHook no_hook;
  const engine::Team team{{plan.pus}, invocation.clock, &no_hook, &progress, nullptr};
  // One value-initialised kernel per chain count makes the engine run that many tasks. Task t
  // belongs to chain_counts[t], which is how the results are labelled below.
  const std::vector<engine::Kernel> tasks(chain_counts.size());
  if (engine::measure(team, workload, plan.sampling, tasks, measurement, why) !=
      engine::RunStatus::ok) {
    return false;
  }
  point.size_bytes = bytes;
  point.lines = spec.lines;
  point.cycle = {true, workload.check().whole, workload.check().loads};
  point.huge_page_bytes = workload.huge_page_bytes();
  point.placement = workload.placement();
  for (std::size_t t = 0; t < measurement.tasks.size(); ++t) {
    // The samples are moved into the point, so the caller must not look for them in measurement
    // afterwards.
    point.chains.push_back({chain_counts[t], std::move(measurement.tasks[t])});
  }
  return true;
}

}  // namespace internal

namespace {

using internal::broken_text;
using internal::either;
using internal::NamedTasks;

std::string chains_name(unsigned chains) {
  return std::to_string(chains) + (chains == 1 ? " chain" : " chains");
}

// The trials of one size joined: each chain count's samples of every trial, in the plan's
// order of chain counts; the cycle whole when every trial's was, the fewest huge pages.
report::LatencyPoint joined_size(std::vector<report::LatencyPoint> trials,
                                 const std::vector<unsigned>& chain_counts) {
  // The list must hold at least one trial. A single one is handed on as it is, without an entry in
  // its trials list.
  if (trials.size() == 1) return std::move(trials.front());
  report::LatencyPoint point = trials.front();
  // The copy brought the first trial's chains along; left in place, they would stand beside the
  // joined ones added at the end.
  point.chains.clear();
  std::vector<topology::PlacementCheck> checks;
  for (const report::LatencyPoint& trial : trials) checks.push_back(trial.placement);
  point.placement = topology::merged_checks(checks);
  for (const report::LatencyPoint& trial : trials) {
    report::Trial info;
    for (const report::ChainSamples& chain : trial.chains)
      info.order.push_back(chains_name(chain.chains));
    info.huge_page_bytes = trial.huge_page_bytes;
    info.passed = trial.cycle.whole;
    point.trials.push_back(std::move(info));
    // The first broken cycle is kept: once point.cycle is not whole, later trials do not replace
    // it.
    if (!trial.cycle.whole && point.cycle.whole) point.cycle = trial.cycle;
    // One trial without a value unsets the joined one for good, since the second test then holds
    // in every later round. Otherwise the smaller stays: 4 MiB and 2 MiB give 2 MiB.
    if (!trial.huge_page_bytes || !point.huge_page_bytes) {
      point.huge_page_bytes.reset();
    } else {
      point.huge_page_bytes = std::min(*point.huge_page_bytes, *trial.huge_page_bytes);
    }
  }
  // Samples are matched by chain count and not by position, because the trials ran in rotated
  // order: {4, 1} and {1, 4} both end up with 4 first.
  for (const unsigned chains : chain_counts) {
    std::vector<engine::KernelSamples> samples;
    for (const report::LatencyPoint& trial : trials) {
      for (const report::ChainSamples& chain : trial.chains) {
        if (chain.chains == chains) samples.push_back(chain.samples);
      }
    }
    point.chains.push_back({chains, engine::join_trials(samples)});
  }
  return point;
}

// What a chase's document starts with: the program, the date, the machine, the placement
// and the chase.
template <class Chased>
void start(Invocation& invocation, const topology::Topology& topology,
           const report::Placement& placement, const latency::ChaseSpec& chase, bool line_known,
           Chased& document) {
  document.version = invocation.version;
  document.date = internal::today();
  document.machine = report::machine_of(topology);
  document.placement = placement;
  document.chase = {latency::pattern_name(chase.pattern), chase.seed, chase.line_bytes, line_known};
}

}  // namespace

// measured[i] collects one point of size i per trial, and each list is joined into one point at
// the end. A stop in the first trial keeps the sizes before it; a stop in a later trial keeps the
// earlier trials in full. The status is ok as soon as one point exists, with the stop recorded in
// latency.incomplete; with no point, that text becomes the error.
engine::RunStatus measure_latency(Invocation& invocation, const LatencyPlan& plan,
                                  const topology::Topology& topology, report::Latency& latency,
                                  std::string& error) {
  latency = report::Latency{};
  start(invocation, topology, plan.placement, plan.chase, plan.line_known, latency);
  latency.chains = plan.chain_counts.front();
  latency.steps_per_octave = plan.steps_per_octave;
  latency.planned_points = plan.sizes.size();
  latency.context = internal::context_before(invocation, {plan.pus}, topology, plan.bind);
  latency.sampling = internal::recorded(plan.sampling);
  TerminalProgress terminal(invocation.messages.stream());
  // Each trial is the whole sweep in turn, each size's lines linked afresh.
  const std::size_t trials = std::max(1u, plan.runs);
  std::vector<std::vector<report::LatencyPoint>> measured(plan.sizes.size());
  std::size_t whole = plan.sizes.size();  // the sizes every trial so far measured
  bool stopped = false;
  for (std::size_t t = 0; t < trials && !stopped; ++t) {
    terminal.trial_started(t, trials);
    // The names below are built from this rotated order, because NamedTasks looks them up by task
    // index.
    const std::vector<unsigned> chain_counts = internal::rotated(plan.chain_counts, t);
    std::vector<std::string> names;
    for (const unsigned chains : chain_counts) names.push_back(chains_name(chains));
    NamedTasks progress(terminal, names);
    for (std::size_t i = 0; i < plan.sizes.size(); ++i) {
      const std::uint64_t bytes = plan.sizes[i];
      terminal.point_started(report::format_bytes(bytes), i, plan.sizes.size());
      report::LatencyPoint point;
      engine::Measurement measurement;
      std::string why;
      if (!internal::measure_chase(invocation, plan, chain_counts, bytes, progress, point,
                                   measurement, why)) {
        latency.incomplete =
            "at " + report::format_bytes(bytes) + internal::in_trial(t, trials) + ": " + why;
        // A later trial that stops leaves the trials before it whole.
        whole = t == 0 ? i : plan.sizes.size();
        // The stopped trial has already added a point to the sizes before i, and taking those off
        // leaves every size with t points. A stop at i = 2 in trial 1 pops sizes 0 and 1, so each
        // size is back to one. In the first trial nothing is popped, and whole cuts the list
        // instead.
        for (std::size_t j = 0; t > 0 && j < i; ++j) measured[j].pop_back();
        stopped = true;
        break;
      }
      // The next line overwrites the timekeeping with this point's, so the sources gathered so far
      // are saved and merged back. A source read at one size thus stays recorded.
      const engine::DisturbanceSources sources = latency.timekeeping.sources;
      latency.timekeeping = internal::timekeeping_of(measurement);
      latency.timekeeping.sources = either(latency.timekeeping.sources, sources);
      if (latency.worker_pus.empty()) latency.worker_pus = measurement.worker_pus;
      measured[i].push_back(std::move(point));
    }
  }
  // Every size below whole has at least one point, which joined_size() relies on.
  for (std::size_t i = 0; i < whole; ++i) {
    latency.points.push_back(joined_size(std::move(measured[i]), plan.chain_counts));
  }
  if (!latency.points.empty()) return engine::RunStatus::ok;
  error = latency.incomplete;
  return engine::RunStatus::allocation_failed;
}

// An early stop and a broken cycle are recorded apart, so one document can carry both and finish()
// prints both. Misplaced memory at a single size marks the whole document.
Findings findings(const report::Latency& latency) {
  Findings found;
  found.warnings = report::latency_warnings(latency);
  std::vector<std::string> names;
  std::vector<report::NamedSamples> tasks;
  for (const report::LatencyPoint& point : latency.points) {
    for (const report::ChainSamples& chain : point.chains) {
      found.unreliable = found.unreliable || chain.samples.unreliable;
      // The address points into latency, which has to stay unchanged while tasks is in use.
      tasks.push_back({chains_name(chain.chains) + " at " + report::format_bytes(point.size_bytes),
                       &chain.samples});
    }
    found.misplaced = found.misplaced || !topology::placed(point.placement);
  }
  internal::add_remedy(found, tasks, latency.context, latency.machine, latency.sampling, 1,
                       latency.placement.bind, 0);
  if (!latency.incomplete.empty()) {
    found.stopped = internal::stopped_line(latency.incomplete, latency.points.size());
  }
  for (const report::LatencyPoint& point : latency.points) {
    // The first broken size in sweep order supplies the failure text, and the loop ends there.
    if (point.cycle.whole) continue;
    found.failed = broken_text(point.cycle, point.lines, point.size_bytes);
    break;
  }
  return found;
}

namespace {

// The loaded run's plan with the load's size found by measurement, when none was given.
LoadedPlan sized_loaded_plan(Invocation& invocation, const LoadedPlan& plan,
                             report::Loaded& loaded) {
  // With a given load size the plan is returned as it came, and loaded.load_size_found is left
  // alone.
  if (!plan.load_plan.find_size) return plan;
  LoadedPlan sized = plan;
  engine::SampleHook no_hook;
  TerminalProgress terminal(invocation.messages.stream());
  const sizing::Growth growth = find_size(plan.load_plan, *invocation.clock, no_hook, terminal);
  resize_plan(sized.load_plan, growth.chosen_bytes, &growth);
  // The workload is built from sized.load and not from load_plan, so these values must be read
  // back after resize_plan(); otherwise the run would keep the provisional size.
  sized.load.elements = sized.load_plan.config.elements;
  sized.load.implementation = load_code(sized.load_plan);
  sized.load_size_bytes = sized.load_plan.size_bytes;
  loaded.load_size_found = growth;
  return sized;
}

// The residency check of the load's arrays, read by the load workers after the run; its
// window one pass at the load's fastest delay.
std::optional<engine::ReadCheck> load_residency(Invocation& invocation, const LoadedPlan& plan,
                                                latency::LoadedWorkload& workload,
                                                const std::vector<report::LoadedPoint>& points) {
  if (!plan.load_plan.config.residency) return std::nullopt;
  engine::Sampling sampling = *plan.load_plan.config.residency;
  double fastest = 0.0;
  for (const report::LoadedPoint& point : points) {
    fastest = std::max(fastest, engine::summarize(point.bandwidth).median_gbps);
  }
  // One pass reads three arrays, so its bytes are three times one array's: arrays of 1 GiB make 3
  // GiB. The rate beside it is the highest median bandwidth among the points.
  sampling.window_s =
      engine::quick_read_window_s(3.0 * static_cast<double>(plan.load_size_bytes), fastest);
  engine::SampleHook no_hook;
  engine::Progress unseen;
  const engine::Team team{plan.load_plan.config.worker_pus, invocation.clock, &no_hook, &unseen,
                          nullptr};
  const std::array<double*, 3> arrays = workload.load_arrays();
  // Task 0 reads a quarter of the arrays and task 1 the whole, and ReadCheck takes the two in that
  // order.
  const double fractions[] = {0.25, 1.0};
  engine::Measurement measurement;
  // The text stays local: a failed check leaves the residency out of the document without failing
  // the run.
  std::string error;
  if (engine::read_shares(team, *plan.load.implementation, arrays, plan.load.elements, fractions,
                          false, sampling, measurement, error) != engine::RunStatus::ok ||
      measurement.tasks.size() != 2) {
    return std::nullopt;
  }
  return engine::ReadCheck{std::move(measurement.tasks[0]), std::move(measurement.tasks[1])};
}

// What one trial of a loaded run measured: its points in the order its delays ran, its
// chase's cycle and huge pages, and why it stopped early ("" when it did not).
struct LoadedTrial {
  // Holds fewer points than there are delays when the trial stopped early.
  std::vector<report::LoadedPoint> points;
  report::ChaseCycle cycle;
  std::optional<std::uint64_t> huge_page_bytes;
  topology::PlacementCheck placement;
  // The first trial's measurement also supplies the document's timekeeping and worker list.
  engine::Measurement measurement;
  std::string incomplete;
  std::optional<engine::ReadCheck> residency;  // of the last trial's load arrays, with --load-size
};

// Trial `t` of `trials`: a chase and load arrays of its own, the delays turned left by t.
engine::RunStatus loaded_trial(Invocation& invocation, const LoadedPlan& plan, std::size_t t,
                               std::size_t trials, TerminalProgress& terminal, LoadedTrial& trial,
                               std::string& error) {
  // A copy is rotated, so that plan.load.delays keeps the order in which the trials are joined.
  latency::LoadSpec load = plan.load;
  load.delays = internal::rotated(plan.load.delays, t);
  // One worker chases, so the load gets one fewer than the team has; the plan must name at least
  // two.
  latency::LoadedWorkload workload(plan.chase, load, plan.worker_pus.size() - 1, *invocation.clock,
                                   {plan.memory, nullptr});
  if (!workload.allocate()) {
    error = "cannot allocate the chase's " + report::format_bytes(plan.chase_bytes) +
            " and three arrays of " + report::format_bytes(plan.load_size_bytes) +
            internal::in_trial(t, trials);
    return engine::RunStatus::allocation_failed;
  }
  if (!internal::bound(workload.bind(error), plan.memory)) {
    return engine::RunStatus::allocation_failed;
  }
  std::vector<std::string> names;
  for (const std::uint64_t delay : load.delays) names.push_back("delay " + std::to_string(delay));
  const std::vector<engine::Kernel> tasks(load.delays.size(), load.kernel);
  engine::SampleHook no_hook;
  terminal.trial_started(t, trials);
  NamedTasks progress(terminal, names);
  const engine::Team team{plan.worker_pus, invocation.clock, &no_hook, &progress, nullptr};
  const engine::RunStatus status =
      engine::measure(team, workload, plan.sampling, tasks, trial.measurement, error);
  // A failure before any task finished leaves nothing to report and is passed on. After at least
  // one, the trial is marked incomplete and still returns ok with the points it has.
  if (status != engine::RunStatus::ok && trial.measurement.tasks.empty()) return status;
  if (status != engine::RunStatus::ok) {
    // The number of finished tasks is the index of the delay that did not finish: with 3 done,
    // load.delays[3].
    trial.incomplete = "at delay " + std::to_string(load.delays[trial.measurement.tasks.size()]) +
                       internal::in_trial(t, trials) + ": " + error;
  }
  trial.cycle = {true, workload.check().whole, workload.check().loads};
  trial.huge_page_bytes = workload.huge_page_bytes();
  trial.placement = workload.placement();
  for (std::size_t k = 0; k < trial.measurement.tasks.size(); ++k) {
    report::LoadedPoint point;
    point.delay = load.delays[k];
    // The split fills both halves of the point, the chase's latency and the load's bandwidth. When
    // it fails, this point is dropped and the earlier ones are kept.
    if (!latency::split_loaded_samples(trial.measurement.tasks[k], workload.counts(k),
                                       point.latency, point.bandwidth)) {
      trial.incomplete = "at delay " + std::to_string(point.delay) + internal::in_trial(t, trials) +
                         ": the workers' counts do not line up with the samples";
      break;
    }
    trial.points.push_back(std::move(point));
  }
  // The check reads this workload's own arrays, so it has to run before the workload goes out of
  // scope. It waits for the last planned trial: a run of 3 that stops in its first has none.
  if (t + 1 == trials && !trial.points.empty()) {
    trial.residency = load_residency(invocation, plan, workload, trial.points);
  }
  return engine::RunStatus::ok;
}

// The points of every trial joined, delay by delay in the plan's order, into `loaded`.
void join_loaded_trials(const std::vector<LoadedTrial>& trials, const LoadedPlan& plan,
                        report::Loaded& loaded) {
  // There must be at least one trial; measure_sized_loaded() returns earlier when the first one
  // fails outright.
  loaded.cycle = trials.front().cycle;
  loaded.huge_page_bytes = trials.front().huge_page_bytes;
  std::vector<topology::PlacementCheck> checks;
  for (const LoadedTrial& trial : trials) checks.push_back(trial.placement);
  loaded.placement_check = topology::merged_checks(checks);
  for (const LoadedTrial& trial : trials) {
    // As in joined_size(), the first broken cycle stays, and one trial without a huge page value
    // unsets the joined value.
    if (!trial.cycle.whole && loaded.cycle.whole) loaded.cycle = trial.cycle;
    if (!trial.huge_page_bytes || !loaded.huge_page_bytes) {
      loaded.huge_page_bytes.reset();
    } else {
      loaded.huge_page_bytes = std::min(*loaded.huge_page_bytes, *trial.huge_page_bytes);
    }
    // A single trial gets no entry of its own, but its cycle and huge pages still count, so this
    // test comes after them.
    if (trials.size() < 2) continue;
    report::Trial info;
    for (const report::LoadedPoint& point : trial.points) {
      info.order.push_back("delay " + std::to_string(point.delay));
    }
    info.huge_page_bytes = trial.huge_page_bytes;
    info.passed = trial.cycle.whole;
    loaded.trials.push_back(std::move(info));
  }
  for (const std::uint64_t delay : plan.load.delays) {
    std::vector<engine::KernelSamples> latency, bandwidth;
    for (const LoadedTrial& trial : trials) {
      for (const report::LoadedPoint& point : trial.points) {
        // Points are found by the delay's value, because each trial holds them in its own rotated
        // order.
        if (point.delay != delay) continue;
        latency.push_back(point.latency);
        bandwidth.push_back(point.bandwidth);
      }
    }
    // Every trial measured every delay, or the one trial stopped before this one.
    if (latency.size() != trials.size()) break;
    loaded.points.push_back({delay, engine::join_trials(latency), engine::join_trials(bandwidth)});
  }
}

// A loaded run of `plan`, sized.
engine::RunStatus measure_sized_loaded(Invocation& invocation, const LoadedPlan& plan,
                                       report::Loaded& loaded, std::string& error) {
  // The fields copied here come from the sized plan, so the document describes the load that ran
  // and not the provisional one.
  loaded.chase_bytes = plan.chase_bytes;
  loaded.lines = plan.chase.lines;
  loaded.load_kernel = engine::kernel_name(plan.load.kernel);
  loaded.kernel_set = report::kernel_set_of(plan.load.implementation);
  loaded.load_size_bytes = plan.load_size_bytes;
  loaded.load_elements = plan.load.elements;
  loaded.block_elements = latency::kLoadBlockElements;
  loaded.delays = plan.load.delays;
  loaded.sampling = internal::recorded(plan.sampling);

  // At least one trial runs, even when the plan says 0, so there is a first trial to read below.
  const std::size_t count = std::max(1u, plan.runs);
  std::vector<LoadedTrial> trials;
  {
    TerminalProgress terminal(invocation.messages.stream());
    for (std::size_t t = 0; t < count; ++t) {
      LoadedTrial trial;
      const engine::RunStatus status =
          loaded_trial(invocation, plan, t, count, terminal, trial, error);
      // When the first trial fails outright there is nothing to report and its status is passed
      // on. The same failure in a later trial merely ends the run.
      if (status != engine::RunStatus::ok && t == 0) return status;
      // A later trial that stops early leaves the trials before it whole.
      const bool whole = status == engine::RunStatus::ok && trial.incomplete.empty() &&
                         trial.points.size() == plan.load.delays.size();
      if (t > 0 && !whole) {
        loaded.incomplete = status == engine::RunStatus::ok ? trial.incomplete
                                                            : error + internal::in_trial(t, count);
        break;
      }
      // Whole trials get here, and so does a first trial that stopped early. That one is kept for
      // its points, and the next test then ends the run.
      loaded.incomplete = trial.incomplete;
      trials.push_back(std::move(trial));
      if (!loaded.incomplete.empty()) break;
    }
  }
  // The reference is taken after the last push_back(), which could have moved the elements and
  // left it dangling.
  const engine::Measurement& first = trials.front().measurement;
  loaded.timekeeping = internal::timekeeping_of(first);
  loaded.worker_pus = first.worker_pus;
  join_loaded_trials(trials, plan, loaded);
  // If a later trial was dropped, the last one kept was not the last planned, so no residency is
  // recorded.
  loaded.residency = trials.back().residency;
  // A first trial can be kept without any point, when the counts of its first delay did not line
  // up with the samples; its reason then becomes the error.
  if (!loaded.points.empty()) return engine::RunStatus::ok;
  error = loaded.incomplete;
  return engine::RunStatus::thread_failed;
}

}  // namespace

engine::RunStatus measure_loaded(Invocation& invocation, const LoadedPlan& plan,
                                 const topology::Topology& topology, report::Loaded& loaded,
                                 std::string& error) {
  loaded = report::Loaded{};
  start(invocation, topology, plan.placement, plan.chase, plan.line_known, loaded);
  // The context has to be taken before the load's size is searched for: that search measures too,
  // and its own work would show in the load average.
  loaded.context = internal::context_before(invocation, plan.worker_pus, topology, plan.bind);
  const LoadedPlan sized = sized_loaded_plan(invocation, plan, loaded);
  return measure_sized_loaded(invocation, sized, loaded, error);
}

// Reliability is judged by the latency samples alone; the bandwidth samples do not set the flag.
// The tasks point into loaded.points, which must stay in place while they are used.
Findings findings(const report::Loaded& loaded) {
  Findings found;
  found.warnings = report::loaded_warnings(loaded);
  std::vector<report::NamedSamples> tasks;
  for (const report::LoadedPoint& point : loaded.points) {
    found.unreliable = found.unreliable || point.latency.unreliable;
    tasks.push_back({"delay " + std::to_string(point.delay), &point.latency});
  }
  found.misplaced = !topology::placed(loaded.placement_check);
  internal::add_remedy(found, tasks, loaded.context, loaded.machine, loaded.sampling,
                       loaded.worker_pus.size(), loaded.placement.bind, 2);
  if (!loaded.incomplete.empty()) {
    found.stopped = internal::stopped_line(loaded.incomplete, loaded.points.size());
  }
  // The document has one cycle for the whole run, and join_loaded_trials() made it the first
  // broken one if there was any.
  if (!loaded.cycle.whole)
    found.failed = broken_text(loaded.cycle, loaded.lines, loaded.chase_bytes);
  return found;
}

}  // namespace memband::measure
