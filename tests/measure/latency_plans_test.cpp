// The plans of memband latency and memband loaded on made-up machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/measure.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::measure {
namespace {

using testing::made_up_topology;

// Checks the plans that make_latency_plan and make_loaded_plan draw up from options and a made-up
// topology, without measuring anything. A latency plan is a list of chase sizes in whole cache
// lines, run by one worker on the first core. A loaded plan gives that first place to the chase
// and the remaining workers to the memory load, so it needs at least two workers. Options that
// cannot be met must come back as usage_error with a one-line message, whose wording is checked in
// part.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
constexpr std::uint64_t kGiB = kKiB * kMiB;

// The sizes go up in four steps per octave with both ends included: 4 KiB to 512 MiB is 2^12 to
// 2^29, 17 octaves, hence 4 * 17 + 1 = 69 sizes. The top is four times the L3 total but not under
// 512 MiB, and a quarter of the memory caps it: 4 x 32 MiB is raised to 512 MiB, while 1 GiB of
// memory brings that down to 256 MiB.
TEST(MembandLatencyPlans, SizesInWholeLinesFromFourKibToTheTopAndOneWorker) {
  const struct {
    const char* what;
    topology::Topology topo;
    unsigned line_bytes;  // given to every cache; 0: none given
    SizeRange latency;
    std::uint64_t first, last;
    std::size_t count;
    unsigned line;
    bool known;
  } cases[] = {
      {"a 32 MiB L3: 4 KiB to 512 MiB",
       made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB),
       64,
       {},
       4 * kKiB,
       512 * kMiB,
       4 * 17 + 1,
       64,
       true},
      {"two 128 MiB L3s: 4 x 256 MiB",
       made_up_topology(2, 4, 1, 128 * kMiB, 64 * kGiB),
       64,
       {},
       4 * kKiB,
       1 * kGiB,
       4 * 18 + 1,
       64,
       true},
      {"a small memory: a quarter of it",
       made_up_topology(1, 2, 1, 32 * kMiB, 1 * kGiB),
       64,
       {},
       4 * kKiB,
       256 * kMiB,
       4 * 16 + 1,
       64,
       true},
      {"no line size given: 64 assumed",
       made_up_topology(1, 2, 1, 32 * kMiB, 24 * kGiB),
       0,
       {},
       4 * kKiB,
       512 * kMiB,
       4 * 17 + 1,
       64,
       false},
  };
  for (const auto& c : cases) {
    topology::Topology topo = c.topo;
    // This overwrites whatever line size the made-up caches came with; 0 is how a machine that
    // reports none is played, and line_known must then be false.
    for (topology::Cache& cache : topo.caches) cache.line_bytes = c.line_bytes;
    LatencyPlan plan;
    std::string error;
    ASSERT_EQ(make_latency_plan(Options{}, {c.latency}, topo, plan, error), PlanStatus::ok)
        << c.what << ": " << error;
    ASSERT_FALSE(plan.sizes.empty()) << c.what;
    EXPECT_EQ(plan.sizes.front(), c.first) << c.what;
    EXPECT_EQ(plan.sizes.back(), c.last) << c.what;
    EXPECT_EQ(plan.sizes.size(), c.count) << c.what;
    // The steps between two powers of two need not fall on a line boundary by themselves, so each
    // size is checked, not just the two ends.
    for (const std::uint64_t size : plan.sizes) EXPECT_EQ(size % c.line, 0u) << c.what;
    EXPECT_EQ(plan.chase.line_bytes, c.line) << c.what;
    EXPECT_EQ(plan.line_known, c.known) << c.what;
    EXPECT_EQ(plan.pus, topo.cores.front().pus) << c.what << ": the first core of the spread";
    EXPECT_EQ(plan.chain_counts, std::vector<unsigned>{1}) << c.what;
    EXPECT_EQ(plan.sampling.timing, engine::Timing::step) << c.what;
  }
}

TEST(MembandLatencyPlans, ChainsAddOneChainAndABadRangeIsOneLine) {
  auto topo = made_up_topology(1, 2, 2, 32 * kMiB, 24 * kGiB);
  for (topology::Cache& cache : topo.caches) cache.line_bytes = 128;
  ChaseOptions latency;
  latency.chains = 8;
  latency.sizes.from = 1000;
  latency.sizes.to = 3000;
  latency.sizes.steps_per_octave = 1;
  LatencyPlan plan;
  std::string error;
  ASSERT_EQ(make_latency_plan(Options{}, latency, topo, plan, error), PlanStatus::ok) << error;
  // The count asked for comes first and a single chain is added after it, as the one to compare
  // with.
  EXPECT_EQ(plan.chain_counts, (std::vector<unsigned>{8, 1}));
  // 1000 bytes is 7.8 lines of 128 and becomes 8, or 1024 bytes; one octave on is 2048. The end,
  // 3000 bytes, is 23.4 lines and comes down to 23, or 2944, which closes the list though it is
  // less than an octave further.
  EXPECT_EQ(plan.sizes, (std::vector<std::uint64_t>{1024, 2048, 2944})) << "whole 128-byte lines";
  const struct {
    std::optional<std::uint64_t> from, to;
    const char* says;
  } bad[] = {{64 * kMiB, 1 * kMiB, "--from 64 MiB is larger than --to 1 MiB"},
             {{}, 16 * kGiB, "does not fit in half of the 24 GiB of memory"}};
  // The second row has no --from, so its --to fails by itself: 16 GiB is more than 12 GiB, half of
  // the memory.
  for (const auto& b : bad) {
    latency.sizes.from = b.from;
    latency.sizes.to = b.to;
    EXPECT_EQ(make_latency_plan(Options{}, latency, topo, plan, error), PlanStatus::usage_error)
        << b.says;
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// Two NUMA nodes of 2 cores, 2 hardware threads each: PUs 0-3 first threads, 4-7 second.
TEST(MembandLoadedPlans, TheChaseOnTheFirstCoreAndTheLoadOnTheOthers) {
  // Node 0 has the cores with PUs 0/4 and 1/5, node 1 those with 2/6 and 3/7. Workers alternate
  // between the nodes, hence the order 0, 2, 1, 3 in the table; the first entry is the chase's.
  const auto topo = made_up_topology(2, 2, 2, 32 * kMiB, 64 * kGiB);
  const struct {
    const char* what;
    Options options;
    std::vector<std::vector<unsigned>> pus;
  } cases[] = {
      {"every core", Options{}, {{0, 4}, {2, 6}, {1, 5}, {3, 7}}},
      {"--threads 2",
       [] {
         Options o;
         o.threads = 2;
         return o;
       }(),
       {{0, 4}, {2, 6}}},
      {"--bind pu --threads 5",
       [] {
         // With one worker per processing unit, the first threads of all four cores are used up
         // before a second thread is taken, so the fifth worker lands on PU 4, beside the chase on
         // PU 0. Bound to cores, 5 workers would be refused here.
         Options o;
         o.threads = 5;
         o.bind = Bind::pu;
         return o;
       }(),
       {{0}, {2}, {1}, {3}, {4}}},
  };
  for (const auto& c : cases) {
    LoadOptions load;
    load.kernel = engine::kernel_named("triad");
    // Deliberately not ascending: the plan must keep the delays in the order given.
    load.delays = {100, 0};
    LoadedPlan plan;
    std::string error;
    ASSERT_EQ(make_loaded_plan(c.options, ChaseOptions{}, load, topo, plan, error), PlanStatus::ok)
        << c.what << ": " << error;
    EXPECT_EQ(plan.worker_pus, c.pus) << c.what;
    EXPECT_EQ(plan.chase_bytes, default_latency_top_bytes(topo)) << c.what;
    EXPECT_EQ(plan.chase.lines * plan.chase.line_bytes, plan.chase_bytes) << c.what;
    EXPECT_EQ(plan.load.kernel, engine::kernel_named("triad")) << c.what;
    EXPECT_EQ(plan.load.delays, (std::vector<std::uint64_t>{100, 0})) << c.what;
    EXPECT_EQ(plan.load_size_bytes, 1 * kGiB) << c.what << ": at least 1 GiB";
    // Elements are 8 bytes each, so 1 GiB makes 134217728 of them.
    EXPECT_EQ(plan.load.elements * 8, plan.load_size_bytes) << c.what;
    EXPECT_EQ(plan.sampling.timing, engine::Timing::window) << c.what;
  }
  LoadOptions sized;
  sized.size = 6 * kMiB;
  // Errors about the size open with this label, not with the byte count, which is why the 191-byte
  // row below still expects '6MiB'.
  sized.size_label = "--load-size '6MiB'";
  ChaseOptions chase;
  // One byte short of 15626 lines of 64 bytes, so it shows that the top is rounded down to 15625
  // lines, or 1000000 bytes, and not to the nearest line.
  chase.sizes.to = 1000063;
  LoadedPlan plan;
  std::string error;
  ASSERT_EQ(make_loaded_plan(Options{}, chase, sized, topo, plan, error), PlanStatus::ok) << error;
  EXPECT_EQ(plan.load_size_bytes, 6 * kMiB) << "--load-size";
  EXPECT_EQ(plan.load.elements, 6 * kMiB / 8) << "--load-size";
  EXPECT_EQ(plan.chase_bytes, 1000000u) << "--size in whole lines";
  // 4 workers: 3 load the memory, a line of each array at least, and the chase none.
  const struct {
    std::uint64_t bytes;
    const char* says;  // "" when taken
  } small[] = {
      {192, ""}, {191, "--load-size '6MiB': too small for 3 load workers"}, {8, "too small"}};
  // The limit is 3 load workers x 64 bytes = 192 bytes, which gives 24 elements, 8 for each
  // worker; a single byte less is refused.
  for (const auto& c : small) {
    sized.size = c.bytes;
    const PlanStatus status = make_loaded_plan(Options{}, chase, sized, topo, plan, error);
    if (*c.says == '\0') {
      EXPECT_EQ(status, PlanStatus::ok) << c.bytes << " bytes: " << error;
      EXPECT_EQ(plan.load.elements, c.bytes / 8) << c.bytes << " bytes";
      EXPECT_EQ(plan.load_size_bytes, c.bytes) << c.bytes << " bytes";
    } else {
      EXPECT_EQ(status, PlanStatus::usage_error) << c.bytes << " bytes";
      EXPECT_NE(error.find(c.says), std::string::npos) << c.bytes << " bytes: " << error;
    }
  }
}

TEST(MembandLoadedPlans, TooFewWorkersForALoadIsAClearUsageError) {
  const struct {
    const char* what;
    topology::Topology topo;
    std::optional<unsigned> threads;
    const char* says;
    // Only the last row sets this. Bound to cores, two hardware threads on one core still make
    // room for just one worker, as the first and fourth rows show.
    Bind bind = Bind::core;
  } cases[] = {
      {"one core", made_up_topology(1, 1, 2, 32 * kMiB, 24 * kGiB), std::nullopt,
       "only 1 core is allowed here, and memband loaded needs two workers"},
      {"--threads 1", made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB), 1u,
       "--threads 1: memband loaded needs at least 2 workers"},
      {"more threads than cores", made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB), 5u,
       "--threads 5: only 4 cores are allowed here"},
      {"more threads than the one core", made_up_topology(1, 1, 2, 32 * kMiB, 24 * kGiB), 2u,
       "--threads 2: only 1 core is allowed here"},
      {"more threads than the one PU", made_up_topology(1, 1, 1, 32 * kMiB, 24 * kGiB), 2u,
       "--threads 2: only 1 processing unit is allowed here", Bind::pu},
  };
  for (const auto& c : cases) {
    Options options;
    options.threads = c.threads;
    options.bind = c.bind;
    LoadedPlan plan;
    std::string error;
    EXPECT_EQ(make_loaded_plan(options, ChaseOptions{}, LoadOptions{}, c.topo, plan, error),
              PlanStatus::usage_error)
        << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    // The message must stay on one line, whatever the reason for the refusal.
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace memband::measure
