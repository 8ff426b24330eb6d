// Student's t distribution against published quantiles, the t-test of two sides' levels
// against figures worked out by hand, and Holm's correction against hand-worked tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "stats/stats.hpp"

namespace memband::stats {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(StudentT, QuantilesAndProbabilitiesAreThePublishedOnes) {
  const struct {
    double p, dof, quantile;  // tables to 8 or 9 digits
  } cases[] = {
      {0.975, 1, 12.7062047},  {0.975, 2, 4.30265273},   {0.975, 3, 3.18244631},
      {0.975, 4, 2.77644511},  {0.975, 8, 2.30600414},   {0.975, 10, 2.22813885},
      {0.975, 30, 2.04227246}, {0.975, kInfinity, 1.95996398}, {0.95, 5, 2.01504837},
      {0.995, 3, 5.84090931},  {0.9, 1, 3.07768354},     {0.75, 1, 1.0},
      {0.025, 4, -2.77644511}, {0.5, 7, 0.0},
  };
  for (const auto& c : cases) {
    const std::string name = "p " + std::to_string(c.p) + ", dof " + std::to_string(c.dof);
    EXPECT_NEAR(student_t_quantile(c.p, c.dof), c.quantile, 1e-7 * std::max(1.0, c.quantile))
        << name;
    EXPECT_NEAR(student_t_cdf(c.quantile, c.dof), c.p, 1e-9) << name;
  }
  // The distribution in closed form for 1 and 2 degrees of freedom.
  for (const double t : {-7.0, -1.5, -0.2, 0.0, 0.3, 2.0, 40.0}) {
    EXPECT_NEAR(student_t_cdf(t, 1), 0.5 + std::atan(t) / 3.14159265358979323846, 1e-12) << t;
    EXPECT_NEAR(student_t_cdf(t, 2), 0.5 + t / (2 * std::sqrt(2 + t * t)), 1e-12) << t;
  }
  // A fractional number of degrees of freedom (Welch's) lies between its neighbours.
  const double between = student_t_quantile(0.975, 3.5);
  EXPECT_LT(between, student_t_quantile(0.975, 3));
  EXPECT_GT(between, student_t_quantile(0.975, 4));
  for (const double bad : {0.0, 1.0, -0.1, std::nan("")}) {
    EXPECT_TRUE(std::isnan(student_t_quantile(bad, 4))) << bad;
  }
  EXPECT_TRUE(std::isnan(student_t_cdf(1.0, 0.0)));
}

TEST(LevelTest, WelchAndPooledAgainstFiguresWorkedByHand) {
  // Logarithms 0, +0.02, -0.02 about 100, and 0, +0.01, -0.01 about 90: means log 100 and
  // log 90, sums of squares 0.0008 and 0.0002.
  const std::vector<double> first = {100, 100 * std::exp(0.02), 100 * std::exp(-0.02)};
  const std::vector<double> second = {90, 90 * std::exp(0.01), 90 * std::exp(-0.01)};
  const double log_ratio = std::log(0.9);
  // Welch: 0.0008 / 2 / 3 and 0.0002 / 2 / 3 beside each other.
  const double v1 = 0.0008 / 6, v2 = 0.0002 / 6;
  const double welch_dof = (v1 + v2) * (v1 + v2) / (v1 * v1 / 2 + v2 * v2 / 2);
  // Pooled: 0.001 over 4 degrees of freedom, times 1/3 + 1/3.
  const double pooled_se = std::sqrt(0.001 / 4 * (2.0 / 3));
  const struct {
    LevelMethod method;
    double se, dof;
  } cases[] = {
      {LevelMethod::welch, std::sqrt(v1 + v2), welch_dof},
      {LevelMethod::pooled, pooled_se, 4.0},
  };
  for (const auto& c : cases) {
    const LevelTest test = level_test(first, second, c.method, 0.95);
    EXPECT_NEAR(test.log_ratio, log_ratio, 1e-12);
    EXPECT_NEAR(test.standard_error, c.se, 1e-12);
    EXPECT_NEAR(test.dof, c.dof, 1e-9);
    const double reach = student_t_quantile(0.975, c.dof) * c.se;
    EXPECT_NEAR(test.interval.low, std::exp(log_ratio - reach), 1e-12);
    EXPECT_NEAR(test.interval.high, std::exp(log_ratio + reach), 1e-12);
    // That the ratio is not below 0.95: the t of its distance there, one-sided.
    const double t = (log_ratio - std::log(0.95)) / c.se;
    EXPECT_NEAR(p_below(test, 0.95), student_t_cdf(t, c.dof), 1e-12);
    EXPECT_NEAR(p_above(test, 1.05), student_t_cdf(-(log_ratio - std::log(1.05)) / c.se, c.dof),
                1e-12);
    // The interval lies wholly below 0.95 exactly when twice that p is below 0.05.
    EXPECT_EQ(test.interval.high < 0.95, 2 * p_below(test, 0.95) < 0.05);
  }
  EXPECT_NEAR(welch_dof, 2.9411764706, 1e-9) << "the hand figure";
}

TEST(LevelTest, TooFewRunsOrNoSpreadAreSaidSo) {
  const struct {
    const char* what;
    std::vector<double> first, second;
    LevelMethod method;
    bool figures;  // finite figures
  } cases[] = {
      {"welch, one run a side", {1}, {2}, LevelMethod::welch, false},
      {"welch, one run on a side", {1, 2}, {2}, LevelMethod::welch, false},
      {"pooled, one run a side", {1}, {2}, LevelMethod::pooled, false},
      {"pooled, one run against two", {1}, {2, 2.1}, LevelMethod::pooled, true},
      {"a rate of 0", {1, 0}, {2, 2.1}, LevelMethod::welch, false},
      {"a rate that is not finite", {1, 1.1}, {2, kInfinity}, LevelMethod::welch, false},
      {"no side", {}, {}, LevelMethod::pooled, false},
  };
  for (const auto& c : cases) {
    const LevelTest test = level_test(c.first, c.second, c.method, 0.95);
    EXPECT_EQ(std::isfinite(test.interval.low) && std::isfinite(test.interval.high), c.figures)
        << c.what;
  }
  // Every run alike on both sides: no doubt, the ratio on the side it lies.
  const std::vector<double> twos = {2, 2, 2}, ones = {1, 1, 1};
  const LevelTest alike = level_test(twos, ones, LevelMethod::welch, 0.95);
  EXPECT_EQ(alike.standard_error, 0.0);
  EXPECT_EQ(alike.interval.low, 0.5);
  EXPECT_EQ(alike.interval.high, 0.5);
  EXPECT_EQ(p_below(alike, 0.95), 0.0);
  EXPECT_EQ(p_above(alike, 1.05), 1.0);
  const LevelTest equal = level_test(twos, twos, LevelMethod::welch, 0.95);
  EXPECT_EQ(p_below(equal, 1.0), 1.0) << "at the bound itself: no evidence";
}

TEST(Holm, CorrectionsOfHandWorkedTables) {
  const struct {
    std::vector<double> p, adjusted;
  } cases[] = {
      // Sorted 0.005, 0.01, 0.03, 0.04: x4 = 0.02, x3 = 0.03, x2 = 0.06, x1 = 0.04 -> 0.06.
      {{0.01, 0.04, 0.03, 0.005}, {0.03, 0.06, 0.06, 0.02}},
      {{0.3, 0.6}, {0.6, 0.6}},
      {{0.5, 0.9}, {1.0, 1.0}},                         // capped at 1
      {{0.02, 0.02}, {0.04, 0.04}},                     // ties
      {{0.2}, {0.2}},                                   // one: nothing to correct
      {{}, {}},
      {{0.001, 0.002, 0.003, 0.5}, {0.004, 0.006, 0.006, 0.5}},  // 0.004, 0.006, 0.006, 0.5
      {{0.04, 0.001, 0.9}, {0.08, 0.003, 0.9}},
  };
  for (const auto& c : cases) {
    const std::vector<double> adjusted = holm(c.p);
    ASSERT_EQ(adjusted.size(), c.adjusted.size());
    for (std::size_t i = 0; i < adjusted.size(); ++i) {
      EXPECT_NEAR(adjusted[i], c.adjusted[i], 1e-15) << "p[" << i << "] of " << c.p.size();
    }
  }
}

}  // namespace
}  // namespace memband::stats
