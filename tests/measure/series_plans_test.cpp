// Sweep and scaling plans: the size series and the plans made on made-up machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/measure.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::measure {
namespace {

using testing::made_up_topology;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
constexpr std::uint64_t kGiB = kKiB * kMiB;

TEST(MembandSweepSizes, EdgesIncludedNoDuplicatesWholeLines) {
  const struct {
    std::uint64_t from, to;
    unsigned steps;
    std::uint64_t unit;
    std::vector<std::uint64_t> sizes;
  } cases[] = {
      {16 * kKiB, 256 * kKiB, 1, 64, {16384, 32768, 65536, 131072, 262144}},
      {16 * kKiB,
       64 * kKiB,
       4,
       64,
       {16384, 19456, 23168, 27584, 32768, 38976, 46336, 55104, 65536}},
      // An upper edge off the series is still the last size, rounded down to whole lines.
      {16 * kKiB, 100000, 1, 64, {16384, 32768, 65536, 99968}},
      // Steps finer than a line collapse into one size each.
      {64, 256, 16, 64, {64, 128, 192, 256}},
      {16 * kKiB, 16 * kKiB, 4, 192, {16320}},
      {1000, 1000, 4, 64, {960}},
      {10, 20, 4, 64, {64}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sweep_sizes(c.from, c.to, c.steps, c.unit), c.sizes)
        << c.from << " to " << c.to << ", " << c.steps << " per octave, unit " << c.unit;
  }
}

TEST(MembandSweepPlans, CachedStoresInsideTheLastCacheAndOneUnitPerThread) {
  // One node of 4 cores, a 32 MiB L3: three arrays of 8 MiB fit, of 16 MiB do not.
  const auto topo = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  Options options;
  options.threads = 3;
  SizeRange series;
  series.from = 1 * kMiB;
  series.to = 32 * kMiB;
  series.steps_per_octave = 1;
  SeriesPlan sweep;
  const std::vector<Plan>& plans = sweep.points;
  std::string error;
  ASSERT_EQ(make_sweep_plan(options, series, topo, sweep, error), PlanStatus::ok) << error;
  ASSERT_EQ(plans.size(), 6u);
  for (const Plan& plan : plans) {
    EXPECT_EQ(plan.size_bytes % (3 * 64), 0u) << plan.size_bytes;
    EXPECT_EQ(plan.config.worker_pus.size(), 3u) << plan.size_bytes;
    if (plan.config.implementation == &kernels::plain_kernels()) continue;
    const bool inside = 3 * plan.size_bytes <= 32 * kMiB;
    EXPECT_EQ(plan.config.implementation->stores,
              inside ? kernels::Stores::cached : kernels::Stores::streaming)
        << plan.size_bytes;
  }
  series.from = 64 * kMiB;
  EXPECT_EQ(make_sweep_plan(options, series, topo, sweep, error), PlanStatus::usage_error);
  EXPECT_NE(error.find("--from"), std::string::npos) << error;
  // No whole number of 3 lines from --from to --to: refused, the sizes either side named,
  // never a size outside the range measured.
  const struct {
    std::uint64_t from, to;
    const char* says;
  } outside[] = {
      {4 * kKiB, 4 * kKiB, "the nearest are 4032 B and 4224 B"},
      {4100, 4200, "the nearest are 4032 B and 4224 B"},
      {100, 150, "the nearest is 192 B"},
  };
  for (const auto& c : outside) {
    series.from = c.from;
    series.to = c.to;
    EXPECT_EQ(make_sweep_plan(options, series, topo, sweep, error), PlanStatus::usage_error)
        << c.from << " to " << c.to;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_EQ(default_sweep_top_bytes(topo), 256 * kMiB);
  EXPECT_EQ(default_sweep_top_bytes(made_up_topology(2, 4, 1, 128 * kMiB, 64 * kGiB)), 1 * kGiB);
}

// Two NUMA nodes of 2 cores, 2 hardware threads each: PUs 0-3 first threads, 4-7 second.
TEST(MembandScalingPlans, EachAddedThreadTakesANewCoreNodesInTurn) {
  const auto topo = made_up_topology(2, 2, 2, 32 * kMiB, 64 * kGiB);
  const std::vector<std::vector<unsigned>> order = {{0, 4}, {2, 6}, {1, 5}, {3, 7}};
  SeriesPlan scaling;
  const std::vector<Plan>& plans = scaling.points;
  std::string error;
  ASSERT_EQ(make_scaling_plan(Options{}, topo, scaling, error), PlanStatus::ok) << error;
  ASSERT_EQ(plans.size(), 4u) << "default: up to one thread per core";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::vector<std::vector<unsigned>> first(order.begin(), order.begin() + i + 1);
    EXPECT_EQ(plans[i].config.worker_pus, first) << i + 1 << " threads";
    EXPECT_EQ(plans[i].size_bytes, default_array_bytes(topo)) << i + 1 << " threads";
  }
  Options too_many;
  too_many.threads = 5;
  EXPECT_EQ(make_scaling_plan(too_many, topo, scaling, error), PlanStatus::usage_error);
  EXPECT_NE(error.find("only 4 cores"), std::string::npos) << error;
}

}  // namespace
}  // namespace memband::measure
