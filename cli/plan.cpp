/*
 * Turns the options and the machine's topology into a Plan: array size, kernels and the PUs of
 * each worker. make_plan settles the thread count and size, refuses what does not fit, and only
 * then calls placement, which relies on those checks. memory_problem is a separate step that
 * weighs the arrays against the memory limits and answers with a message, or an empty string when
 * they fit. describe_plan copies a finished plan into the run that is reported.
 */
#include <algorithm>
#include <limits>

#include "cli/cli.hpp"

namespace memband::cli {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace

// Gives one list of PUs per worker. The caller must have checked threads: for Bind::core more
// threads than cores would index past the end of order, and for Bind::pu more threads than PUs
// would keep the rounds going forever.
std::vector<std::vector<unsigned>> placement(const topology::Topology& topology, Bind bind,
                                             unsigned threads) {
  std::vector<std::vector<unsigned>> pus;
  const std::vector<std::size_t> order = topology::spread_core_order(topology);
  // An empty list stands for an unbound worker, so the result still has one entry per thread.
  if (bind == Bind::none) return std::vector<std::vector<unsigned>>(threads);
  if (bind == Bind::core) {
    for (std::size_t i = 0; i < threads; ++i) pus.push_back(topology.cores[order[i]].pus);
    return pus;
  }
  // One PU a worker: the first PU of every core, then the second of every core, ...
  for (std::size_t round = 0; pus.size() < threads; ++round) {
    for (std::size_t core : order) {
      const auto& core_pus = topology.cores[core].pus;
      // Cores with fewer PUs drop out of later rounds, and the second test stops a round halfway
      // once the workers are placed. With cores holding PUs {0, 2} and {1, 3}, taken in that
      // order, three workers get 0, 1 and 2.
      if (round < core_pus.size() && pus.size() < threads) pus.push_back({core_pus[round]});
    }
  }
  return pus;
}

// A 32 MiB cache gives 128 MiB, while a 10 MiB cache gives the 64 MiB minimum. With 1 GiB of
// memory the cap is 1024 / 12 = 85.3 MiB, rounded down to 84 MiB.
std::uint64_t default_array_bytes(const topology::Topology& topology) {
  constexpr std::uint64_t kUnit = 2 * kMiB;
  // 4 x the cache, rounded up to whole 2 MiB, so that the size is never below the rule.
  const std::uint64_t cache = topology.last_level_cache_bytes();
  std::uint64_t bytes = std::max<std::uint64_t>(64 * kMiB, (4 * cache + kUnit - 1) / kUnit * kUnit);
  // Zero memory_bytes means no cap is applied, rather than a cap of zero.
  if (topology.memory_bytes > 0)
    bytes = std::min(bytes, topology.memory_bytes / 12 / kUnit * kUnit);
  // Below 24 MiB of memory the cap rounds down to 0, so one unit is the least that is returned.
  return std::max(bytes, kUnit);
}

// The plan is reset first and filled along the way, so after a usage_error it may be half filled
// and only the error text counts.
PlanStatus make_plan(const Options& options, const topology::Topology& topology, Plan& plan,
                     std::string& error) {
  plan = Plan{};
  const std::size_t cores = topology.cores.size();
  const std::size_t pus = topology.pu_count();
  const unsigned threads = options.threads.value_or(static_cast<unsigned>(cores));
  if (options.bind == Bind::core && threads > cores) {
    error = "--threads " + std::to_string(threads) + ": only " + std::to_string(cores) +
            (cores == 1 ? " core is" : " cores are") +
            " allowed here (--bind pu uses every hardware thread, --bind none any number)";
    return PlanStatus::usage_error;
  }
  if (options.bind == Bind::pu && threads > pus) {
    error = "--threads " + std::to_string(threads) + ": only " + std::to_string(pus) +
            (pus == 1 ? " processing unit is" : " processing units are") + " allowed here";
    return PlanStatus::usage_error;
  }
  plan.size_bytes = options.size.value_or(default_array_bytes(topology));
  plan.config.elements = plan.size_bytes / sizeof(double);
  // A size of 100 bytes becomes 12 doubles, so later checks and the report see 96 bytes.
  plan.size_bytes = plan.config.elements * sizeof(double);  // whole doubles, as measured
  const std::string label = options.size_label.empty()
                                ? "--size " + report::format_bytes(plan.size_bytes)
                                : options.size_label;
  // Eight doubles are 64 bytes, so 4 threads need at least 32 elements, or 256 bytes.
  if (plan.config.elements < 8u * threads) {
    error = label + ": too small for " + std::to_string(threads) +
            (threads == 1 ? " thread" : " threads") + " (at least 64 bytes per thread)";
    return PlanStatus::usage_error;
  }
  // The division comes first so that 3 * size_bytes cannot wrap and slip under the limit. Zero
  // memory_bytes skips the check.
  if (topology.memory_bytes > 0 &&
      (plan.size_bytes > std::numeric_limits<std::uint64_t>::max() / 3 ||
       3 * plan.size_bytes > topology.memory_bytes)) {
    error = label + ": three arrays do not fit in the " +
            report::format_bytes(topology.memory_bytes) + " of memory" +
            (topology.source.empty() ? "" : " that " + topology.source + " gives");
    return PlanStatus::usage_error;
  }
  // The workers' arrays stay in the caches they reach, not in the machine's whole last level.
  const std::uint64_t llc = topology.last_level_cache_reach(threads);
  bool streaming = options.stores == StoresChoice::streaming;
  if (options.stores == StoresChoice::automatic) {
    // A total too large for 64 bits counts as beyond the caches. With a reach of 32 MiB, arrays of
    // 11 MiB (33 in all) stream and arrays of 10 MiB (30 in all) do not.
    streaming = plan.size_bytes > std::numeric_limits<std::uint64_t>::max() / 3 ||
                3 * plan.size_bytes > llc;
  }
  plan.config.implementation =
      &kernels::fastest_kernels(streaming ? kernels::Stores::streaming : kernels::Stores::cached);
  plan.config.worker_pus = placement(topology, options.bind, threads);
  plan.config.kernels = options.kernels;
  plan.config.min_time_s = options.min_time_s;
  plan.config.repetitions = options.repetitions;
  plan.config.max_time_s = options.max_time_s;
  plan.config.timing = options.timing;
  return PlanStatus::ok;
}

// Rounds each array up by itself before tripling: 3 MiB takes two units, so three arrays take 12
// MiB. The remainder test rounds up without an addition that could wrap, and a total beyond 64
// bits becomes the largest value.
std::uint64_t arrays_footprint(std::uint64_t size_bytes) {
  constexpr std::uint64_t kUnit = 2 * kMiB;
  const std::uint64_t each = size_bytes / kUnit + (size_bytes % kUnit != 0);
  return each > std::numeric_limits<std::uint64_t>::max() / (3 * kUnit)
             ? std::numeric_limits<std::uint64_t>::max()
             : 3 * each * kUnit;
}

std::string memory_problem(const std::string& label, std::uint64_t size_bytes, std::size_t threads,
                           const topology::MemoryLimits& limits) {
  return memory_problem(label, "three arrays", arrays_footprint(size_bytes), threads, limits);
}

// Tests memory first and address space second, and words the message around the first that falls
// short. With 12 MiB of arrays and 4 workers, memory must hold 20 MiB and the address space 52
// MiB.
std::string memory_problem(const std::string& label, const std::string& what, std::uint64_t arrays,
                           std::size_t threads, const topology::MemoryLimits& limits) {
  // Beside the arrays, what the program has yet to touch, and in its address space (whose
  // figure already counts what is mapped) each worker's stack as well.
  constexpr std::uint64_t kPerWorker = 8 * kMiB;
  constexpr std::uint64_t kProgram = 8 * kMiB;
  // Such a figure is used as it is, because adding the program's or the workers' share might wrap
  // it to a small one.
  const bool huge = arrays > std::numeric_limits<std::uint64_t>::max() / 2;
  topology::MemoryLimits memory = limits;
  // Dropping the address-space limit from this copy keeps the two checks apart, since they compare
  // against different needs.
  memory.address_space_limit.reset();
  topology::MemoryLimits address_space;
  address_space.address_space_limit = limits.address_space_limit;
  address_space.address_space_used = limits.address_space_used;
  std::optional<std::uint64_t> room = memory.allocatable();
  std::uint64_t needed = huge ? arrays : arrays + kProgram;
  // From here an empty room means that memory raised no objection, which is what lets the
  // address-space check run.
  if (room && needed <= *room) room.reset();
  if (!room) {
    room = address_space.allocatable();
    // needed already holds the program's share. Capping the worker count keeps the product far
    // from overflow.
    needed = huge ? arrays : needed + kPerWorker * std::min<std::uint64_t>(threads, 1u << 20);
  }
  if (!room || needed <= *room) return "";
  std::string figures;
  const auto figure = [&figures](const std::string& text) {
    figures += (figures.empty() ? "" : ", ") + text;
  };
  if (limits.available) figure("MemAvailable " + report::format_bytes(*limits.available));
  if (limits.cgroup_limit) {
    figure("cgroup limit " + report::format_bytes(*limits.cgroup_limit) + " with " +
           report::format_bytes(limits.cgroup_usage.value_or(0)) + " in use");
  }
  if (limits.address_space_limit) {
    figure("address-space limit " + report::format_bytes(*limits.address_space_limit) + " with " +
           report::format_bytes(limits.address_space_used) + " in use");
  }
  // Two figures that print alike are told apart in MiB.
  std::string need_text = report::format_bytes(needed);
  std::string room_text = report::format_bytes(*room);
  // Need is rounded up and room down. As need is the larger, the two texts must then differ: 100.5
  // and 100.2 MiB print as 101 and 100.
  if (need_text == room_text) {
    need_text = std::to_string((needed + kMiB - 1) / kMiB) + " MiB";
    room_text = std::to_string(*room / kMiB) + " MiB";
  }
  return label + ": " + what + " and " + std::to_string(threads) +
         (threads == 1 ? " worker need " : " workers need ") + need_text + ", but only " +
         room_text + " can be had (" + figures + "); give --no-memory-check to try anyway";
}

void describe_plan(const Options& options, const Plan& plan, report::Run& run) {
  run.bind = bind_name(options.bind);
  run.size_bytes = plan.size_bytes;
  run.elements = plan.config.elements;
  run.repetitions = plan.config.repetitions;
  run.min_time_s = plan.config.min_time_s;
  run.resolutions_per_sample = plan.config.resolutions_per_sample;
  // Reports the bound computed from the plan's time, repetitions and maximum, not the max_time_s
  // option itself.
  run.max_time_s = engine::sampling_bound_s(
      {plan.config.min_time_s, plan.config.repetitions, plan.config.max_time_s, 0.0, {}});
  run.timing = engine::timing_name(plan.config.timing);
  run.kernel_set = report::kernel_set_of(plan.config.implementation);
}

}  // namespace memband::cli
