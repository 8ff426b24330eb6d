// Topologies made up by hand for the memband tests.
#pragma once

#include "topology/topology.hpp"

namespace memband::testing {

// `nodes` NUMA nodes of `cores_per_node` cores with `pus_per_core` PUs each, numbered as
// Linux numbers hardware threads (second threads after all first ones); one L3 per node.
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
  return topo;
}

}  // namespace memband::testing
