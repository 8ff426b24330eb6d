// The statistics against values worked out here: U and its p-value by enumerating every
// split of the values, the tie correction, the widening for serial correlation, and the
// bootstrap interval's coverage on made-up samples of known ratio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "stats/stats.hpp"

namespace memband::stats {
namespace {

std::string text(const std::vector<double>& values) {
  std::string out = "{";
  for (const double v : values) out += (out.size() > 1 ? "," : "") + std::to_string(v);
  return out + "}";
}

// The two-sided p-value of U by enumeration: the share of all ways of splitting the pooled
// values into sides of these sizes whose U lies at least as far from its mean.
double enumerated_p_value(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> all = x;
  all.insert(all.end(), y.begin(), y.end());
  const double mean = static_cast<double>(x.size() * y.size()) / 2.0;
  const double observed = std::abs(u_statistic(x, y) - mean);
  std::vector<bool> in_first(all.size(), false);
  std::fill(in_first.begin(), in_first.begin() + static_cast<std::ptrdiff_t>(x.size()), true);
  std::size_t splits = 0, as_far = 0;
  do {
    std::vector<double> first, second;
    for (std::size_t i = 0; i < all.size(); ++i) (in_first[i] ? first : second).push_back(all[i]);
    ++splits;
    as_far += std::abs(u_statistic(first, second) - mean) >= observed - 1e-9;
  } while (std::prev_permutation(in_first.begin(), in_first.end()));
  return static_cast<double>(as_far) / static_cast<double>(splits);
}

TEST(MannWhitney, SmallSamplesWithoutTiesTakeTheExactDistribution) {
  const struct {
    std::vector<double> x, y;
    double u;  // pairs with x > y, counted by hand
  } cases[] = {
      {{1, 2, 3}, {4, 5, 6}, 0},
      {{4, 5, 6}, {1, 2, 3}, 9},
      {{1.5, 3.5, 7}, {2, 4, 5, 6}, 5},
      {{10, 20, 30, 40, 50}, {15, 25, 35, 45, 55, 60}, 10},
      {{3, 8, 1, 9, 4, 7, 2, 6}, {5, 10, 12, 11, 0.5, 13, 14, 15}, 12},
      {{2.2, 9.1}, {0.3, 1.1, 5.5, 6.6, 7.7, 8.8, 9.9, 10.5}, 8},
      {{1, 3, 5, 7, 9, 11, 13, 15}, {2, 4, 6, 8, 10, 12, 14, 16}, 28},
  };
  for (const auto& c : cases) {
    const std::string name = text(c.x) + " against " + text(c.y);
    EXPECT_EQ(u_statistic(c.x, c.y), c.u) << name;
    const UTest test = mann_whitney({c.x}, {c.y});
    EXPECT_EQ(test.u, c.u) << name;
    EXPECT_EQ(test.method, UMethod::exact) << name;
    EXPECT_FALSE(test.ties) << name;
    EXPECT_NEAR(test.p, enumerated_p_value(c.x, c.y), 1e-12) << name;
  }
}

TEST(MannWhitney, TiesTakeTheNormalApproximationWithTheTieCorrection) {
  // Heavy ties with the sides apart, where leaving out the tie correction would give a
  // p-value two to six times the enumerated one; and a few ties among spread values.
  const struct {
    std::vector<double> x, y;
    double u;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, 0},
      {{1, 1, 1, 1, 1, 1, 2, 2}, {2, 2, 3, 3, 3, 3, 3, 3}, 2},
      {{1, 2, 2, 3, 5, 6, 6, 8}, {2, 4, 5, 6, 7, 8, 9, 9}, 17},
  };
  for (const auto& c : cases) {
    const std::string name = text(c.x) + " against " + text(c.y);
    const UTest test = mann_whitney({c.x}, {c.y});
    EXPECT_EQ(test.u, c.u) << name;
    EXPECT_EQ(u_statistic(c.x, c.y), c.u) << name;
    EXPECT_EQ(test.method, UMethod::normal) << name;
    EXPECT_TRUE(test.ties) << name;
    const double enumerated = enumerated_p_value(c.x, c.y);
    EXPECT_LT(std::abs(std::log(test.p / enumerated)), std::log(1.25))
        << name << ": p " << test.p << ", enumerated " << enumerated;
  }
  const UTest all_tied = mann_whitney({{3, 3, 3}}, {{3, 3, 3, 3}});
  EXPECT_EQ(all_tied.p, 1.0);
}

TEST(MannWhitney, LargeSamplesAndSeriallyCorrelatedRuns) {
  // Two sides of 40 values apart by a quarter of their spread: the normal approximation,
  // close to the exact distribution without ties.
  Random random(7);
  std::vector<double> x, y;
  for (int i = 0; i < 40; ++i) x.push_back(100 + random.normal() * 4);
  for (int i = 0; i < 40; ++i) y.push_back(101 + random.normal() * 4);
  const UTest independent = mann_whitney({x}, {y});
  EXPECT_EQ(independent.method, UMethod::normal);
  EXPECT_NEAR(independent.p, exact_u_p_value(40, 40, independent.u), 0.01);
  EXPECT_NEAR(independent.dependence, 1.0, 0.5) << "shuffled values barely widen";

  // The same values sorted within each side, as a level that drifts through a run: no
  // longer independent, so the variance widens and the p-value grows.
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  const UTest drifting = mann_whitney({x}, {y});
  EXPECT_EQ(drifting.u, independent.u);
  EXPECT_GT(drifting.dependence, 5.0);
  EXPECT_GT(drifting.p, independent.p);
}

TEST(MannWhitney, ASideOfEqualValuesIsNotCorrelated) {
  // Equal values have equal ranks: no variation, so no serial correlation to widen for,
  // however the mean of the ranks rounds. A 25 % difference is then plain.
  const struct {
    std::size_t n;
    double base, candidate;
  } cases[] = {{30, 10.0, 12.5}, {21, 0.1, 0.3}, {97, 3.3, 3.7}, {1000, 12.5, 10.0}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.n) + " x " + std::to_string(c.candidate) +
                             " against " + std::to_string(c.n) + " x " + std::to_string(c.base);
    const UTest test =
        mann_whitney({std::vector<double>(c.n, c.candidate)}, {std::vector<double>(c.n, c.base)});
    EXPECT_EQ(test.method, UMethod::normal) << name;
    EXPECT_EQ(test.dependence, 1.0) << name;
    EXPECT_LT(test.p, 1e-6) << name;
  }
}

TEST(MannWhitney, EachSideWidensItsOwnShareOfTheVariance) {
  // A side of values that drift (sorted: their ranks follow each other, ρ held to 0.9, a
  // factor of 19) against a side of equal values (no variation: a factor of 1), of
  // different sizes. U's variance is n2 x the first side's share plus n1 x the second's.
  std::vector<double> drifting;
  for (int i = 0; i < 120; ++i) drifting.push_back(200.0 + i);
  const std::vector<double> level(40, 100.0);
  const struct {
    const char* what;
    Runs first, second;
    double dependence;  // (n2 f1 + n1 f2) / n
  } cases[] = {
      {"120 drifting against 40 equal", {drifting}, {level}, (40 * 19.0 + 120 * 1.0) / 160},
      {"40 equal against 120 drifting", {level}, {drifting}, (120 * 1.0 + 40 * 19.0) / 160},
  };
  for (const auto& c : cases) {
    const UTest test = mann_whitney(c.first, c.second);
    EXPECT_EQ(test.method, UMethod::normal) << c.what;
    EXPECT_NEAR(test.dependence, c.dependence, 1e-9) << c.what;
  }
}

// A run of `n` values of a lag-1 autoregression of correlation `rho` about 100, scatter 1.
std::vector<double> correlated_run(Random& random, std::size_t n, double rho) {
  std::vector<double> values;
  double level = random.normal();
  for (std::size_t i = 0; i < n; ++i) {
    values.push_back(100 + level);
    level = rho * level + std::sqrt(1 - rho * rho) * random.normal();
  }
  return values;
}

TEST(MannWhitney, CorrelatedSmallSidesTakeTheWidenedNormalApproximation) {
  // Sides of one distribution, so that p < 0.05 should come about 1 time in 20: the exact
  // distribution, which takes the values as independent, gives it far more often when they
  // follow each other; uncorrelated sides keep it.
  const struct {
    std::size_t n;
    double rho;
    double most_below;  // the share of pairs with p < 0.05, at most
    bool exact_kept;    // uncorrelated: the exact distribution wherever no correlation shows
  } cases[] = {
      {20, 0.7, 0.2, false}, {25, 0.8, 0.2, false}, {12, 0.0, 0.09, true}, {20, 0.0, 0.09, true}};
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.n) + " values a side, correlation " + std::to_string(c.rho);
    Random random(20261223);
    constexpr int kPairs = 400;
    int below = 0, exact = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
      const UTest test =
          mann_whitney({correlated_run(random, c.n, c.rho)}, {correlated_run(random, c.n, c.rho)});
      below += test.p < 0.05;
      exact += test.method == UMethod::exact;
      if (test.method == UMethod::exact) {
        EXPECT_EQ(test.dependence, 1.0) << name;
      }
    }
    EXPECT_LE(below, c.most_below * kPairs) << name;
    if (c.exact_kept) {
      EXPECT_GE(exact, kPairs / 5) << name;
    } else {
      EXPECT_LE(exact, kPairs / 10) << name;
    }
  }
}

// Normal samples of sizes n around `median`, spread `sd`.
std::vector<double> normal_sample(Random& random, std::size_t n, double median, double sd) {
  std::vector<double> values;
  for (std::size_t i = 0; i < n; ++i) values.push_back(median + sd * random.normal());
  return values;
}

TEST(Bootstrap, TheIntervalHoldsTheTrueRatioNinetyFiveTimesInAHundred) {
  const struct {
    std::size_t n;
    double base, candidate;  // medians; the true ratio is candidate / base
  } cases[] = {{30, 100, 110}, {60, 50, 47.5}};
  for (const auto& c : cases) {
    Random random(20261222);
    const double truth = c.candidate / c.base;
    int held = 0;
    // Enough pairs to tell 95 % from 90 %: held is about 950 +- 7 (one standard deviation),
    // where a 90 % interval would hold about 900 +- 9.5.
    constexpr int kPairs = 1000;
    for (int pair = 0; pair < kPairs; ++pair) {
      const Runs base = {normal_sample(random, c.n, c.base, 0.05 * c.base)};
      const Runs cand = {normal_sample(random, c.n, c.candidate, 0.05 * c.candidate)};
      BootstrapOptions options;
      options.seed = static_cast<std::uint64_t>(pair) + 1;
      const Interval interval = median_ratio_interval(base, cand, options);
      held += interval.low <= truth && truth <= interval.high;
      if (pair == 0) {
        const Interval again = median_ratio_interval(base, cand, options);
        EXPECT_EQ(again.low, interval.low) << "a seed gives one interval";
        EXPECT_EQ(again.high, interval.high);
      }
    }
    EXPECT_GE(held, 936) << c.n << " values a side, ratio " << truth;
    EXPECT_LE(held, 990) << c.n << " values a side, ratio " << truth;
  }
}

TEST(Bootstrap, ALevelThatWandersBetweenOrWithinRunsWidensTheInterval) {
  // 100 values a side: half at one level, half 10 % above, with a scatter of 1 %.
  Random random(5);
  std::vector<double> low = normal_sample(random, 50, 100, 1);
  std::vector<double> high = normal_sample(random, 50, 110, 1);
  std::vector<double> ordered = low;
  ordered.insert(ordered.end(), high.begin(), high.end());
  std::vector<double> shuffled;
  for (std::size_t i = 0; i < 50; ++i) shuffled.insert(shuffled.end(), {low[i], high[i]});
  const auto width = [](const Runs& base, const Runs& cand) {
    const Interval interval = median_ratio_interval(base, cand, {});
    return interval.high - interval.low;
  };
  const double mixed = width({shuffled}, {shuffled});
  const struct {
    const char* what;
    Runs runs;
  } cases[] = {
      {"one run whose level moves halfway", {ordered}},
      {"two runs at two levels", {low, high}},
  };
  for (const auto& c : cases) {
    EXPECT_GT(width(c.runs, c.runs), 2.5 * mixed) << c.what << " against the values mixed";
  }
  EXPECT_GT(run_level_spread(ordered, 5), 0.03);
  EXPECT_LT(run_level_spread(shuffled, 5), 0.01);

  // Five segments of a run at five levels: a second run may sit at any of them, so a run
  // against itself spans about 2 x 1.96 x sqrt(2) of its level spread (on a log scale),
  // more than the resampled blocks alone would.
  const double level_sets[][5] = {{100, 102, 104, 106, 108}, {100, 108, 102, 106, 104}};
  for (const auto& levels : level_sets) {
    std::vector<double> run;
    for (const double level : levels) {
      for (int i = 0; i < 40; ++i) run.push_back(level * (1 + 0.005 * random.normal()));
    }
    const double spread = run_level_spread(run, 5);
    const Interval interval = median_ratio_interval({run}, {run}, {});
    EXPECT_GT(spread, 0.025) << "levels from " << levels[0];
    EXPECT_GT(std::log(interval.high / interval.low), 4.5 * spread)
        << "levels " << levels[0] << ", " << levels[1] << ", ...: " << interval.low << " to "
        << interval.high;
  }
}

TEST(Bootstrap, ALargeSideIsResampledThinned) {
  const struct {
    Runs runs;
    std::size_t most;
    Runs kept;
  } cases[] = {
      {{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, 4, {{1, 4, 7, 10}}},
      {{{1, 2, 3, 4, 5, 6}, {7, 8, 9}}, 4, {{1, 4}, {7}}},
      {{{1, 2, 3, 4, 5, 6}, {7, 8, 9}}, 9, {{1, 2, 3, 4, 5, 6}, {7, 8, 9}}},
      {{{1, 2, 3}}, 0, {{1, 2, 3}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thinned(c.runs, c.most), c.kept) << text(pooled(c.runs)) << ", at most " << c.most;
  }
  // The interval of a side beyond the bound is that of the side thinned.
  Random random(11);
  const Runs base = {normal_sample(random, 3000, 100, 3), normal_sample(random, 2000, 100, 3)};
  const Runs cand = {normal_sample(random, 900, 104, 3)};
  BootstrapOptions bounded;
  bounded.most_values = 1000;
  const Interval thin = median_ratio_interval(base, cand, bounded);
  const Interval by_hand = median_ratio_interval(thinned(base, 1000), cand, {});
  EXPECT_EQ(thin.low, by_hand.low);
  EXPECT_EQ(thin.high, by_hand.high);
  const Interval all = median_ratio_interval(base, cand, {});
  EXPECT_NE(thin.low, all.low) << "the bound is used";
}

TEST(Random, TheStreamsOfOneSeedShareNoDraws) {
  // Each row of a comparison draws from its own stream; a stream that were its neighbour's
  // shifted by a few draws would give the rows' intervals one error.
  constexpr int kDraws = 5000;
  for (const std::uint64_t seed : {0u, 1u, 42u}) {
    std::vector<std::vector<std::uint64_t>> streams;
    for (std::uint64_t stream = 0; stream < 4; ++stream) {
      EXPECT_EQ(stream_seed(seed, stream), stream_seed(seed, stream)) << "reproducible";
      Random random(stream_seed(seed, stream));
      std::vector<std::uint64_t> draws;
      for (int i = 0; i < kDraws; ++i) draws.push_back(random.next());
      std::sort(draws.begin(), draws.end());
      streams.push_back(std::move(draws));
    }
    for (std::size_t a = 0; a < streams.size(); ++a) {
      for (std::size_t b = a + 1; b < streams.size(); ++b) {
        std::vector<std::uint64_t> shared;
        std::set_intersection(streams[a].begin(), streams[a].end(), streams[b].begin(),
                              streams[b].end(), std::back_inserter(shared));
        EXPECT_TRUE(shared.empty()) << "seed " << seed << ": streams " << a << " and " << b
                                    << " share " << shared.size() << " draws";
      }
    }
  }
}

}  // namespace
}  // namespace memband::stats
