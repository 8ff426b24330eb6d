// The topology read from made-up machines that hwloc builds from a description, and this
// machine's, held against what Linux says of it in /sys.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology {
namespace {

TEST(Topology, NodesCoresPusAndCachesOfMadeUpMachines) {
  const struct {
    const char* synthetic;
    unsigned numa_nodes;
    std::size_t cores, pus;
    std::vector<std::string> caches;
    std::vector<unsigned> first_core_of_each_node;  // in spread order, one from each node
  } cases[] = {
      {"package:1 numa:1 l3:1 l2:4 l1d:1 core:1 pu:1", 1, 4, 4, {"L1d", "L2", "L3"}, {0}},
      {"package:2 numa:1 l3:1 core:2 pu:2", 2, 4, 8, {"L3"}, {0, 2}},
      {"package:1 numa:4 core:2 pu:1", 4, 8, 8, {}, {0, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    Topology topology;
    std::string error;
    ASSERT_EQ(query_topology(topology, error, c.synthetic), QueryStatus::ok)
        << c.synthetic << ": " << error;
    EXPECT_EQ(topology.numa_nodes, c.numa_nodes) << c.synthetic;
    EXPECT_EQ(topology.cores.size(), c.cores) << c.synthetic;
    EXPECT_EQ(topology.pu_count(), c.pus) << c.synthetic;
    std::vector<std::string> names;
    for (const Cache& cache : topology.caches) names.push_back(cache.name);
    EXPECT_EQ(names, c.caches) << c.synthetic;
    const std::vector<std::size_t> order = spread_core_order(topology);
    for (std::size_t n = 0; n < c.first_core_of_each_node.size(); ++n) {
      EXPECT_EQ(order.at(n), c.first_core_of_each_node[n]) << c.synthetic << ", node " << n;
      EXPECT_EQ(topology.cores.at(order[n]).numa_node, n) << c.synthetic;
    }
  }
  Topology topology;
  std::string error;
  EXPECT_EQ(query_topology(topology, error, "no such machine"), QueryStatus::failed);
  EXPECT_FALSE(error.empty());
}

TEST(MembandTopology, TheFirstCachesLineSizeIsTheOneLinuxGives) {
  // Where Linux does not say (another system, a machine without cache information), there is
  // nothing to hold the topology against.
  std::ifstream line_file("/sys/devices/system/cpu/cpu0/cache/index0/coherency_line_size");
  unsigned line = 0;
  if (!(line_file >> line) || line == 0) GTEST_SKIP() << "no line size in /sys";
  Topology topology;
  std::string error;
  ASSERT_EQ(query_topology(topology, error), QueryStatus::ok) << error;
  ASSERT_FALSE(topology.caches.empty());
  EXPECT_EQ(topology.caches.front().line_bytes, line) << topology.caches.front().name;
  EXPECT_EQ(topology.cache_line_bytes(), line);
}

}  // namespace
}  // namespace memband::topology
