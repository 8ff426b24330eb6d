// What the placement layers make of the machine it runs on, as JSON on standard output: the
// NUMA nodes with their processing units, memory and distances, the usage errors for a node
// that is not there, and small bandwidth runs (one per CPU node and memory node, one on every
// core with local memory, one on the first node's cores interleaved), each with its workers'
// processing units, its binding, its validation and where its sampled pages were.
// The emulated two-node machine's test runs it there; on one node it shows how all of this
// degrades. Exit status 0 when every run ran, 1 otherwise, 2 when the topology is unreadable.
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "kernels/kernels.hpp"
#include "topology/topology.hpp"

namespace {

using memband::engine::RunStatus;
using memband::topology::MemoryPlacement;
using memband::topology::MemoryPolicy;
using memband::topology::Topology;
using nlohmann::json;

// Each worker's share of each array, so that local placement is checked in whole huge pages.
constexpr std::uint64_t kElementsPerWorker = std::uint64_t{1} << 19;  // 4 MiB

json nodes_json(const Topology& topology) {
  json nodes = json::array();
  for (const memband::topology::NumaNode& node : topology.nodes) {
    nodes.push_back({{"node", node.os_index},
                     {"memory_bytes", node.memory_bytes},
                     {"pus", node.pus},
                     {"cores", node.cores.size()}});
  }
  return nodes;
}

json pages_json(const memband::topology::PlacementCheck& check) {
  json arrays = json::array();
  for (const memband::topology::ArrayPages& pages : check.arrays) {
    json on_node = json::object();
    for (const auto& [node, count] : pages.on_node) on_node[std::to_string(node)] = count;
    arrays.push_back({{"array", pages.array},
                      {"intended", pages.intended},
                      {"sampled", pages.sampled},
                      {"on_intended", pages.on_intended},
                      {"share", pages.share()},
                      {"on_node", on_node},
                      {"not_present", pages.not_present},
                      {"failed", pages.failed},
                      {"unanswered", pages.unanswered}});
  }
  return arrays;
}

// One run of copy and read by one worker per core of node `cpu_node` (every allowed core
// when none), the memory placed as `memory` says.
json measured(const Topology& topology, std::optional<unsigned> cpu_node,
              const MemoryPlacement& memory, bool& ran) {
  const Topology workers =
      cpu_node ? memband::topology::cpu_node_topology(topology, *cpu_node) : topology;
  memband::engine::Config config;
  for (std::size_t core : memband::topology::spread_core_order(workers)) {
    config.worker_pus.push_back(workers.cores[core].pus);
  }
  config.elements = kElementsPerWorker * config.worker_pus.size();
  config.memory = memband::topology::plan_memory(topology, memory, config.worker_pus);
  config.implementation = &memband::kernels::fastest_kernels(memband::kernels::Stores::cached);
  config.kernels = {memband::engine::kernel_named("copy"), memband::engine::kernel_named("read")};
  config.sampling.min_time_s = 0.0;
  config.sampling.repetitions = 2;
  memband::engine::SteadyClock clock;
  memband::engine::SampleHook hook;
  memband::engine::Progress progress;
  memband::engine::Result result;
  std::string error;
  const RunStatus status = memband::engine::run(config, clock, hook, progress, result, error);
  ran = ran && status == RunStatus::ok;
  return {{"cpu_node", cpu_node ? json(*cpu_node) : json(nullptr)},
          {"memory", memband::topology::memory_placement_text(memory)},
          {"worker_pus", config.worker_pus},
          {"bound_nodes", config.memory.bound_nodes},
          {"ran", status == RunStatus::ok},
          {"error", error},
          {"validated", result.validated && !result.mismatch},
          {"binding", memband::topology::bind_status_name(result.placement.binding)},
          {"not_checked", result.placement.not_checked},
          {"arrays", pages_json(result.placement)},
          {"warnings", memband::topology::placement_warnings(result.placement)}};
}

}  // namespace

int main() {
  Topology topology;
  std::string error;
  if (memband::topology::query_topology(topology, error) != memband::topology::QueryStatus::ok) {
    std::cerr << "placement probe: " << error << "\n";
    return 2;
  }
  unsigned absent = 0;
  for (const memband::topology::NumaNode& node : topology.nodes) {
    absent = std::max(absent, node.os_index + 1);
  }
  json out = {{"nodes", nodes_json(topology)},
              {"distances", topology.distances},
              {"usage_errors",
               {{"cpu_node", memband::topology::cpu_node_problem(topology, absent)},
                {"memory_node", memband::topology::memory_placement_problem(
                                    topology, {MemoryPolicy::node, absent})}}}};
  bool ran = true;
  json runs = json::array();
  for (unsigned cpu : memband::topology::nodes_with_cores(topology)) {
    for (unsigned memory : memband::topology::nodes_with_memory(topology)) {
      runs.push_back(measured(topology, cpu, {MemoryPolicy::node, memory}, ran));
    }
  }
  runs.push_back(measured(topology, std::nullopt, {MemoryPolicy::local, 0}, ran));
  // Interleaved from the first node's cores, whose first touch would keep the pages there.
  runs.push_back(measured(topology, memband::topology::nodes_with_cores(topology).front(),
                          {MemoryPolicy::interleave, 0}, ran));
  out["runs"] = runs;
  std::cout << out.dump() << "\n";
  return std::cout.flush() && ran ? 0 : 1;
}
