// Topologies made up by hand for the memband tests.
#pragma once

#include <algorithm>

#include "topology/topology.hpp"

namespace memband::testing {

// `nodes` NUMA nodes of `cores_per_node` cores with `pus_per_core` PUs each, numbered as
// Linux numbers hardware threads (second threads after all first ones); one L3 per node;
// the memory shared evenly among the nodes, 20 their distance to each other.
inline topology::Topology made_up_topology(unsigned nodes, unsigned cores_per_node,
                                           unsigned pus_per_core, std::uint64_t l3_bytes,
                                           std::uint64_t memory_bytes) {
  topology::Topology topo;
  topo.processor_model = "Made-up Processor";
  topo.memory_bytes = memory_bytes;
  topo.numa_nodes = nodes;
  const unsigned cores = nodes * cores_per_node;
  for (unsigned core = 0; core < cores; ++core) {
    topology::Core c;
    c.numa_node = core / cores_per_node;
    for (unsigned thread = 0; thread < pus_per_core; ++thread)
      c.pus.push_back(core + thread * cores);
    topo.cores.push_back(c);
  }
  topo.caches = {{"L1d", 32 << 10, cores}, {"L2", 512 << 10, cores}};
  if (l3_bytes > 0) topo.caches.push_back({"L3", l3_bytes, nodes});
  topo.allowed_cpus = "0-" + std::to_string(cores * pus_per_core - 1);
  for (unsigned node = 0; node < nodes; ++node) {
    topology::NumaNode n;
    n.os_index = node;
    n.memory_bytes = memory_bytes / nodes;
    for (unsigned core = node * cores_per_node; core < (node + 1) * cores_per_node; ++core) {
      n.cores.push_back(core);
      for (unsigned pu : topo.cores[core].pus) n.pus.push_back(pu);
    }
    std::sort(n.pus.begin(), n.pus.end());
    n.cache_instances = {cores_per_node, cores_per_node};
    if (l3_bytes > 0) n.cache_instances.push_back(1);
    topo.nodes.push_back(n);
  }
  if (nodes > 1) {
    topo.distances.assign(nodes, std::vector<std::uint64_t>(nodes, 20));
    for (unsigned node = 0; node < nodes; ++node) topo.distances[node][node] = 10;
  }
  return topo;
}

}  // namespace memband::testing
