// What a chase's samples say, from samples made up by hand: ns per load from the clean
// samples, and the loads in flight with their plausibility.
#include <gtest/gtest.h>

#include <vector>

#include "latency/latency.hpp"
#include "tests/support/chase_samples.hpp"

namespace memband::latency {
namespace {

using testing::chase_samples;

TEST(MembandLatencyFigures, NanosecondsPerLoadAndLoadsInFlightFromCleanSamples) {
  const struct {
    const char* what;
    std::vector<double> many, one;  // seconds of 1000 loads of each chain
    std::vector<bool> disturbed;    // of the many-chain samples
    double best, median, worst, in_flight;
    bool plausible;  // from 1 to 4 loads in flight, give or take 5 %
  } cases[] = {
      {"all clean", {1e-6, 2e-6, 4e-6}, {8e-6}, {}, 1.0, 2.0, 4.0, 4 * 8.0 / 2.0, false},
      {"the slowest disturbed",
       {1e-6, 2e-6, 4e-5},
       {4e-6},
       {false, false, true},
       1.0,
       1.5,
       2.0,
       4 * 4.0 / 1.5,
       false},
      {"every sample disturbed: all count",
       {3e-6, 1e-6},
       {1e-6},
       {true, true},
       1.0,
       2.0,
       3.0,
       4 * 1.0 / 2.0,
       true},
      {"all 4 in flight", {2e-6}, {2e-6}, {}, 2.0, 2.0, 2.0, 4.0, true},
      {"4 % more than 4", {1e-6}, {1.04e-6}, {}, 1.0, 1.0, 1.0, 4 * 1.04, true},
      {"6 % more than 4", {1e-6}, {1.06e-6}, {}, 1.0, 1.0, 1.0, 4 * 1.06, false},
      {"1 in flight", {4e-6}, {1e-6}, {}, 4.0, 4.0, 4.0, 1.0, true},
      {"fewer than 1", {8e-6}, {1e-6}, {}, 8.0, 8.0, 8.0, 0.5, false},
  };
  for (const auto& c : cases) {
    const std::vector<ChainSamples> chains = {{4, chase_samples(1000, c.many, c.disturbed)},
                                              {1, chase_samples(1000, c.one)}};
    const LatencySummary s = summarize_latency(chains[0].samples);
    EXPECT_DOUBLE_EQ(s.best_ns, c.best) << c.what;
    EXPECT_DOUBLE_EQ(s.median_ns, c.median) << c.what;
    EXPECT_DOUBLE_EQ(s.worst_ns, c.worst) << c.what;
    EXPECT_DOUBLE_EQ(loads_in_flight(chains), c.in_flight) << c.what;
    EXPECT_EQ(in_flight_plausible(chains), c.plausible) << c.what << ": " << c.in_flight;
  }
  const std::vector<ChainSamples> alone = {{1, chase_samples(1000, {1e-6})}};
  EXPECT_EQ(loads_in_flight(alone), 0.0) << "one chain count: no figure";
  EXPECT_TRUE(in_flight_plausible(alone)) << "one chain count: nothing to mark";
}

}  // namespace
}  // namespace memband::latency
