// The plans of memband latency and memband loaded.
#include <algorithm>
#include <limits>

#include "cli/cli.hpp"

namespace memband::cli {

namespace {

// Turns converted options and the machine's topology into settings for two pointer-chase runs: a
// sweep over sizes with one worker, and a chase of one size while other workers load the memory.
// Both plan makers first reset the plan they are given, then check the request against the cores
// and memory, and on trouble return a usage error with its message in the error string. The line
// size and the default chase size come from helpers that both share. The load half is built by the
// plain run's planner and then adjusted, so it follows the plain run's placement.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;

// Overrides the timing in a copy, so the timing held in the shared options has no effect on these
// plans.
engine::Sampling sampling_of(const Options& options, engine::Timing timing) {
  engine::Sampling sampling = options.sampling;
  sampling.timing = timing;
  return sampling;
}

}  // namespace

std::vector<std::uint64_t> LatencyOptions::default_delays() {
  // 131072 spins after each 8 KiB block of each array leave one core's memory traffic at
  // about 0.2 GB/s: on every core together, far below what a memory system takes.
  std::vector<std::uint64_t> delays;
  for (std::uint64_t delay = 131072; delay >= 64; delay /= 2) delays.push_back(delay);
  // The loop's bound stops it at 64 after 12 delays, so the full load, with no spins, is added by
  // hand as the 13th.
  delays.push_back(0);
  return delays;
}

LineSize chase_line_size(const topology::Topology& topology) {
  // A size of 0 would pass the power-of-two test, but the first comparison has already refused it.
  // 64 & 63 is 0 and passes; 96 & 95 is 64 and falls back to the default LineSize.
  const unsigned bytes = topology.cache_line_bytes();
  // A line holds at least one pointer, and lines tile a page.
  if (bytes >= sizeof(void*) && bytes <= latency::kPageBytes && (bytes & (bytes - 1)) == 0) {
    return {bytes, true};
  }
  return {};
}

std::uint64_t default_latency_top_bytes(const topology::Topology& topology) {
  const std::uint64_t llc = topology.last_level_cache_bytes();
  std::uint64_t bytes = 512 * kMiB;
  // The guard keeps 4 * llc from wrapping round. A 32 MiB cache leaves 512 MiB in place; a 256 MiB
  // cache raises it to 1 GiB.
  if (llc <= std::numeric_limits<std::uint64_t>::max() / 4) bytes = std::max(bytes, 4 * llc);
  if (topology.memory_bytes > 0) bytes = std::min(bytes, topology.memory_bytes / 4);
  // Rounds down to whole 2 MiB steps: a quarter of 1001 MiB is 250.25 MiB and becomes 250 MiB.
  // Less than one step would become 0, so 2 MiB is the floor.
  return std::max<std::uint64_t>(bytes / (2 * kMiB) * (2 * kMiB), 2 * kMiB);
}

std::uint64_t default_load_bytes(const topology::Topology& topology) {
  std::uint64_t bytes = std::max<std::uint64_t>(default_array_bytes(topology), 1024 * kMiB);
  // The size is for one array: a twelfth of memory for each of a plain run's three arrays comes to
  // a quarter in all. A memory size of 0 sets no cap.
  if (topology.memory_bytes > 0) bytes = std::min(bytes, topology.memory_bytes / 12);
  return std::max<std::uint64_t>(bytes / (2 * kMiB) * (2 * kMiB), 2 * kMiB);
}

PlanStatus make_latency_plan(const Options& options, const LatencyOptions& latency,
                             const topology::Topology& topology, LatencyPlan& plan,
                             std::string& error) {
  plan = LatencyPlan{};
  const LineSize line = chase_line_size(topology);
  const std::uint64_t from = latency.from.value_or(4 * kKiB);
  const std::uint64_t to = latency.to.value_or(default_latency_top_bytes(topology));
  // Also reached when only one end was given and it lies on the wrong side of the other's default.
  if (from > to) {
    error =
        "--from " + report::format_bytes(from) + " is larger than --to " + report::format_bytes(to);
    return PlanStatus::usage_error;
  }
  plan.sizes = sweep_sizes(from, to, latency.steps_per_octave, line.bytes);
  const std::string to_label =
      latency.to_label.empty() ? "--to " + report::format_bytes(to) : latency.to_label;
  // Must come before the next check, because back() on an empty vector is undefined.
  if (plan.sizes.empty()) {
    error = to_label + ": no size up to it fits in this machine's memory";
    return PlanStatus::usage_error;
  }
  if (topology.memory_bytes > 0 && plan.sizes.back() > topology.memory_bytes / 2) {
    error = to_label + ": a chase of " + report::format_bytes(plan.sizes.back()) +
            " does not fit in half of the " + report::format_bytes(topology.memory_bytes) +
            " of memory";
    plan.sizes.clear();
    return PlanStatus::usage_error;
  }
  plan.pus = placement(topology, options.bind, 1).front();
  // The first field counts lines, as the loaded plan shows. It is 0 here because the sweep has
  // many sizes, kept in plan.sizes.
  plan.chase = {0, line.bytes, latency.pattern, latency.seed};
  plan.line_known = line.known;
  plan.chain_counts = {latency.chains};
  // Several chains are also compared with a single one: 4 chains give {4, 1}, while 1 gives just
  // {1}, without a repeat.
  if (latency.chains > 1) plan.chain_counts.push_back(1);
  plan.sampling = sampling_of(options, engine::Timing::step);
  return PlanStatus::ok;
}

PlanStatus make_loaded_plan(const Options& options, const LatencyOptions& latency,
                            const topology::Topology& topology, LoadedPlan& plan,
                            std::string& error) {
  plan = LoadedPlan{};
  const std::size_t cores = topology.cores.size();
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
  Plan load;
  Options load_options = options;
  if (options.bind == Bind::none && !options.threads) load_options.threads = 2;
  const std::uint64_t load_bytes = latency.load_size.value_or(default_load_bytes(topology));
  const std::uint64_t workers = load_options.threads.value_or(static_cast<unsigned>(cores));
  // A whole line of each array for each load worker; the chasing worker loads none, so that
  // the plain run's rule, which counts every worker, gets a size that it takes.
  const std::uint64_t load_workers = std::max<std::uint64_t>(workers, 2) - 1;
  // Eight doubles are 64 bytes. With 4 workers, 3 of them load, so 192 bytes (24 doubles) pass and
  // 191 bytes (23 doubles) are refused.
  if (load_bytes / sizeof(double) < 8 * load_workers) {
    error = (latency.load_size_label.empty() ? "--load-size " + report::format_bytes(load_bytes)
                                             : latency.load_size_label) +
            ": too small for " + std::to_string(load_workers) +
            (load_workers == 1 ? " load worker" : " load workers") +
            " (at least 64 bytes per load worker)";
    return PlanStatus::usage_error;
  }
  // Raised only to get past make_plan: 192 bytes for 4 workers become 256 here, and the requested
  // size is put back after the call.
  load_options.size = std::max<std::uint64_t>(load_bytes, 64 * workers);
  load_options.size_label = latency.load_size_label;
  if (make_plan(load_options, topology, load, error) != PlanStatus::ok) {
    return PlanStatus::usage_error;
  }
  load.config.elements = load_bytes / sizeof(double);
  load.size_bytes = load.config.elements * sizeof(double);
  const LineSize line = chase_line_size(topology);
  const std::uint64_t bytes = latency.to.value_or(default_latency_top_bytes(topology));
  // Rounds down to whole lines but keeps at least one: with 64-byte lines, 1000 bytes become 960
  // and 10 bytes become 64.
  plan.chase_bytes = std::max<std::uint64_t>(bytes / line.bytes, 1) * line.bytes;
  if (topology.memory_bytes > 0 && plan.chase_bytes > topology.memory_bytes / 2) {
    error =
        (latency.to_label.empty() ? "--size " + report::format_bytes(bytes) : latency.to_label) +
        ": a chase of " + report::format_bytes(plan.chase_bytes) + " does not fit in half of the " +
        report::format_bytes(topology.memory_bytes) + " of memory";
    return PlanStatus::usage_error;
  }
  plan.worker_pus = load.config.worker_pus;
  plan.chase = {plan.chase_bytes / line.bytes, line.bytes, latency.pattern, latency.seed};
  plan.line_known = line.known;
  plan.load = {latency.load_kernel, load.config.implementation, load.config.elements,
               latency.delays};
  plan.load_size_bytes = load.size_bytes;
  plan.sampling = sampling_of(options, engine::Timing::window);
  return PlanStatus::ok;
}

}  // namespace memband::cli
