// The plans of memband matrix and of --cpu-node and --memory-node on hwloc's made-up machines
// (1, 2 and 4 nodes, nodes without memory, a node of memory alone), as tables: which
// processing units every cell's workers and chase use and which node their memory is bound
// to, and the usage errors.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "measure/measure.hpp"
#include "tests/support/made_up_documents.hpp"

namespace memband::measure {
namespace {

// Checks where matrix cells, plain runs and latency sweeps put their workers and memory on
// machines that hwloc builds from a description or a file. machine loads the topology, a plan is
// made from it, and the small text helpers turn the plan into strings that can be compared with
// tables. A cell pairs a CPU node, whose cores run the workers and the chase, with a memory node,
// to which their memory is bound. The last test starts from a finished matrix instead and checks
// what findings draws from its cells.
const char* const kOneNode = "package:1 numa:1 core:2 pu:1";
const char* const kTwoNodes = "package:2 numa:1 core:2 pu:1";
const char* const kFourNodes = "package:1 numa:4 core:2 pu:1";
// Each package's cores have two nodes, one of memory and one without.
const char* const kMemoryless = "pack:2 [numa(memory=1GiB)] [numa] core:2 pu:1";
// A path to a topology file, where the others are synthetic descriptions; machine passes both on
// in the same way. The macro has to expand to a string literal, since it is joined to the file
// name by plain concatenation.
const std::string kThreeNodes = MEMBAND_TOPOLOGY_TEST_DATA "/three_nodes.xml";

// EXPECT is used because gtest's ASSERT returns without a value and so works only in void
// functions. After a failed query the test is marked as failed but still goes on with the topology
// returned here.
topology::Topology machine(const std::string& description) {
  topology::Topology topology;
  std::string error;
  EXPECT_EQ(topology::query_topology(topology, error, description), topology::QueryStatus::ok)
      << description << ": " << error;
  return topology;
}

// Workers are set apart by spaces and a worker's own units are written as ranges, so "0-1 2-3" is
// two workers with two units each, while "0 1" is two workers with one unit each.
std::string pus_text(const std::vector<std::vector<unsigned>>& workers) {
  std::string text;
  for (const std::vector<unsigned>& pus : workers) {
    text += (text.empty() ? "" : " ") + topology::pu_list_text(pus);
  }
  return text;
}

// An empty list means that the memory is bound nowhere, and pages then land on the node of the
// thread that first touches them.
std::string nodes_text(const std::vector<unsigned>& nodes) {
  return nodes.empty() ? std::string("first touch") : topology::numbers_text(nodes);
}

// One line per cell: "0/1: workers 0 1 on 1; chase 0 on 1".
std::string plan_table(const MatrixPlan& plan) {
  // Besides building the table, this checks what the table has no room for. The text so far goes
  // with each failure, so its last line names the cell at fault.
  std::string text;
  for (const MatrixPlan::Cell& cell : plan.cells) {
    const engine::Config& run = cell.bandwidth.config;
    text += std::to_string(cell.cpu_node) + "/" + std::to_string(cell.memory_node) + ": workers " +
            pus_text(run.worker_pus) + " on " + nodes_text(run.memory.bound_nodes) + "; chase " +
            topology::pu_list_text(cell.latency.pus) + " on " +
            nodes_text(cell.latency.memory.bound_nodes) + "\n";
    // Every worker's pages, and the chase's, are meant for the memory node.
    for (const std::vector<unsigned>& nodes : run.memory.worker_nodes) {
      EXPECT_EQ(nodes, std::vector<unsigned>{cell.memory_node}) << text;
    }
    // The chase has a single worker, hence one inner list with one node.
    EXPECT_EQ(cell.latency.memory.worker_nodes,
              std::vector<std::vector<unsigned>>{{cell.memory_node}})
        << text;
    // A cell gives one latency figure, so its plan is not a sweep: one size and one chain.
    EXPECT_EQ(cell.latency.sizes.size(), 1u) << text;
    EXPECT_EQ(cell.latency.chain_counts, std::vector<unsigned>{1}) << text;
  }
  return text;
}

// Cells are listed row by row, with the CPU node as the row. In the memoryless machine nodes 0 and
// 1 share the first package's cores, so rows 0 and 1 have the same workers 0 and 1, yet both rows
// are kept.
TEST(MembandMatrixPlan, EveryCellsWorkersAreItsCpuNodesAndItsMemoryItsMemoryNodes) {
  const struct {
    std::string machine;
    std::vector<unsigned> rows, columns;
    const char* table;
  } cases[] = {
      {kOneNode, {0}, {0}, "0/0: workers 0 1 on 0; chase 0 on 0\n"},
      {kTwoNodes,
       {0, 1},
       {0, 1},
       "0/0: workers 0 1 on 0; chase 0 on 0\n"
       "0/1: workers 0 1 on 1; chase 0 on 1\n"
       "1/0: workers 2 3 on 0; chase 2 on 0\n"
       "1/1: workers 2 3 on 1; chase 2 on 1\n"},
      {kFourNodes,
       {0, 1, 2, 3},
       {0, 1, 2, 3},
       "0/0: workers 0 1 on 0; chase 0 on 0\n"
       "0/1: workers 0 1 on 1; chase 0 on 1\n"
       "0/2: workers 0 1 on 2; chase 0 on 2\n"
       "0/3: workers 0 1 on 3; chase 0 on 3\n"
       "1/0: workers 2 3 on 0; chase 2 on 0\n"
       "1/1: workers 2 3 on 1; chase 2 on 1\n"
       "1/2: workers 2 3 on 2; chase 2 on 2\n"
       "1/3: workers 2 3 on 3; chase 2 on 3\n"
       "2/0: workers 4 5 on 0; chase 4 on 0\n"
       "2/1: workers 4 5 on 1; chase 4 on 1\n"
       "2/2: workers 4 5 on 2; chase 4 on 2\n"
       "2/3: workers 4 5 on 3; chase 4 on 3\n"
       "3/0: workers 6 7 on 0; chase 6 on 0\n"
       "3/1: workers 6 7 on 1; chase 6 on 1\n"
       "3/2: workers 6 7 on 2; chase 6 on 2\n"
       "3/3: workers 6 7 on 3; chase 6 on 3\n"},
      // Nodes without memory are rows alone; a node of memory alone is a column alone.
      {kMemoryless,
       {0, 1, 2, 3},
       {0, 2},
       "0/0: workers 0 1 on 0; chase 0 on 0\n"
       "0/2: workers 0 1 on 2; chase 0 on 2\n"
       "1/0: workers 0 1 on 0; chase 0 on 0\n"
       "1/2: workers 0 1 on 2; chase 0 on 2\n"
       "2/0: workers 2 3 on 0; chase 2 on 0\n"
       "2/2: workers 2 3 on 2; chase 2 on 2\n"
       "3/0: workers 2 3 on 0; chase 2 on 0\n"
       "3/2: workers 2 3 on 2; chase 2 on 2\n"},
      {kThreeNodes,
       {0, 1},
       {0, 1, 2},
       "0/0: workers 0-1 2-3 on 0; chase 0-1 on 0\n"
       "0/1: workers 0-1 2-3 on 1; chase 0-1 on 1\n"
       "0/2: workers 0-1 2-3 on 2; chase 0-1 on 2\n"
       "1/0: workers 4-5 6-7 on 0; chase 4-5 on 0\n"
       "1/1: workers 4-5 6-7 on 1; chase 4-5 on 1\n"
       "1/2: workers 4-5 6-7 on 2; chase 4-5 on 2\n"},
  };
  for (const auto& c : cases) {
    const topology::Topology topology = machine(c.machine);
    MatrixPlan plan;
    std::string error;
    ASSERT_EQ(make_matrix_plan(Options{}, ChaseOptions{}, topology, plan, error), PlanStatus::ok)
        << c.machine << ": " << error;
    EXPECT_EQ(plan.cpu_nodes, c.rows) << c.machine;
    EXPECT_EQ(plan.memory_nodes, c.columns) << c.machine;
    const std::string table = plan_table(plan);
    EXPECT_EQ(table, c.table) << c.machine;
    // Prints the table whether or not it matched, so that the test's log shows the plans.
    std::cout << c.machine << ":\n" << table;
    // One size for every cell, which the smallest node with memory holds three arrays of.
    for (const MatrixPlan::Cell& cell : plan.cells) {
      // Bandwidths and latencies can be compared across the matrix only when each cell works on
      // the same amount of memory.
      EXPECT_EQ(cell.bandwidth.size_bytes, plan.cells.front().bandwidth.size_bytes) << c.machine;
      EXPECT_EQ(cell.latency.sizes.front(), plan.chase_bytes) << c.machine;
      // 12 is three arrays times four: together the arrays may take up to a quarter of the memory
      // node. With 1 GiB that allows about 85 MiB for an array.
      EXPECT_LE(12 * cell.bandwidth.size_bytes, topology.node(cell.memory_node)->memory_bytes)
          << c.machine;
    }
  }
}

// Each node has 1 GiB. In the first row three arrays of 512 MiB need 1.5 GiB, while its 64 MiB
// chase would fit; in the second the arrays need just 192 MiB, but a 768 MiB chase is above the
// limit of 512 MiB. Both nodes are equally small, so the error names the first cell, 0/0.
TEST(MembandMatrixPlan, SizesThatTheSmallestNodeCannotHoldAreUsageErrorsNamingTheCell) {
  const topology::Topology topology = machine(kTwoNodes);
  const struct {
    std::uint64_t size, chase;
    const char* error;
  } cases[] = {
      {std::uint64_t{512} << 20, std::uint64_t{64} << 20,
       "CPU node 0, memory node 0: --size 512 MiB: three arrays do not fit in the 1 GiB of "
       "memory of NUMA node 0 that the synthetic description 'package:2 numa:1 core:2 pu:1' "
       "gives"},
      {std::uint64_t{64} << 20, std::uint64_t{768} << 20,
       "CPU node 0, memory node 0: --latency-size 768 MiB: a chase of 768 MiB does not fit in "
       "half of the 1 GiB of memory of NUMA node 0"},
  };
  for (const auto& c : cases) {
    Options options;
    options.size = c.size;
    ChaseOptions chase;
    chase.sizes.to = c.chase;
    MatrixPlan plan;
    std::string error;
    EXPECT_EQ(make_matrix_plan(options, chase, topology, plan, error), PlanStatus::usage_error);
    EXPECT_EQ(error, c.error);
    // A refused plan must not hold the cells that were worked out before the error.
    EXPECT_TRUE(plan.cells.empty());
  }
}

// Without --cpu-node the workers alternate between the nodes, 0 2 1 3 on the two-node machine;
// with --cpu-node 1 they are 2 and 3, the cores of that node. The two options have different
// demands: a CPU node needs cores this process may use, a memory node needs memory. So node 3 of
// the memoryless machine is accepted for the CPU, and its node 1 refused for memory.
TEST(MembandPlacementOptions, WorkersOnTheCpuNodeMemoryWhereAskedOrTheUsageErrorNamingTheNodes) {
  const struct {
    std::string machine;
    std::optional<unsigned> cpu_node;
    const char* memory;
    Bind bind;
    const char* workers;  // their processing units
    const char* bound;    // the nodes the arrays are bound to
    const char* error;    // nullptr: none
  } cases[] = {
      {kOneNode, {}, "local", Bind::core, "0 1", "first touch", nullptr},
      {kOneNode, 1, "local", Bind::core, "", "",
       "--cpu-node 1: there is no NUMA node 1 (NUMA nodes here: 0)"},
      {kTwoNodes, 1, "0", Bind::core, "2 3", "0", nullptr},
      {kTwoNodes, {}, "interleave", Bind::core, "0 2 1 3", "0 and 1", nullptr},
      // Not pinned, yet on the node's processing units alone.
      {kTwoNodes, 1, "local", Bind::none, "2-3 2-3", "first touch", nullptr},
      {kTwoNodes,
       {},
       "2",
       Bind::core,
       "",
       "",
       "--memory-node 2: there is no NUMA node 2 (NUMA nodes here: 0 and 1)"},
      {kFourNodes, 3, "1", Bind::pu, "6 7", "1", nullptr},
      {kFourNodes, 4, "local", Bind::core, "", "",
       "--cpu-node 4: there is no NUMA node 4 (NUMA nodes here: 0, 1, 2 and 3)"},
      {kMemoryless, 3, "0", Bind::core, "2 3", "0", nullptr},
      {kMemoryless, 0, "1", Bind::core, "", "",
       "--memory-node 1: NUMA node 1 has no memory (nodes with memory: 0 and 2)"},
      {kThreeNodes, 2, "local", Bind::core, "", "",
       "--cpu-node 2: NUMA node 2 has no cores this process may run on (nodes with allowed "
       "cores: 0 and 1)"},
  };
  for (const auto& c : cases) {
    const std::string row = c.machine + ", --cpu-node " +
                            (c.cpu_node ? std::to_string(*c.cpu_node) : "none") +
                            ", --memory-node " + c.memory;
    const topology::Topology topology = machine(c.machine);
    Options options;
    options.cpu_node = c.cpu_node;
    options.bind = c.bind;
    // A fixed 16 MiB keeps size out of the picture: three arrays take 48 MiB, so an error in this
    // table comes from the nodes and not from a lack of memory.
    options.size = std::uint64_t{16} << 20;
    // Parsing knows nothing of the machine: "2" is taken even for two nodes, and it is the plan
    // that has to refuse it.
    ASSERT_TRUE(topology::parse_memory_placement(c.memory, options.memory)) << row;
    // The plain run, a latency sweep and a loaded run give the same error, or none.
    Plan plan;
    LatencyPlan latency;
    std::string error, latency_error;
    const PlanStatus status = make_run_plan(options, topology, plan, error);
    // The same options go through the latency plan too, since both commands must place their work,
    // and word their refusal, alike.
    const PlanStatus latency_status =
        make_latency_plan(options, ChaseOptions{}, topology, latency, latency_error);
    if (c.error != nullptr) {
      EXPECT_EQ(status, PlanStatus::usage_error) << row;
      EXPECT_EQ(error, c.error) << row;
      EXPECT_EQ(latency_status, PlanStatus::usage_error) << row;
      EXPECT_EQ(latency_error, c.error) << row;
      // A refused row has no placement to compare, so the checks below are for accepted rows.
      continue;
    }
    ASSERT_EQ(status, PlanStatus::ok) << row << ": " << error;
    ASSERT_EQ(latency_status, PlanStatus::ok) << row << ": " << latency_error;
    // Unpinned workers still have a list of units: "2-3 2-3" means that each of the two may run on
    // either core of node 1.
    EXPECT_EQ(pus_text(plan.config.worker_pus), c.workers) << row;
    EXPECT_EQ(nodes_text(plan.config.memory.bound_nodes), c.bound) << row;
    EXPECT_EQ(plan.config.memory.placement, options.memory) << row;
    // plan.placement keeps the request as it was made, an absent CPU node and the word "local"
    // included, whereas plan.config holds the nodes it led to.
    EXPECT_EQ(plan.placement.cpu_node, c.cpu_node) << row;
    EXPECT_EQ(plan.placement.memory, c.memory) << row;
    // The chase on the first worker's processing units, its lines placed alike.
    EXPECT_EQ(latency.pus, plan.config.worker_pus.front()) << row;
    // This holds for interleave as well: the chase's lines are then spread over nodes 0 and 1 just
    // as the arrays are.
    EXPECT_EQ(latency.memory.bound_nodes, plan.config.memory.bound_nodes) << row;
  }
}

// The default size grows within the memory of the node that holds the arrays, not the
// machine's.
TEST(MembandPlacementOptions, TheDefaultSizeGrowsWithinTheMemoryNodesMemory) {
  // Both nodes have 1 GiB, so the machine as a whole has twice what the chosen node can hold.
  const topology::Topology topology = machine(kTwoNodes);
  Options options;
  ASSERT_TRUE(topology::parse_memory_placement("1", options.memory));
  Plan plan;
  std::string error;
  ASSERT_EQ(make_run_plan(options, topology, plan, error), PlanStatus::ok) << error;
  // No size was given, so the plan leaves it to be found by the run, with size_cap as the upper
  // limit.
  EXPECT_TRUE(plan.find_size);
  EXPECT_LT(plan.size_cap, largest_array_bytes(topology));
  // Three arrays in at most a quarter of node 1's memory, as in the matrix: a cap of about 85 MiB.
  // A cap taken from the whole machine would let the arrays outgrow their share of the node.
  EXPECT_LE(12 * plan.size_cap, topology.node(1)->memory_bytes);
}

TEST(MembandMatrixFindings, EachCellsRulesHoldWithTheCellNamed) {
  const report::Matrix matrix = testing::made_up_document_matrix();
  // The cells are in row order: 0 is CPU node 0 with memory node 0, 1 is 0/1, 2 is 1/0 and 3 is
  // 1/1. The indices used below rely on this.
  const Findings found = findings(matrix);
  EXPECT_TRUE(found.unreliable) << "a chase's figures";
  EXPECT_TRUE(found.misplaced) << "c of CPU node 1, memory node 0";
  EXPECT_EQ(found.warnings, report::matrix_warnings(matrix));
  EXPECT_EQ(found.failed, "");
  EXPECT_EQ(found.stopped, "");
  const struct {
    const char* what;
    std::function<void(report::Matrix&)> change;
    const char* failed;
    const char* stopped;
  } cases[] = {
      {"a wrong value",
       [](report::Matrix& m) {
         // The fields are the kernel, the array, the index, the expected value and the value
         // found, which is why 2.0 comes before -2.0 here but after it in the message.
         m.cells[2].bandwidth.result.mismatch = engine::Mismatch{"copy", "c", 7, 2.0, -2.0};
       },
       "validation failed: copy left c[7] = -2, expected 2 (CPU node 1, memory node 0)", ""},
      {"a chase not one whole cycle",
       [](report::Matrix& m) { m.cells[3].latency.cycle.whole = false; },
       "the chase of 256 MiB is not one whole cycle: back at its start after 4194304 of 4194304 "
       "lines (CPU node 1, memory node 1)",
       ""},
      {"stopped",
       [](report::Matrix& m) {
         // Cuts the matrix down to CPU node 0's two cells, as if the run had ended at the third;
         // the message counts the cells that are left.
         m.cells.resize(2);
         m.incomplete = "at CPU node 1, memory node 0: cannot bind";
       },
       "",
       "stopped at CPU node 1, memory node 0: cannot bind; the report holds the 2 cells measured "
       "before"},
  };
  for (const auto& c : cases) {
    // Each row changes its own copy, so one row's damage cannot show up in the next.
    report::Matrix changed = matrix;
    c.change(changed);
    const Findings f = findings(changed);
    EXPECT_EQ(f.failed, c.failed) << c.what;
    EXPECT_EQ(f.stopped, c.stopped) << c.what;
  }
  report::Matrix placed = matrix;
  // Cell 2's misplaced array and cell 1's unreliable chase are the only causes of the two
  // findings. With both put right, the flags must go back to false, so no other cell was setting
  // them.
  placed.cells[2].bandwidth.result.placement = placed.cells[0].bandwidth.result.placement;
  placed.cells[1].latency.chains[0].samples.unreliable = false;
  EXPECT_FALSE(findings(placed).misplaced);
  EXPECT_FALSE(findings(placed).unreliable);
  // misplaced has to look at the chase's lines as well as the bandwidth arrays; none of this
  // chase's lines now counts as being on its intended node.
  placed.cells[3].latency.placement.arrays[0].on_intended = 0;
  EXPECT_TRUE(findings(placed).misplaced) << "a chase's lines short of their node";
}

}  // namespace
}  // namespace memband::measure
