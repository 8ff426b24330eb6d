// The NUMA nodes of made-up machines (hwloc's synthetic descriptions and an XML file with the
// firmware's distances), and this machine's, held against what Linux lists in /sys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

Topology load(const std::string& machine) {
  Topology topology;
  std::string error;
  EXPECT_EQ(query_topology(topology, error, machine), QueryStatus::ok) << machine << ": " << error;
  return topology;
}

// Two packages of two cores of two processing units, each package with its own node (1 GiB,
// 2 GiB), and a node of memory alone (512 MiB, node 2) beside them; the firmware's distances
// are not symmetric, so that a row read as a column shows.
const std::string kThreeNodes = MEMBAND_TOPOLOGY_TEST_DATA "/three_nodes.xml";

TEST(NumaNodes, OfMadeUpMachinesWithTheirCoresMemoryAndCaches) {
  struct Node {
    unsigned os_index;
    std::uint64_t memory_bytes;
    std::vector<unsigned> pus;
    std::vector<std::size_t> cores;
    std::vector<unsigned> cache_instances;
  };
  const struct {
    std::string machine;
    std::vector<Node> nodes;
  } cases[] = {
      {"package:1 numa:1 l2:2 core:1 pu:2", {{0, kGiB, {0, 1, 2, 3}, {0, 1}, {2}}}},
      {"package:2 numa:1 l3:1 l2:2 core:1 pu:1",
       {{0, kGiB, {0, 1}, {0, 1}, {2, 1}}, {1, kGiB, {2, 3}, {2, 3}, {2, 1}}}},
      {"package:1 numa:4 core:2 pu:1",
       {{0, kGiB, {0, 1}, {0, 1}, {}},
        {1, kGiB, {2, 3}, {2, 3}, {}},
        {2, kGiB, {4, 5}, {4, 5}, {}},
        {3, kGiB, {6, 7}, {6, 7}, {}}}},
      // Each package has a node with memory and one without; both are its cores' own.
      {"pack:2 [numa(memory=1GiB)] [numa] core:2 pu:1",
       {{0, kGiB, {0, 1}, {0, 1}, {}},
        {1, 0, {0, 1}, {0, 1}, {}},
        {2, kGiB, {2, 3}, {2, 3}, {}},
        {3, 0, {2, 3}, {2, 3}, {}}}},
      // Node 2 is memory alone: the packages' cores are nearer their own nodes.
      {kThreeNodes,
       {{0, kGiB, {0, 1, 2, 3}, {0, 1}, {}},
        {1, 2 * kGiB, {4, 5, 6, 7}, {2, 3}, {}},
        {2, kGiB / 2, {}, {}, {}}}},
  };
  for (const auto& c : cases) {
    const Topology topology = load(c.machine);
    ASSERT_EQ(topology.nodes.size(), c.nodes.size()) << c.machine;
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
      const NumaNode& node = topology.nodes[i];
      const Node& want = c.nodes[i];
      const std::string where = c.machine + ", node " + std::to_string(want.os_index);
      EXPECT_EQ(node.os_index, want.os_index) << where;
      EXPECT_EQ(node.memory_bytes, want.memory_bytes) << where;
      EXPECT_EQ(node.pus, want.pus) << where;
      EXPECT_EQ(node.cores, want.cores) << where;
      EXPECT_EQ(node.cache_instances, want.cache_instances) << where;
      ASSERT_EQ(topology.node(want.os_index), &node) << where;
    }
    EXPECT_EQ(topology.node(99), nullptr) << c.machine;
  }
}

TEST(NumaNodes, DistancesAreTheFirmwaresTableByNodeAndNoneWithoutOne) {
  const Topology three = load(kThreeNodes);
  const std::vector<std::vector<std::uint64_t>> table = {{10, 21, 30}, {20, 10, 31}, {28, 29, 10}};
  EXPECT_EQ(three.distances, table);
  // A synthetic machine has no firmware, and hwloc gives no table for one node.
  EXPECT_TRUE(load("package:2 numa:1 core:2 pu:1").distances.empty());
  EXPECT_TRUE(load("package:1 numa:1 core:2 pu:1").distances.empty());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// "0-2,5" as the numbers it lists.
std::vector<unsigned> cpu_list(const std::string& text) {
  std::vector<unsigned> pus;
  std::istringstream in(text);
  std::string range;
  while (std::getline(in, range, ',')) {
    if (range.empty() || range == "\n") continue;
    const std::size_t dash = range.find('-');
    const unsigned first = static_cast<unsigned>(std::stoul(range.substr(0, dash)));
    const unsigned last = dash == std::string::npos
                              ? first
                              : static_cast<unsigned>(std::stoul(range.substr(dash + 1)));
    for (unsigned pu = first; pu <= last; ++pu) pus.push_back(pu);
  }
  return pus;
}

TEST(MembandNumaNodes, ThisMachinesAreTheOnesLinuxLists) {
  const std::filesystem::path root = "/sys/devices/system/node";
  if (!std::filesystem::exists(root / "node0")) GTEST_SKIP() << "no NUMA nodes in /sys";
  const Topology topology = load("");
  ASSERT_FALSE(topology.nodes.empty());
  std::vector<unsigned> allowed;
  for (const Core& core : topology.cores)
    allowed.insert(allowed.end(), core.pus.begin(), core.pus.end());
  std::sort(allowed.begin(), allowed.end());
  for (std::size_t i = 0; i < topology.nodes.size(); ++i) {
    const NumaNode& node = topology.nodes[i];
    const std::filesystem::path dir = root / ("node" + std::to_string(node.os_index));
    ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
    // Its processing units are the allowed ones of those Linux gives it.
    std::vector<unsigned> own;
    for (unsigned pu : cpu_list(read_file(dir / "cpulist"))) {
      if (std::binary_search(allowed.begin(), allowed.end(), pu)) own.push_back(pu);
    }
    EXPECT_EQ(node.pus, own) << dir;
    // Its memory is MemTotal of its meminfo ("Node 0 MemTotal:  24678064 kB").
    std::istringstream meminfo(read_file(dir / "meminfo"));
    std::string word, node_word, total;
    std::uint64_t kib = 0;
    meminfo >> word >> node_word >> total >> kib;
    ASSERT_EQ(total, "MemTotal:") << dir;
    EXPECT_EQ(node.memory_bytes, kib * 1024) << dir;
    if (topology.distances.empty()) continue;
    std::istringstream row(read_file(dir / "distance"));
    std::vector<std::uint64_t> linux_row;
    for (std::uint64_t d = 0; row >> d;) linux_row.push_back(d);
    for (std::size_t j = 0; j < topology.nodes.size(); ++j) {
      ASSERT_LT(topology.nodes[j].os_index, linux_row.size()) << dir;
      EXPECT_EQ(topology.distances[i][j], linux_row[topology.nodes[j].os_index])
          << dir << " to node " << topology.nodes[j].os_index;
    }
  }
  std::size_t linux_nodes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("node") && name.size() > 4 &&
        std::isdigit(static_cast<unsigned char>(name[4])))
      ++linux_nodes;
  }
  // A cgroup may keep some nodes from this process, never add one.
  EXPECT_LE(topology.nodes.size(), linux_nodes);
  std::cout << "this machine: " << topology.nodes.size() << " of " << linux_nodes
            << " NUMA nodes usable, " << (topology.distances.empty() ? "no" : "a")
            << " distance table\n";
}

}  // namespace
}  // namespace memband::topology
