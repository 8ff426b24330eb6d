// A run's size found by measurement, on a clock made up for the test: the probe through the
// engine, the growth's limits, the run at the size found with none of the probe's samples;
// which runs get the residency check; --stores auto from each kernel's own footprint.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "measure/measure.hpp"
#include "tests/support/engine_doubles.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::measure {
namespace {

using testing::made_up_topology;
using testing::SteppingClock;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// One unpinned worker from 1 MiB up to `cap`, each sample as short as the clock allows. On a
// clock of 10 us a reading a window of 1 ms holds 100 blocks at any size: the probe's
// figure is the same at every size.
Plan probe_plan(std::uint64_t cap) {
  Options options;
  options.threads = 1;
  options.bind = Bind::none;
  options.kernels = {engine::kernel_named("copy")};
  options.sampling.min_time_s = 0.0;
  options.sampling.repetitions = 2;
  options.sampling.resolutions_per_sample = 1.0;
  Plan plan;
  std::string error;
  EXPECT_EQ(make_run_plan(options, made_up_topology(1, 2, 1, 32 * kMiB, 24 * kGiB), plan, error),
            PlanStatus::ok)
      << error;
  EXPECT_TRUE(plan.find_size);
  resize_plan(plan, kMiB);
  plan.size_cap = cap;
  return plan;
}

// The made-up clock's figure steps from one size to another as its readings fall in the
// window; it settles within the 64 MiB all the same.
TEST(MembandSizing, TheProbeThroughTheEngineGrowsUntilItSettles) {
  SteppingClock clock(1e-4);
  engine::SampleHook hook;
  engine::Progress progress;
  const sizing::Growth growth = find_size(probe_plan(64 * kMiB), clock, hook, progress);
  EXPECT_EQ(growth.bound, sizing::Bound::none) << growth.warning(report::format_bytes);
  ASSERT_GE(growth.points.size(), 3u) << "a quarter of the size chosen probed";
  EXPECT_TRUE(sizing::settled(growth.points));
  double seconds = 0.0;
  for (std::size_t i = 0; i < growth.points.size(); ++i) {
    EXPECT_EQ(growth.points[i].bytes, kMiB << i);
    EXPECT_GT(growth.points[i].gbps, 0.0);
    // Each probe's seconds, from its array's allocation to its end, are on the clock.
    EXPECT_GT(growth.points[i].seconds, 10 * 1e-3);
    seconds += growth.points[i].seconds;
  }
  EXPECT_EQ(growth.chosen_bytes, growth.points.back().bytes);
  EXPECT_DOUBLE_EQ(growth.seconds, seconds);
  EXPECT_FALSE(growth.past.has_value());
}

TEST(MembandSizing, AtTheMemoryRuleTheProbeLooksOncePastIt) {
  SteppingClock clock(1e-4);
  engine::SampleHook hook;
  engine::Progress progress;
  const sizing::Growth growth = find_size(probe_plan(2 * kMiB), clock, hook, progress);
  ASSERT_EQ(growth.points.size(), 2u);
  EXPECT_EQ(growth.chosen_bytes, 2 * kMiB);
  ASSERT_TRUE(growth.past.has_value());
  EXPECT_EQ(growth.past->bytes, 4 * kMiB);
  EXPECT_GT(growth.past->gbps, 0.0);
  // The made-up clock's figures need not be flat from one size to the next: the look's
  // verdict is the growth rule's (tested on made-up curves).
  std::vector<sizing::ProbePoint> with = growth.points;
  with.push_back(*growth.past);
  const bool settled = sizing::settled(with);
  EXPECT_EQ(growth.bound, settled ? sizing::Bound::none : sizing::Bound::memory);
  EXPECT_EQ(growth.words(report::format_bytes).find("one array past the memory bound: settled") !=
                std::string::npos,
            settled)
      << growth.words(report::format_bytes);
}

// The look past weighs one array of twice the last size (of every process on the machine),
// not three: with room for 1 GiB beside the rest and 2 GiB to spare, but not for 3 GiB.
TEST(MembandSizing, TheLookPastTheMemoryRuleNeedsRoomForOneArrayOnly) {
  topology::MemoryLimits limits = topology::query_memory_limits();
  limits.address_space_limit.reset();
  const std::optional<std::uint64_t> room = limits.allocatable();
  constexpr std::uint64_t kSharing = 256;  // 4 MiB each: 1 GiB for one array, 3 GiB for three
  if (!room || *room < 4 * kGiB) GTEST_SKIP() << "the memory available is not known or small";
  SteppingClock clock(1e-4);
  engine::SampleHook hook;
  engine::Progress progress;
  Plan plan = probe_plan(2 * kMiB);
  plan.sharing = kSharing;
  plan.other_bytes = *room - 2 * kGiB - 8 * kMiB;
  const sizing::Growth growth = find_size(plan, clock, hook, progress);
  ASSERT_EQ(growth.points.size(), 2u) << "three arrays of 2 MiB (1.5 GiB) fit beside the rest";
  ASSERT_TRUE(growth.past.has_value()) << "one array of 4 MiB fits, three would not";
  EXPECT_EQ(growth.past->bytes, 4 * kMiB);
}

// Agrees as a job's ranks would: every process says no to the memory check.
class NoRoomHook final : public engine::SampleHook {
 public:
  bool all_ready(bool ready) override {
    ++asked;
    // The probe's own array is allocated and checked through here too.
    return ready && asked != check;
  }
  int asked = 0;
  int check = 0;
};

// Another process starts at 4 MiB: the largest start is every process's.
class LargerStartHook final : public engine::SampleHook {
 public:
  double largest(double value) override {
    return value == static_cast<double>(kMiB) ? static_cast<double>(4 * kMiB) : value;
  }
};

TEST(MembandSizing, TheGrowthStartsAtTheLargestStartOfAnyProcess) {
  SteppingClock clock(1e-4);
  LargerStartHook hook;
  engine::Progress progress;
  const sizing::Growth growth = find_size(probe_plan(64 * kMiB), clock, hook, progress);
  ASSERT_FALSE(growth.points.empty());
  EXPECT_EQ(growth.points.front().bytes, 4 * kMiB);
}

TEST(MembandSizing, EveryDecisionGoesThroughTheHook) {
  // The first probe asks twice (its array, its workers); the memory check of the next size
  // is the third question: refused, the growth stops at the first size.
  SteppingClock clock(1e-4);
  NoRoomHook hook;
  hook.check = 3;
  engine::Progress progress;
  Plan plan = probe_plan(64 * kMiB);
  const sizing::Growth growth = find_size(plan, clock, hook, progress);
  EXPECT_EQ(growth.points.size(), 1u);
  EXPECT_EQ(growth.chosen_bytes, kMiB);
  EXPECT_GE(hook.asked, 3);
}

TEST(MembandSizing, TheRunIsMeasuredAtTheSizeFoundWithNoneOfTheProbesSamples) {
  SteppingClock clock(1e-4);
  std::FILE* messages = std::tmpfile();
  ASSERT_NE(messages, nullptr);
  Invocation invocation{"1.0", &clock, Messages(messages), {"memband"}};
  const Plan plan = probe_plan(64 * kMiB);
  report::Run run;
  std::string error;
  ASSERT_EQ(
      measure_run(invocation, plan, made_up_topology(1, 2, 1, 32 * kMiB, 24 * kGiB), run, error),
      engine::RunStatus::ok)
      << error;
  std::fclose(messages);
  ASSERT_TRUE(run.size_found.has_value());
  const std::uint64_t chosen = run.size_found->chosen_bytes;
  EXPECT_GE(chosen, 4 * kMiB) << "a quarter of it probed";
  EXPECT_EQ(run.size_bytes, chosen);
  EXPECT_EQ(run.elements, chosen / 8);
  ASSERT_EQ(run.result.kernels.size(), 1u);
  EXPECT_EQ(run.result.kernels[0].bytes_per_pass, 2u * chosen);
  EXPECT_EQ(run.result.kernels[0].samples.size(), 2u) << "the run's two, not the probe's ten";
  EXPECT_FALSE(run.result.residency.has_value()) << "no residency check without --size";
  EXPECT_TRUE(run.result.validated);
  const std::string table = report::text(run, report::Format::table);
  EXPECT_NE(table.find("Size:           " + report::format_bytes(chosen) +
                       " per array, found by measurement: read "),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("Size probe:     read over one array by the run's 1 worker at " +
                       std::to_string(run.size_found->points.size()) + " sizes"),
            std::string::npos)
      << table;
}

TEST(MembandSizing, OnlyARunWithASizeGivenIsChecked) {
  const auto topo = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  Options options;
  Plan plan;
  std::string error;
  ASSERT_EQ(make_run_plan(options, topo, plan, error), PlanStatus::ok) << error;
  EXPECT_TRUE(plan.find_size);
  EXPECT_EQ(plan.size_bytes, 128 * kMiB) << "the growth starts at today's rule";
  EXPECT_EQ(plan.size_cap, 2 * kGiB) << "a twelfth of 24 GiB";
  EXPECT_FALSE(plan.config.residency.has_value());
  options.size = 256 * kMiB;
  ASSERT_EQ(make_run_plan(options, topo, plan, error), PlanStatus::ok) << error;
  EXPECT_FALSE(plan.find_size);
  ASSERT_TRUE(plan.config.residency.has_value());
  EXPECT_EQ(plan.config.residency->repetitions, 10u);
  EXPECT_EQ(plan.config.residency->timing, engine::Timing::window);

  // A sweep's sizes are its own; a scaling run is checked once, with every thread.
  SeriesPlan sweep;
  ASSERT_EQ(make_sweep_plan(options, {16 << 10, 64 * kMiB, "", 1}, topo, sweep, error),
            PlanStatus::ok)
      << error;
  for (const Plan& point : sweep.points) {
    EXPECT_FALSE(point.find_size);
    EXPECT_FALSE(point.config.residency.has_value());
  }
  SeriesPlan scaling;
  ASSERT_EQ(make_scaling_plan(options, topo, scaling, error), PlanStatus::ok) << error;
  ASSERT_EQ(scaling.points.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(scaling.points[i].config.residency) << i;
  EXPECT_TRUE(scaling.points[3].config.residency.has_value());
  options.size.reset();
  ASSERT_EQ(make_scaling_plan(options, topo, scaling, error), PlanStatus::ok) << error;
  EXPECT_TRUE(scaling.points.back().find_size);
}

// The stores of each kernel in run order (copy, scale, add, triad, read, write).
std::vector<kernels::Stores> stores_of(const Plan& plan) {
  std::vector<kernels::Stores> stores;
  for (std::size_t k = 0; k < plan.config.kernels.size(); ++k) {
    const kernels::Kernels* code =
        plan.config.kernel_code.empty() ? plan.config.implementation : plan.config.kernel_code[k];
    stores.push_back(code->stores);
  }
  return stores;
}

TEST(MembandSizing, AutoStoresFromEachKernelsOwnFootprint) {
  if (&kernels::fastest_kernels(kernels::Stores::streaming) == &kernels::plain_kernels()) {
    GTEST_SKIP() << "no vector kernels here: every kernel stores through the caches";
  }
  using enum kernels::Stores;
  const auto topo = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  const struct {
    const char* name;
    std::uint64_t size;
    StoresChoice choice;
    std::vector<kernels::Stores> stores;
    bool own;  // kernels with stores of their own
  } cases[] = {
      // 3 x 12 MiB beyond the 32 MiB the workers reach; copy's and scale's two arrays, and
      // write's one, within; read stores nothing and takes the three arrays' set.
      {"12 MiB",
       12 * kMiB,
       StoresChoice::automatic,
       {cached, cached, streaming, streaming, streaming, cached},
       true},
      {"10 MiB: all within",
       10 * kMiB,
       StoresChoice::automatic,
       {cached, cached, cached, cached, cached, cached},
       false},
      {"20 MiB: write's one array within",
       20 * kMiB,
       StoresChoice::automatic,
       {streaming, streaming, streaming, streaming, streaming, cached},
       true},
      {"40 MiB: all beyond",
       40 * kMiB,
       StoresChoice::automatic,
       {streaming, streaming, streaming, streaming, streaming, streaming},
       false},
      {"12 MiB, nt asked for",
       12 * kMiB,
       StoresChoice::streaming,
       {streaming, streaming, streaming, streaming, streaming, streaming},
       false},
  };
  for (const auto& c : cases) {
    Options options;
    options.size = c.size;
    options.stores = c.choice;
    Plan plan;
    std::string error;
    ASSERT_EQ(make_run_plan(options, topo, plan, error), PlanStatus::ok) << error;
    EXPECT_EQ(stores_of(plan), c.stores) << c.name;
    EXPECT_EQ(!plan.config.kernel_code.empty(), c.own) << c.name;
  }
}

TEST(MembandSizing, TheCachesAsTheGrowthShowedThemBehave) {
  const auto growth_of = [](std::vector<std::pair<std::uint64_t, double>> points,
                            std::uint64_t chosen) {
    sizing::Growth growth;
    for (const auto& [bytes, gbps] : points) growth.points.push_back({bytes, gbps, 0.1});
    growth.chosen_bytes = chosen;
    return growth;
  };
  EXPECT_EQ(
      measured_cache_bytes(growth_of(
          {{128 * kMiB, 900}, {256 * kMiB, 495}, {512 * kMiB, 269}, {kGiB, 201}, {2 * kGiB, 195}},
          2 * kGiB)),
      512 * kMiB)
      << "1 GiB reads within 6.5 % of the 2 GiB chosen";
  EXPECT_EQ(
      measured_cache_bytes(growth_of({{512 * kMiB, 290}, {kGiB, 207}, {2 * kGiB, 195}}, 2 * kGiB)),
      512 * kMiB)
      << "6.2 % faster at 1 GiB: within the growth rule's noise, as the growth took it";
  EXPECT_EQ(measured_cache_bytes(growth_of({{128 * kMiB, 170}, {256 * kMiB, 168}}, 256 * kMiB)),
            std::nullopt)
      << "settled from the start: nothing measured";
  EXPECT_EQ(measured_cache_bytes(growth_of({}, 128 * kMiB)), std::nullopt);

  // The growth showed caches holding part of 16 MiB: write's 24 MiB is beyond them, though
  // within the 32 MiB reported.
  if (&kernels::fastest_kernels(kernels::Stores::streaming) == &kernels::plain_kernels()) return;
  const auto topo = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  Options options;
  Plan plan;
  std::string error;
  ASSERT_EQ(make_run_plan(options, topo, plan, error), PlanStatus::ok) << error;
  const sizing::Growth growth = growth_of({{16 * kMiB, 500}, {24 * kMiB, 300}}, 24 * kMiB);
  resize_plan(plan, 24 * kMiB);
  EXPECT_EQ(stores_of(plan).back(), kernels::Stores::cached);
  resize_plan(plan, 24 * kMiB, &growth);
  EXPECT_EQ(stores_of(plan).back(), kernels::Stores::streaming);
  EXPECT_EQ(plan.size_bytes, 24 * kMiB);
  EXPECT_EQ(plan.config.elements, 24 * kMiB / 8);
}

TEST(MembandSizing, TheMemoryRuleIsATwelfthSharedByTheProcessesOnTheMachine) {
  EXPECT_EQ(largest_array_bytes(made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB)), 2 * kGiB);
  EXPECT_EQ(largest_array_bytes(made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB), 4), 512 * kMiB);
  // 23.5 GiB / 12 = 2005.3 MiB: whole 2 MiB below.
  EXPECT_EQ(largest_array_bytes(made_up_topology(1, 4, 1, 32 * kMiB, 47 * kGiB / 2)), 2004 * kMiB);
  EXPECT_GT(largest_array_bytes(made_up_topology(1, 4, 1, 32 * kMiB, 0)), 1000 * kGiB);
}

}  // namespace
}  // namespace memband::measure
