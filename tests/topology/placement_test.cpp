// The placement plans of made-up machines as a table: which processing units each worker
// runs on, which nodes the arrays are bound to and where each worker's share should be, and
// the usage errors; then the binding itself on this machine.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology {
namespace {

using Lists = std::vector<std::vector<unsigned>>;

// The macro has to be a string literal, since it is joined to the file name at compile time.
const std::string kThreeNodes = MEMBAND_TOPOLOGY_TEST_DATA "/three_nodes.xml";
// Two cores of two processing units each: 0 and 1 on the first, 2 and 3 on the second.
const char* const kOneNode = "package:1 numa:1 core:2 pu:2";
// Units 0 and 1 belong to node 0, units 2 and 3 to node 1.
const char* const kTwoNodes = "package:2 numa:1 core:2 pu:1";
// Two cores to a node with one unit each, so node n has units 2n and 2n + 1; node 3 has 6 and 7.
const char* const kFourNodes = "package:1 numa:4 core:2 pu:1";
// Each package has two nodes beside its two cores, the first with memory and the second without.
// Nodes 0 and 2 therefore have memory, 1 and 3 have none.
const char* const kMemoryless = "pack:2 [numa(memory=1GiB)] [numa] core:2 pu:1";

// One worker per core the workers may take, in the order added threads take them.
Lists one_worker_per_core(const Topology& topology) {
  Lists pus;
  // Spread order alternates between nodes: on the machine with two nodes it gives cores 0, 2, 1,
  // 3, so the second worker already runs on the other node.
  for (std::size_t core : spread_core_order(topology)) pus.push_back(topology.cores[core].pus);
  return pus;
}

// A row goes through the steps in turn: read the machine, parse the memory text, look for a usage
// error, cut the machine down to the CPU node, place the workers, plan the memory. Rows with an
// error leave the lists empty, because they stop before any plan is made.
TEST(PlacementPlan, WorkersPusBoundNodesAndEachSharesNodesOrTheUsageError) {
  const struct {
    std::string machine;
    std::optional<unsigned> cpu_node;
    const char* memory;  // as --memory-node takes it
    Lists pus;           // of each worker
    std::vector<unsigned> bound;
    Lists nodes;        // where each worker's share should be
    const char* error;  // the usage error; nullptr for none
  } cases[] = {
      {kOneNode, {}, "local", {{0, 1}, {2, 3}}, {}, {{0}, {0}}, nullptr},
      {kOneNode, {}, "0", {{0, 1}, {2, 3}}, {0}, {{0}, {0}}, nullptr},
      {kOneNode, 0, "interleave", {{0, 1}, {2, 3}}, {0}, {{0}, {0}}, nullptr},
      {kOneNode, {}, "1", {}, {}, {}, "there is no NUMA node 1 (NUMA nodes here: 0)"},
      {kOneNode, 1, "local", {}, {}, {}, "there is no NUMA node 1 (NUMA nodes here: 0)"},
      // Each worker first-touches its share on its own node.
      {kTwoNodes, {}, "local", {{0}, {2}, {1}, {3}}, {}, {{0}, {1}, {0}, {1}}, nullptr},
      {kTwoNodes, 0, "1", {{0}, {1}}, {1}, {{1}, {1}}, nullptr},
      {kTwoNodes, 1, "local", {{2}, {3}}, {}, {{1}, {1}}, nullptr},
      {kTwoNodes, {}, "interleave", {{0}, {2}, {1}, {3}}, {0, 1}, Lists(4, {0, 1}), nullptr},
      {kTwoNodes, 2, "0", {}, {}, {}, "there is no NUMA node 2 (NUMA nodes here: 0 and 1)"},
      {kFourNodes, 3, "2", {{6}, {7}}, {2}, {{2}, {2}}, nullptr},
      {kFourNodes, 0, "interleave", {{0}, {1}}, {0, 1, 2, 3}, Lists(2, {0, 1, 2, 3}), nullptr},
      {kFourNodes,
       {},
       "local",
       {{0}, {2}, {4}, {6}, {1}, {3}, {5}, {7}},
       {},
       {{0}, {1}, {2}, {3}, {0}, {1}, {2}, {3}},
       nullptr},
      {kFourNodes, {}, "4", {}, {}, {}, "there is no NUMA node 4 (NUMA nodes here: 0, 1, 2 and 3)"},
      // Node 1 has cores but no memory: first touch there lands on node 0, which has both.
      {kMemoryless, 1, "local", {{0}, {1}}, {}, {{0}, {0}}, nullptr},
      {kMemoryless, 3, "2", {{2}, {3}}, {2}, {{2}, {2}}, nullptr},
      {kMemoryless, {}, "interleave", {{0}, {2}, {1}, {3}}, {0, 2}, Lists(4, {0, 2}), nullptr},
      {kMemoryless, 0, "1", {}, {}, {}, "NUMA node 1 has no memory (nodes with memory: 0 and 2)"},
      // Node 2 is memory alone.
      {kThreeNodes, 0, "2", {{0, 1}, {2, 3}}, {2}, {{2}, {2}}, nullptr},
      {kThreeNodes,
       {},
       "interleave",
       {{0, 1}, {4, 5}, {2, 3}, {6, 7}},
       {0, 1, 2},
       Lists(4, {0, 1, 2}),
       nullptr},
      {kThreeNodes,
       2,
       "local",
       {},
       {},
       {},
       "NUMA node 2 has no cores this process may run on (nodes with allowed cores: 0 and 1)"},
  };
  for (const auto& c : cases) {
    const std::string row = c.machine + ", cpu node " +
                            (c.cpu_node ? std::to_string(*c.cpu_node) : "any") + ", memory " +
                            c.memory;
    Topology topology;
    std::string error;
    ASSERT_EQ(query_topology(topology, error, c.machine), QueryStatus::ok) << row << ": " << error;
    MemoryPlacement memory;
    ASSERT_TRUE(parse_memory_placement(c.memory, memory)) << row;
    // The memory node is judged first, and the CPU node only if that found nothing, so a row
    // yields one message at most.
    std::string problem = memory_placement_problem(topology, memory);
    if (problem.empty() && c.cpu_node) problem = cpu_node_problem(topology, *c.cpu_node);
    if (c.error != nullptr) {
      EXPECT_EQ(problem, c.error) << row;
      // There is no plan to compare for a usage error.
      continue;
    }
    ASSERT_EQ(problem, "") << row;
    // The cut applies to the workers alone. The plan below still gets the full topology, so
    // workers on node 0 can have their memory bound to node 1, as in the row with units 0 and 1
    // and bound node 1.
    const Topology workers = c.cpu_node ? cpu_node_topology(topology, *c.cpu_node) : topology;
    const Lists pus = one_worker_per_core(workers);
    EXPECT_EQ(pus, c.pus) << row;
    const MemoryPlan plan = plan_memory(topology, memory, pus);
    EXPECT_EQ(plan.placement, memory) << row;
    EXPECT_EQ(plan.bound_nodes, c.bound) << row;
    // Under interleave a page may land on any of the bound nodes, so each worker's list is the
    // whole set.
    EXPECT_EQ(plan.worker_nodes, c.nodes) << row;
  }
}

TEST(PlacementPlan, AWorkerNotPinnedWithinOneNodeHasNoNodeToCheckOnFirstTouch) {
  Topology topology;
  std::string error;
  ASSERT_EQ(query_topology(topology, error, kTwoNodes), QueryStatus::ok) << error;
  // Three workers: one not pinned, one pinned to units 0 and 2, which lie on different nodes, and
  // one on unit 3 of node 1. Only the last has a single node where its first touch must land.
  const MemoryPlan local = plan_memory(topology, {}, {{}, {0, 2}, {3}});
  EXPECT_EQ(local.worker_nodes, (Lists{{}, {}, {1}}));
  EXPECT_TRUE(local.bound_nodes.empty());
  // A bound node holds for every worker, pinned or not.
  const MemoryPlan bound = plan_memory(topology, {MemoryPolicy::node, 1}, {{}, {0, 2}});
  EXPECT_EQ(bound.worker_nodes, (Lists{{1}, {1}}));
}

TEST(PlacementPlan, AWorkerNotPinnedWhereOneNodeHoldsAllTheMemoryHasThatNodeToCheck) {
  Topology one;
  std::string error;
  ASSERT_EQ(query_topology(one, error, kOneNode), QueryStatus::ok) << error;
  // Its first touch, wherever the worker runs, can only land on node 0.
  EXPECT_EQ(plan_memory(one, {}, {{}, {1}}).worker_nodes, (Lists{{0}, {0}}));
}

// With one node holding all the memory, pages land there bound or not, so an unavailable binding
// changes nothing. With two nodes the same status would leave the request unmet, and the run has
// to stop.
TEST(PlacementPlan, AProcessThatMayNotBindStopsOnlyWhereTheBindingDecidesSomething) {
  Topology one, two;
  std::string error;
  ASSERT_EQ(query_topology(one, error, kOneNode), QueryStatus::ok) << error;
  ASSERT_EQ(query_topology(two, error, kTwoNodes), QueryStatus::ok) << error;
  const MemoryPlan only = plan_memory(one, {MemoryPolicy::node, 0}, {{0}});
  const MemoryPlan either = plan_memory(two, {MemoryPolicy::node, 0}, {{0}});
  EXPECT_FALSE(only.binding_matters) << "one node holds all the memory";
  EXPECT_TRUE(either.binding_matters);
  const struct {
    BindStatus status;
    // Whether the run stops on the machine with one node and on the one with two. A failed binding
    // stops both, even where it would decide nothing.
    bool stops_one, stops_two;
  } cases[] = {
      {BindStatus::strict, false, false},      {BindStatus::not_strict, false, false},
      {BindStatus::first_touch, false, false}, {BindStatus::unavailable, false, true},
      {BindStatus::failed, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(binding_stops_run(c.status, only), c.stops_one) << bind_status_name(c.status);
    EXPECT_EQ(binding_stops_run(c.status, either), c.stops_two) << bind_status_name(c.status);
  }
}

TEST(PlacementPlan, ACpuNodeLeavesItsCoresTheirCachesAndEveryNodesMemory) {
  Topology topology;
  std::string error;
  // Each package has one L3, two L2 and two cores of two units, which makes 4 cores and 8 units in
  // total; units 4 to 7 are in the second package.
  ASSERT_EQ(query_topology(topology, error, "package:2 numa:1 l3:1 l2:2 core:1 pu:2"),
            QueryStatus::ok)
      << error;
  ASSERT_EQ(topology.caches.size(), 2u);
  // The caches are listed from the inside out: index 0 is the L2, index 1 the L3.
  EXPECT_EQ(topology.caches[0].instances, 4u);
  EXPECT_EQ(topology.caches[1].instances, 2u);
  const Topology one = cpu_node_topology(topology, 1);
  EXPECT_EQ(one.cores.size(), 2u);
  EXPECT_EQ(one.pu_count(), 4u);
  // This counts the nodes whose cores are left, not the nodes with memory, which are still two
  // below.
  EXPECT_EQ(one.numa_nodes, 1u);
  EXPECT_EQ(one.allowed_cpus, "4-7");
  EXPECT_EQ(one.caches[0].instances, 2u);  // the L2 of its two cores
  EXPECT_EQ(one.caches[1].instances, 1u);  // its package's L3
  EXPECT_EQ(one.memory_bytes, topology.memory_bytes);
  EXPECT_EQ(nodes_with_cores(one), std::vector<unsigned>{1});
  EXPECT_EQ(nodes_with_memory(one), (std::vector<unsigned>{0, 1}));
  // The remaining cores are renumbered from 0, while the node keeps its number 1.
  EXPECT_EQ(one.node(1)->cores, (std::vector<std::size_t>{0, 1}));
  // A core's numa_node is a position among the nodes with cores, not the node's number: here it is
  // 0 although the node is number 1. Code that needs the number must not take it from this field.
  for (const Core& core : one.cores) EXPECT_EQ(core.numa_node, 0u);
}

// Beside the accepted words and plain numbers, the table holds near misses: signs, blanks,
// trailing letters, a capital, and a number of twenty nines, which does not fit in 64 bits.
TEST(PlacementPlan, MemoryNodeTextsReadBack) {
  const struct {
    const char* text;
    bool ok;
    MemoryPlacement placement;
  } cases[] = {
      {"local", true, {MemoryPolicy::local, 0}},
      {"interleave", true, {MemoryPolicy::interleave, 0}},
      {"0", true, {MemoryPolicy::node, 0}},
      {"17", true, {MemoryPolicy::node, 17}},
      {"", false, {}},
      {"-1", false, {}},
      {"+1", false, {}},
      {"1x", false, {}},
      {" 1", false, {}},
      {"Local", false, {}},
      {"99999999999999999999", false, {}},
  };
  for (const auto& c : cases) {
    // Starts from a value that no row expects, so a parser that leaves the node number alone is
    // caught: "interleave" must set the 5 back to 0.
    MemoryPlacement placement{MemoryPolicy::interleave, 5};
    EXPECT_EQ(parse_memory_placement(c.text, placement), c.ok) << c.text;
    // A refused text has no placement to compare; what it leaves behind is not part of the test.
    if (!c.ok) continue;
    EXPECT_EQ(placement, c.placement) << c.text;
    EXPECT_EQ(memory_placement_text(placement), c.text);
  }
}

// An area of `bytes`, mapped and not yet touched.
class Area {
 public:
  explicit Area(std::size_t bytes) : bytes_(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, not null; it is turned into null here so that users
    // and the destructor have one value to test for.
    data_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  // The area owns its mapping, and a copy would unmap it a second time.
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;
  // Also runs when an assertion or a skip leaves the test early, so the mapping needs no release
  // by hand there.
  ~Area() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  char* data() const { return data_; }

 private:
  std::size_t bytes_;
  char* data_;
};

TEST(MembandPlacementBinding, BindsToEachNodeAndInterleavesOnThisMachine) {
  Topology topology;
  std::string error;
  ASSERT_EQ(query_topology(topology, error), QueryStatus::ok) << error;
  constexpr std::size_t kBytes = std::size_t{4} << 20;
  // Interleave comes first, then a binding to each node that has memory.
  std::vector<MemoryPlacement> placements = {{MemoryPolicy::interleave, 0}};
  for (unsigned node : nodes_with_memory(topology))
    placements.push_back({MemoryPolicy::node, node});
  for (const MemoryPlacement& placement : placements) {
    const std::string what = memory_placement_text(placement);
    ASSERT_EQ(memory_placement_problem(topology, placement), "") << what;
    // One worker that is not pinned, which is enough: the binding decides its nodes, and
    // worker_nodes[0] exists for the check below.
    const MemoryPlan plan = plan_memory(topology, placement, {{}});
    // A fresh area for each placement, since pages touched under an earlier binding would already
    // have their node.
    Area area(kBytes);
    ASSERT_NE(area.data(), nullptr);
    std::string bind_error;
    // Binding has to come before the first write: the policy steers where new pages go.
    const BindStatus status = bind_memory(area.data(), kBytes, plan, bind_error);
    // Ends the whole test, not just this placement.
    if (status == BindStatus::unavailable) GTEST_SKIP() << bind_error;
    ASSERT_NE(status, BindStatus::failed) << what << ": " << bind_error;
    EXPECT_NE(status, BindStatus::first_touch) << what;
    // One byte in every 4096 is enough to bring in each page.
    for (std::size_t i = 0; i < kBytes; i += 4096) area.data()[i] = 1;
    KernelPageLocator kernel;
    const SharePages pages = locate_share(kernel, area.data(), kBytes, plan.worker_nodes[0]);
    if (pages.error == ENOSYS || pages.error == EPERM) {
      GTEST_SKIP() << "move_pages is not available here: " << std::strerror(pages.error);
    }
    ASSERT_EQ(pages.error, 0) << what;
    ASSERT_EQ(pages.status.size(), kSampledPages) << what;
    for (int node : pages.status) {
      // The sign is tested before the cast, so an error status fails as itself instead of being
      // searched for as a large number.
      EXPECT_TRUE(node >= 0 && std::find(plan.bound_nodes.begin(), plan.bound_nodes.end(),
                                         static_cast<unsigned>(node)) != plan.bound_nodes.end())
          << what << ": a page on " << node;
    }
  }
  // First touch binds nothing.
  Area area(kBytes);
  // The default placement is local: the plan has no bound nodes, and the call reports first touch
  // instead of a binding.
  EXPECT_EQ(bind_memory(area.data(), kBytes, plan_memory(topology, {}, {{}}), error),
            BindStatus::first_touch);
}

}  // namespace
}  // namespace memband::topology
