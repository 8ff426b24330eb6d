// The plan of a run and of a job's rank: the workers' placement, the default size, the
// stores, and the memory the arrays need.
#include <algorithm>
#include <limits>

#include "measure/internal/document.hpp"
#include "measure/measure.hpp"

namespace memband::measure {

namespace {

// Turns the command's options and a machine topology into a Plan, and reports what cannot run as a
// status with a message. make_run_plan starts from an empty plan, rejects placements, thread
// counts and sizes that do not fit, then places the workers and picks the stores. resize_plan and
// make_job_plan work on a plan already filled: they change its size, or the share of the machine
// it gets, and pick the stores again. The memory_problem overloads compare the arrays' footprint
// with the limits in force.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// --stores as the plan asks: auto from each kernel's footprint (the arrays it touches, of
// every process sharing the machine) against the caches its workers reach, as measured
// where known; a kernel that stores nothing takes the set of the three arrays.
void choose_stores(Plan& plan, std::optional<std::uint64_t> measured) {
  // Hands out the address of a kernel set, so that two choices can be compared by pointer further
  // down.
  const auto code = [](bool streaming) {
    return &kernels::fastest_kernels(streaming ? kernels::Stores::streaming
                                               : kernels::Stores::cached);
  };
  engine::Config& config = plan.config;
  // Emptied first because a plan can pass through here again with another size; a list left from
  // the earlier size would otherwise survive the early return and the case where no kernel
  // differs.
  config.kernel_code.clear();
  if (plan.stores != StoresChoice::automatic) {
    config.implementation = code(plan.stores == StoresChoice::streaming);
    return;
  }
  const sizing::CacheReach caches{plan.cache_reach, measured};
  // What the caches see is the arrays of all sharing processes: 64 MiB arrays in 4 processes are
  // weighed as 256 MiB.
  const std::uint64_t bytes = sizing::saturated_product(plan.size_bytes, plan.sharing);
  config.implementation = code(sizing::choose_stores(bytes, 3, caches).streaming);
  std::vector<const kernels::Kernels*> each;
  bool differ = false;
  // One entry is pushed per kernel, also where it equals the common choice, so that the list stays
  // parallel to config.kernels.
  for (const engine::Kernel kernel : config.kernels) {
    const kernels::Kernels* own =
        kernel.spec().writes == 0
            ? config.implementation
            : code(sizing::choose_stores(bytes, engine::arrays_touched(kernel), caches).streaming);
    differ = differ || own != config.implementation;
    each.push_back(own);
  }
  // An empty kernel_code means that config.implementation suits every kernel of the plan.
  if (differ) config.kernel_code = std::move(each);
}

}  // namespace

// A twelfth of the memory per array, so that three arrays take at most a quarter, split between
// the sharing processes and rounded down to 2 MiB: 96 GiB shared by 4 gives 2 GiB. The result is
// at least 2 MiB, and a sharing of 0 counts as 1.
std::uint64_t largest_array_bytes(const topology::Topology& topology, std::uint64_t sharing) {
  constexpr std::uint64_t kUnit = 2 * kMiB;
  // Zero memory means the amount is unknown; the cap is then the largest multiple of 2 MiB that 64
  // bits hold.
  if (topology.memory_bytes == 0) return std::numeric_limits<std::uint64_t>::max() / kUnit * kUnit;
  return std::max(topology.memory_bytes / 12 / std::max<std::uint64_t>(sharing, 1) / kUnit * kUnit,
                  kUnit);
}

// Rounds down to whole doubles, so 1001 bytes become 125 elements and 1000 bytes. The label is
// rewritten to match, while sharing, cache_reach and the worker placement are kept from the plan
// as it was made.
void resize_plan(Plan& plan, std::uint64_t bytes, const sizing::Growth* growth) {
  plan.config.elements = bytes / sizeof(double);
  plan.size_bytes = plan.config.elements * sizeof(double);
  plan.size_label = "--size " + report::format_bytes(plan.size_bytes);
  choose_stores(plan, growth != nullptr ? measured_cache_bytes(*growth) : std::nullopt);
}

// Finds the largest probed size below the chosen one that still ran faster by more than
// kSettledChange. If 32 MiB gave 60, 64 MiB 40 and the chosen 256 MiB 20, the answer is 64 MiB,
// provided 40 clears that margin. The result is empty when no smaller point was faster or the
// chosen size is not among the points.
std::optional<std::uint64_t> measured_cache_bytes(const sizing::Growth& growth) {
  std::optional<std::uint64_t> held;
  const sizing::ProbePoint* chosen = nullptr;
  for (const sizing::ProbePoint& point : growth.points) {
    if (point.bytes == growth.chosen_bytes) chosen = &point;
  }
  if (chosen == nullptr) return held;
  for (const sizing::ProbePoint& point : growth.points) {
    if (point.bytes < chosen->bytes && point.gbps > chosen->gbps * (1.0 + sizing::kSettledChange)) {
      held = std::max(held.value_or(0), point.bytes);
    }
  }
  return held;
}

// Gives one list of PUs per worker. Callers must keep threads within the cores for Bind::core,
// which indexes order by worker, and within the PUs for Bind::pu, whose rounds end only once every
// worker has one; make_run_plan checks both.
std::vector<std::vector<unsigned>> placement(const topology::Topology& topology, Bind bind,
                                             unsigned threads) {
  std::vector<std::vector<unsigned>> pus;
  const std::vector<std::size_t> order = topology::spread_core_order(topology);
  // Empty lists stand for unbound workers; placed_workers may still fill them with a node's PUs.
  if (bind == Bind::none) return std::vector<std::vector<unsigned>>(threads);
  if (bind == Bind::core) {
    for (std::size_t i = 0; i < threads; ++i) pus.push_back(topology.cores[order[i]].pus);
    return pus;
  }
  // One PU a worker: the first PU of every core, then the second of every core, ...
  for (std::size_t round = 0; pus.size() < threads; ++round) {
    for (std::size_t core : order) {
      const auto& core_pus = topology.cores[core].pus;
      // Cores with fewer PUs drop out of later rounds, and the second test stops in the middle of
      // a round. Cores {0,4} and {1,5}, taken in that order, give three workers 0, 1 and 4.
      if (round < core_pus.size() && pus.size() < threads) pus.push_back({core_pus[round]});
    }
  }
  return pus;
}

// Returns the first problem found, the CPU node before the memory node, or an empty string.
// make_run_plan calls it before narrowing the topology to those nodes.
std::string placement_problem(const Options& options, const topology::Topology& topology) {
  if (options.cpu_node) {
    if (const std::string problem = topology::cpu_node_problem(topology, *options.cpu_node);
        !problem.empty()) {
      return "--cpu-node " + std::to_string(*options.cpu_node) + ": " + problem;
    }
  }
  if (const std::string problem = topology::memory_placement_problem(topology, options.memory);
      !problem.empty()) {
    return "--memory-node " + topology::memory_placement_text(options.memory) + ": " + problem;
  }
  return "";
}

// Narrows the cores to the chosen CPU node and the memory figure to the chosen memory node, so
// that later limits are those the workers really meet.
topology::Topology workers_topology(const Options& options, const topology::Topology& topology) {
  topology::Topology workers =
      options.cpu_node ? topology::cpu_node_topology(topology, *options.cpu_node) : topology;
  if (options.memory.policy == topology::MemoryPolicy::node) {
    // Looked up in the full topology, since the memory node may differ from the CPU node that
    // workers was cut down to.
    if (const topology::NumaNode* node = topology.node(options.memory.node)) {
      workers.memory_bytes = node->memory_bytes;
    }
  }
  return workers;
}

std::vector<std::vector<unsigned>> placed_workers(const Options& options,
                                                  const topology::Topology& topology,
                                                  unsigned threads) {
  const topology::Topology workers = workers_topology(options, topology);
  std::vector<std::vector<unsigned>> pus = placement(workers, options.bind, threads);
  // Unbound workers on a chosen node get all of its PUs instead of an empty list, which keeps them
  // on the node without tying them to a core.
  if (options.cpu_node && options.bind == Bind::none) {
    const topology::NumaNode* node = topology.node(*options.cpu_node);
    for (std::vector<unsigned>& worker : pus) worker = node != nullptr ? node->pus : worker;
  }
  return pus;
}

// The cache rule has a floor of 64 MiB: a 16.25 MiB cache asks for 65 MiB, which rounds up to 66
// MiB.
std::uint64_t default_array_bytes(const topology::Topology& topology) {
  constexpr std::uint64_t kUnit = 2 * kMiB;
  // 4 x the cache, rounded up to whole 2 MiB, so that the size is never below the rule.
  const std::uint64_t cache = topology.last_level_cache_bytes();
  std::uint64_t bytes = std::max<std::uint64_t>(64 * kMiB, (4 * cache + kUnit - 1) / kUnit * kUnit);
  // The memory cap wins over the cache rule: 1 GiB of memory allows 84 MiB per array, whatever the
  // cache asks for.
  if (topology.memory_bytes > 0)
    bytes = std::min(bytes, topology.memory_bytes / 12 / kUnit * kUnit);
  // Below 24 MiB of memory the cap rounds down to zero, so one unit is the least returned.
  return std::max(bytes, kUnit);
}

// On usage_error the message is in error and the plan is only partly filled; on ok error is empty.
// The checks run before placed_workers, which relies on them.
PlanStatus make_run_plan(const Options& options, const topology::Topology& topology, Plan& plan,
                         std::string& error) {
  plan = Plan{};
  plan.bind = options.bind;
  plan.placement = internal::placement_of(options);
  error = placement_problem(options, topology);
  if (!error.empty()) return PlanStatus::usage_error;
  // The workers' cores and caches, and the memory the arrays may take.
  const topology::Topology workers = workers_topology(options, topology);
  const std::size_t cores = workers.cores.size();
  const std::size_t pus = workers.pu_count();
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
  plan.size_bytes = options.size.value_or(default_array_bytes(workers));
  plan.config.elements = plan.size_bytes / sizeof(double);
  plan.size_bytes = plan.config.elements * sizeof(double);  // whole doubles, as measured
  plan.size_label = options.size_label.empty() ? "--size " + report::format_bytes(plan.size_bytes)
                                               : options.size_label;
  const std::string& label = plan.size_label;
  // Eight doubles are 64 bytes, so 4 threads need at least 32 elements, or 256 bytes per array.
  if (plan.config.elements < 8u * threads) {
    error = label + ": too small for " + std::to_string(threads) +
            (threads == 1 ? " thread" : " threads") + " (at least 64 bytes per thread)";
    return PlanStatus::usage_error;
  }
  // The division comes first so that 3 * size_bytes cannot wrap and seem to fit. Unknown memory,
  // given as 0, skips the check.
  if (workers.memory_bytes > 0 &&
      (plan.size_bytes > std::numeric_limits<std::uint64_t>::max() / 3 ||
       3 * plan.size_bytes > workers.memory_bytes)) {
    const bool one_node = options.memory.policy == topology::MemoryPolicy::node;
    error = label + ": three arrays do not fit in the " +
            report::format_bytes(workers.memory_bytes) + " of memory" +
            (one_node ? " of NUMA node " + std::to_string(options.memory.node) : "") +
            (topology.source.empty() ? "" : " that " + topology.source + " gives");
    return PlanStatus::usage_error;
  }
  // Takes the full topology, because placed_workers narrows it itself and looks up the node in it.
  plan.config.worker_pus = placed_workers(options, topology, threads);
  // Must follow the placement, since it is worked out from worker_pus.
  plan.config.memory = topology::plan_memory(topology, options.memory, plan.config.worker_pus);
  plan.config.kernels = options.kernels;
  plan.config.sampling = options.sampling;
  // The workers' arrays stay in the caches they reach, not in the machine's whole last level.
  plan.stores = options.stores;
  plan.cache_reach = workers.last_level_cache_reach(threads);
  // Reads size_bytes, stores, cache_reach and config.kernels, so it comes after all of them. No
  // probe has run yet; resize_plan repeats the choice with measured figures.
  choose_stores(plan, std::nullopt);
  plan.find_size = !options.size;
  plan.size_cap = largest_array_bytes(workers);
  if (options.size) {
    plan.config.residency = engine::quick_read_sampling(0.0);
    plan.config.residency->resolutions_per_sample = options.sampling.resolutions_per_sample;
  }
  plan.runs = options.runs;
  return PlanStatus::ok;
}

// Rounds each array up to 2 MiB pages' worth before tripling: 5 MiB takes 3 units, so the three
// need 18 MiB. Testing the remainder avoids an addition that could wrap, and a total too large for
// 64 bits becomes the maximum.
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

// Checks memory first, and the address space only if memory suffices or has no known limit. Three
// 64 MiB arrays and 4 workers need 200 MiB of memory but 232 MiB of address space. Returns an
// empty string when both fit.
std::string memory_problem(const std::string& label, const std::string& what, std::uint64_t arrays,
                           std::size_t threads, const topology::MemoryLimits& limits) {
  // Beside the arrays, what the program has yet to touch, and in its address space (whose
  // figure already counts what is mapped) each worker's stack as well.
  constexpr std::uint64_t kPerWorker = 8 * kMiB;
  constexpr std::uint64_t kProgram = 8 * kMiB;
  // For such sizes the small extras are left out, because adding them could wrap round to a small
  // need.
  const bool huge = arrays > std::numeric_limits<std::uint64_t>::max() / 2;
  // The limits are split in two, as each half is compared with a different need.
  topology::MemoryLimits memory = limits;
  memory.address_space_limit.reset();
  topology::MemoryLimits address_space;
  address_space.address_space_limit = limits.address_space_limit;
  address_space.address_space_used = limits.address_space_used;
  std::optional<std::uint64_t> room = memory.allocatable();
  std::uint64_t needed = huge ? arrays : arrays + kProgram;
  // Cleared when the arrays fit, so that a room still set below means memory has already failed
  // and its figures go into the message.
  if (room && needed <= *room) room.reset();
  if (!room) {
    room = address_space.allocatable();
    // The thread count is capped at 2^20, which holds the stacks' share to 8 TiB.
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
  if (need_text == room_text) {
    // Need is rounded up and room down to keep them apart: 100.5 against 100.2 MiB prints as 101
    // and 100.
    need_text = std::to_string((needed + kMiB - 1) / kMiB) + " MiB";
    room_text = std::to_string(*room / kMiB) + " MiB";
  }
  return label + ": " + what + " and " + std::to_string(threads) +
         (threads == 1 ? " worker need " : " workers need ") + need_text + ", but only " +
         room_text + " can be had (" + figures + "); give --no-memory-check to try anyway";
}

// Counts one worker per entry of worker_pus, so the plan must have its workers placed.
std::string memory_problem(const Plan& plan, const topology::MemoryLimits& limits) {
  return memory_problem(plan.size_label, plan.size_bytes, plan.config.worker_pus.size(), limits);
}

const char* bind_name(Bind bind) {
  switch (bind) {
    case Bind::core:
      return "core";
    case Bind::pu:
      return "pu";
    case Bind::none:
      return "none";
  }
  return "?";
}

// Expects a plan whose size, stores, kernels and workers are already set. node_array_bytes is one
// array summed over the machine's ranks: 256 MiB with 64 MiB in this rank gives a sharing of 4,
// and the size cap is divided by it.
PlanStatus make_job_plan(const Options& options, const topology::Topology& topology,
                         std::uint64_t node_array_bytes, const std::string& host, Plan& plan,
                         std::string& error) {
  // The ranks on this machine share its caches and memory: their arrays are weighed
  // together against the machine's last level.
  plan.sharing =
      plan.size_bytes == 0 ? 1 : std::max<std::uint64_t>(node_array_bytes / plan.size_bytes, 1);
  plan.cache_reach = topology.last_level_cache_bytes();
  plan.size_cap = largest_array_bytes(topology, plan.sharing);
  // Chosen anew because sharing and cache_reach have both changed since the plan was made.
  choose_stores(plan, std::nullopt);
  if (options.memory_check) {
    error = memory_problem("the ranks on " + host + " together (" +
                               report::format_bytes(node_array_bytes) + " per array)",
                           node_array_bytes, plan.config.worker_pus.size(),
                           topology::query_memory_limits());
    if (!error.empty()) return PlanStatus::usage_error;
  }
  return PlanStatus::ok;
}

}  // namespace memband::measure
