// The run's placement: each worker, after its first touch, asks where its share's sampled
// pages went, the answers make the run's check; a binding the system refuses fails the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "engine/engine.hpp"
#include "tests/support/engine_doubles.hpp"

namespace memband::engine {
namespace {

using testing::QuietAccounting;
using testing::SteppingClock;

QuietAccounting quiet;

constexpr std::uint64_t kElements = std::uint64_t{1} << 20;  // 8 MiB an array

Config placed_config(std::size_t workers, topology::MemoryPlan memory) {
  Config config;
  config.elements = kElements;
  config.worker_pus.assign(workers, {});  // not pinned: any machine runs the test
  config.implementation = &kernels::plain_kernels();
  config.kernels = {kernel_named("copy")};
  config.sampling.min_time_s = 0.0;
  config.sampling.repetitions = 1;
  config.sampling.resolutions_per_sample = 1.0;
  config.memory = std::move(memory);
  return config;
}

RunStatus run_placed(const Config& config, Result& result, std::string& error) {
  SteppingClock clock(0.125);
  SampleHook hook;
  Progress progress;
  return run(config, clock, hook, progress, result, error, &quiet);
}

// Says every page is on node 0, and notes what each page held when it was asked about.
class EverythingOnNodeZero final : public topology::PageLocator {
 public:
  int locate(std::span<const void* const> pages, std::span<int> status) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++calls;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      ++held[*static_cast<const double*>(pages[i])];
      status[i] = 0;
    }
    return 0;
  }
  int calls = 0;
  std::map<double, int> held;  // by value: how many pages held it

 private:
  std::mutex mutex_;
};

TEST(MembandPlacement, EachWorkerAsksAboutItsSharesPagesAfterItsFirstTouch) {
  // The plan meant the first worker's share for node 0 and the second's for node 1.
  topology::MemoryPlan memory;
  memory.worker_nodes = {{0}, {1}};
  Config config = placed_config(2, memory);
  EverythingOnNodeZero locator;
  config.page_locator = &locator;
  Result result;
  std::string error;
  ASSERT_EQ(run_placed(config, result, error), RunStatus::ok) << error;
  EXPECT_EQ(locator.calls, 6) << "three arrays, two workers";
  // a and b held their start values already: the pages were asked about after the fill.
  EXPECT_EQ(locator.held[kStartA], 2 * int{topology::kSampledPages});
  EXPECT_EQ(locator.held[kStartB], 2 * int{topology::kSampledPages});
  const topology::PlacementCheck& placement = result.placement;
  EXPECT_EQ(placement.not_checked, "");
  EXPECT_EQ(placement.binding, topology::BindStatus::first_touch);
  ASSERT_EQ(placement.arrays.size(), 3u);
  const char* const names[] = {"a", "b", "c"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(placement.arrays[i].array, names[i]);
    EXPECT_EQ(placement.arrays[i].sampled, 2 * topology::kSampledPages) << names[i];
    EXPECT_EQ(placement.arrays[i].share(), 0.5) << names[i];
  }
  EXPECT_EQ(topology::placement_warnings(placement).size(), 3u);
  EXPECT_TRUE(result.validated);
}

TEST(MembandPlacement, NothingIsCheckedWithoutAPlan) {
  Config config = placed_config(2, {});
  EverythingOnNodeZero locator;
  config.page_locator = &locator;
  Result result;
  std::string error;
  ASSERT_EQ(run_placed(config, result, error), RunStatus::ok) << error;
  EXPECT_EQ(locator.calls, 0);
  EXPECT_EQ(result.placement.not_checked, "no placement was planned");
  EXPECT_TRUE(result.placement.arrays.empty());
}

TEST(MembandPlacement, ArraysBoundToEachNodeOfThisMachineAreThere) {
  topology::Topology topology;
  std::string error;
  ASSERT_EQ(topology::query_topology(topology, error), topology::QueryStatus::ok) << error;
  for (unsigned node : topology::nodes_with_memory(topology)) {
    const topology::MemoryPlan memory =
        topology::plan_memory(topology, {topology::MemoryPolicy::node, node}, {{}, {}});
    Result result;
    const RunStatus status = run_placed(placed_config(2, memory), result, error);
    // Where this process cannot bind at all, the run says so and measures nothing.
    if (status == RunStatus::allocation_failed &&
        (error.ends_with("(ENOSYS)") || error.ends_with("(EPERM)"))) {
      GTEST_SKIP() << error;
    }
    ASSERT_EQ(status, RunStatus::ok) << error;
    const topology::PlacementCheck& placement = result.placement;
    EXPECT_NE(placement.binding, topology::BindStatus::first_touch) << "node " << node;
    if (!placement.not_checked.empty()) {
      // Never a figure where the kernel would not say.
      EXPECT_TRUE(placement.arrays.empty()) << placement.not_checked;
      std::cout << "node " << node << ": placement not checked: " << placement.not_checked << "\n";
      continue;
    }
    ASSERT_EQ(placement.arrays.size(), 3u);
    for (const topology::ArrayPages& pages : placement.arrays) {
      EXPECT_EQ(pages.sampled, 2 * topology::kSampledPages) << pages.array;
      EXPECT_EQ(pages.share(), 1.0) << "node " << node << ", array " << pages.array;
    }
    EXPECT_TRUE(topology::placement_warnings(placement).empty()) << "node " << node;
  }
}

TEST(MembandPlacement, ABindingTheSystemRefusesFailsTheRunNamingTheNode) {
  topology::MemoryPlan memory;
  memory.placement = {topology::MemoryPolicy::node, 1000};
  memory.bound_nodes = {1000};
  memory.worker_nodes = {{1000}};
  Result result;
  std::string error;
  EXPECT_EQ(run_placed(placed_config(1, memory), result, error), RunStatus::allocation_failed);
  EXPECT_EQ(error.rfind("cannot bind memory to NUMA node 1000: ", 0), 0u) << error;
}

}  // namespace
}  // namespace memband::engine
