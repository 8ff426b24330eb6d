// The plan of a run on made-up machines: the default size, the workers' placement, what
// the machine cannot do, the memory the arrays need, the stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/measure.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::measure {
namespace {

using testing::made_up_topology;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The expected size is four times the L3 of all nodes together, raised to at least 64 MiB and held
// to a twelfth of memory. The memory bound wins over the floor: 600 MiB / 12 gives 50 MiB although
// that is below 64 MiB.
TEST(MembandPlan, DefaultSizeFollowsTheCacheAndMemory) {
  const struct {
    const char* machine;
    std::uint64_t l3_bytes;
    unsigned nodes;
    std::uint64_t memory;
    // With two nodes, 2 x 256 MiB x 4 is 2 GiB, well under a twelfth of 256 GiB. With 40.25 MiB,
    // four times is 161 MiB, an odd number, so it goes up to 162 MiB.
    std::uint64_t expected;
  } cases[] = {
      {"32 MiB L3, 24 GiB", 32 * kMiB, 1, 24 * kGiB, 128 * kMiB},
      {"8 MiB L3: at least 64 MiB", 8 * kMiB, 1, 24 * kGiB, 64 * kMiB},
      {"two 256 MiB L3s: 4 x 512 MiB", 256 * kMiB, 2, 256 * kGiB, 2 * kGiB},
      {"600 MiB memory: a twelfth, whole 2 MiB", 32 * kMiB, 1, 600 * kMiB, 50 * kMiB},
      {"no L3 reported: 4 x L2, so 64 MiB", 0, 1, 24 * kGiB, 64 * kMiB},
      {"40.5 MiB L3: 162 MiB, rounded up", 40 * kMiB + 512 * 1024, 1, 24 * kGiB, 162 * kMiB},
      {"40.25 MiB L3: 161 MiB, up to whole 2 MiB", 40 * kMiB + 256 * 1024, 1, 24 * kGiB,
       162 * kMiB},
  };
  for (const auto& c : cases) {
    const auto topo = made_up_topology(c.nodes, 4, 1, c.l3_bytes, c.memory);
    EXPECT_EQ(default_array_bytes(topo), c.expected) << c.machine;
  }
}

// Two NUMA nodes of 4 cores, 2 hardware threads each: PUs 0-7 first threads, 8-15 second.
TEST(MembandPlan, WorkersSpreadOverNodesThenCores) {
  const auto topo = made_up_topology(2, 4, 2, 32 * kMiB, 64 * kGiB);
  const struct {
    Bind bind;
    unsigned threads;
    // One PU list per worker, in worker order. Bound to cores, worker 0 gets both threads of core
    // 0 (PUs 0 and 8), worker 1 goes to the other node (4 and 12), and worker 2 comes back for the
    // next core (1 and 9). Bound to PUs, the first threads of all 8 cores are used up before the
    // ninth worker gets a second thread, PU 8. An empty list leaves the worker unpinned.
    std::vector<std::vector<unsigned>> pus;
  } cases[] = {
      {Bind::core, 3, {{0, 8}, {4, 12}, {1, 9}}},
      {Bind::pu, 10, {{0}, {4}, {1}, {5}, {2}, {6}, {3}, {7}, {8}, {12}}},
      {Bind::none, 2, {{}, {}}},
  };
  for (const auto& c : cases) {
    Options options;
    options.bind = c.bind;
    options.threads = c.threads;
    Plan plan;
    std::string error;
    ASSERT_EQ(make_run_plan(options, topo, plan, error), PlanStatus::ok) << error;
    EXPECT_EQ(plan.config.worker_pus, c.pus) << bind_name(c.bind) << " " << c.threads;
  }
  Plan plan;
  std::string error;
  EXPECT_EQ(make_run_plan(Options{}, topo, plan, error), PlanStatus::ok) << error;
  // 2 nodes of 4 cores give 8 workers, not the 16 hardware threads.
  EXPECT_EQ(plan.config.worker_pus.size(), 8u) << "default: one per core";
}

TEST(MembandPlan, RefusesWhatTheMachineCannotDo) {
  // 2 cores with 2 threads each, so the limit is 2 workers bound to cores but 4 bound to PUs.
  const auto topo = made_up_topology(1, 2, 2, 32 * kMiB, 24 * kGiB);
  // A single core with a single thread brings out the singular wording of the messages.
  const auto one_pu = made_up_topology(1, 1, 1, 32 * kMiB, 24 * kGiB);
  const struct {
    const char* what;
    const topology::Topology& topo;
    Bind bind;
    unsigned threads;
    // Bytes of one array; the plan needs three. 9 GiB makes 27 GiB against 24 GiB. The largest
    // 64-bit value must be refused too, although three times it would wrap around in 64 bits. 120
    // bytes are 15 doubles, too few to give each of 2 workers 8.
    std::uint64_t size;
    const char* message;
  } cases[] = {
      {"more threads than cores", topo, Bind::core, 3, 64 * kMiB, "only 2 cores are allowed"},
      {"more threads than PUs", topo, Bind::pu, 5, 64 * kMiB, "only 4 processing units are"},
      {"more threads than the one core", one_pu, Bind::core, 2, 64 * kMiB,
       "only 1 core is allowed"},
      {"more threads than the one PU", one_pu, Bind::pu, 2, 64 * kMiB,
       "only 1 processing unit is allowed"},
      {"arrays beyond memory", topo, Bind::core, 2, 9 * kGiB, "do not fit"},
      {"arrays beyond any memory", topo, Bind::core, 2, 18446744073709551615u, "do not fit"},
      {"fewer than 8 doubles a thread", topo, Bind::core, 2, 120, "too small"},
  };
  for (const auto& c : cases) {
    Options options;
    options.bind = c.bind;
    options.threads = c.threads;
    options.size = c.size;
    Plan plan;
    std::string error;
    EXPECT_EQ(make_run_plan(options, c.topo, plan, error), PlanStatus::usage_error) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(MembandPlan, ArraysBeyondTheMemoryThisProcessCanHaveAreRefused) {
  constexpr std::uint64_t kArray = 1 * kGiB;  // three of them: 3 GiB
  const struct {
    // The values are set by position: available memory, cgroup limit, cgroup use, address-space
    // limit, address-space use. Limits left empty do not restrict, so the first case passes with
    // nothing known.
    topology::MemoryLimits limits;
    bool refused;
    // The arrays take 3072 MiB and the program 8 MiB more, so 3076 MiB is refused and 3082 MiB is
    // enough. Against the address space, 2 stacks of 8 MiB raise the need to 3096 MiB, and the
    // same 3082 MiB, the limit less the 10 MiB in use, falls short.
    const char* names;
  } cases[] = {
      {{}, false, ""},
      {{4 * kGiB, {}, {}, {}, 0}, false, ""},
      // 3 GiB of arrays and what the program has yet to touch: just over 3 GiB.
      {{3 * kGiB + 4 * kMiB, {}, {}, {}, 0}, true, "need 3080 MiB, but only 3076 MiB"},
      {{3 * kGiB + 10 * kMiB, {}, {}, {}, 0}, false, ""},
      // In the address space the 2 workers' stacks count too.
      {{64 * kGiB, {}, {}, 3 * kGiB + 20 * kMiB, 10 * kMiB},
       true,
       "need 3096 MiB, but only 3082 MiB"},
      {{2 * kGiB, {}, {}, {}, 0}, true, "MemAvailable 2 GiB"},
      {{64 * kGiB, 4 * kGiB, 2 * kGiB, {}, 0}, true, "cgroup limit 4 GiB with 2 GiB in use"},
      {{64 * kGiB, {}, {}, 700 * kMiB, 100 * kMiB},
       true,
       "address-space limit 700 MiB with 100 MiB in use"},
  };
  for (const auto& c : cases) {
    const std::string problem = memory_problem("--size 1GiB", kArray, 2, c.limits);
    EXPECT_EQ(!problem.empty(), c.refused) << problem;
    // An accepted case yields an empty string, so there is no wording to check.
    if (!c.refused) continue;
    EXPECT_EQ(problem.rfind("--size 1GiB: three arrays and 2 workers need ", 0), 0u) << problem;
    EXPECT_NE(problem.find(c.names), std::string::npos) << problem;
    EXPECT_NE(problem.find("--no-memory-check"), std::string::npos) << problem;
  }
  // Even one byte per array costs 3 x 2 MiB.
  EXPECT_EQ(arrays_footprint(1), 6 * kMiB) << "each array is allocated in whole 2 MiB";
}

TEST(MembandPlan, TheArraySizeIsWholeDoublesAsMeasured) {
  const auto topo = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  Options options;
  // One worker keeps the 12 doubles above the minimum of 8 per worker; spread over the 4 cores
  // they would be refused.
  options.threads = 1;
  options.size = 100;
  Plan plan;
  std::string error;
  ASSERT_EQ(make_run_plan(options, topo, plan, error), PlanStatus::ok) << error;
  // 100 / 8 is 12 with 4 bytes left over, which are dropped: 12 x 8 = 96.
  EXPECT_EQ(plan.config.elements, 12u);
  EXPECT_EQ(plan.size_bytes, 96u) << "the bytes reported are the bytes measured";
}

TEST(MembandPlan, AutomaticStoresStreamOnlyBeyondTheCachesTheWorkersReach) {
  const auto one_l3 = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  const auto two_l3 = made_up_topology(2, 4, 1, 16 * kMiB, 24 * kGiB);
  const struct {
    const topology::Topology& topo;
    unsigned threads;
    StoresChoice choice;
    // Bytes of one array, while all three together are weighed against the L3. On 32 MiB, 3 x 10 =
    // 30 MiB stays cached and 3 x 11 = 33 MiB streams. On the two-node machine 3 x 6 = 18 MiB
    // exceeds one 16 MiB cache but fits in two. An explicit choice holds whatever the size.
    std::uint64_t size;
    kernels::Stores stores;
  } cases[] = {
      {one_l3, 4, StoresChoice::automatic, 10 * kMiB, kernels::Stores::cached},
      {one_l3, 4, StoresChoice::automatic, 11 * kMiB, kernels::Stores::streaming},
      {one_l3, 4, StoresChoice::streaming, 1 * kMiB, kernels::Stores::streaming},
      {one_l3, 4, StoresChoice::cached, 1 * kGiB, kernels::Stores::cached},
      // One worker reaches one of the two 16 MiB L3s, two workers both.
      {two_l3, 1, StoresChoice::automatic, 6 * kMiB, kernels::Stores::streaming},
      {two_l3, 2, StoresChoice::automatic, 6 * kMiB, kernels::Stores::cached},
  };
  for (const auto& c : cases) {
    const topology::Topology& topo = c.topo;
    Options options;
    options.threads = c.threads;
    options.stores = c.choice;
    options.size = c.size;
    Plan plan;
    std::string error;
    ASSERT_EQ(make_run_plan(options, topo, plan, error), PlanStatus::ok) << error;
    // Only plain when the processor has no vector form, and plain stores through caches.
    if (plan.config.implementation != &kernels::plain_kernels()) {
      EXPECT_EQ(plan.config.implementation->stores, c.stores) << c.size << ", " << c.threads;
    }
  }
}

}  // namespace
}  // namespace memband::measure
