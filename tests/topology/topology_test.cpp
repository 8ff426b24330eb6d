// The topology of this machine, held against what Linux says of it in /sys.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology {
namespace {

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
