// The verdicts' error rates on made-up runs, over many seeded trials: runs drawn from one
// distribution whose run-to-run variance is 10 times the variance within a run (A/A), and
// from two 10 % apart (A/B).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compare/compare.hpp"

namespace memband::compare {
namespace {

// How the made-up runs vary: each sample's logarithm is the run's level (normal, sd
// `between`) plus serially correlated scatter (normal, sd `within`, lag-1 correlation
// `correlation`) about the rate `gbps`.
struct Model {
  double gbps = 100.0;
  double within = 0.01;
  double between = 0.01 * std::sqrt(10.0);  // a variance 10 x the within-run one
  double correlation = 0.5;
  std::size_t samples = 40;
};

// One run of `model` as a report of one kernel, its rates `shift` (a logarithm) away.
Report made_up_run(stats::Random& random, const Model& model, double shift) {
  constexpr double kBytes = 1e8;
  engine::KernelSamples samples;
  samples.kernel = engine::kernel_named("copy");
  samples.bytes_per_pass = static_cast<std::uint64_t>(kBytes);
  const double level = model.between * random.normal();
  double scatter = random.normal();
  const double fresh = std::sqrt(1.0 - model.correlation * model.correlation);
  for (std::size_t i = 0; i < model.samples; ++i) {
    scatter = model.correlation * scatter + fresh * random.normal();
    const double gbps = model.gbps * std::exp(shift + level + model.within * scatter);
    samples.samples.push_back({kBytes / (gbps * 1e9), kBytes, false});
  }
  Report report;
  report.schema = "memband/2";
  Point point;
  point.size_bytes = std::uint64_t{1} << 30;
  point.threads = 4;
  point.validated = true;
  point.figures.push_back({"copy", samples});
  report.points.push_back(point);
  return report;
}

struct Shares {
  double slower = 0.0, faster = 0.0;
  double one_run_claims = 0.0;  // of one run a side: the samples' interval beyond the threshold
};

// The shares of `trials` comparisons of `base_runs` against `cand_runs` runs, the candidate's
// rates `shift` away, that gave each verdict.
Shares shares(std::size_t base_runs, std::size_t cand_runs, double shift, double threshold,
              std::size_t trials, std::uint64_t seed) {
  const Model model;
  stats::Random random(seed);
  Settings settings;
  settings.threshold = threshold;
  settings.bootstrap.replicates = 400;  // one run a side: the interval is information only
  std::size_t slower = 0, faster = 0, claims = 0;
  for (std::size_t t = 0; t < trials; ++t) {
    std::vector<Report> baseline, candidate;
    for (std::size_t r = 0; r < base_runs; ++r) baseline.push_back(made_up_run(random, model, 0));
    for (std::size_t r = 0; r < cand_runs; ++r) {
      candidate.push_back(made_up_run(random, model, shift));
    }
    settings.bootstrap.seed = t + 1;
    Comparison comparison;
    std::string error;
    EXPECT_TRUE(compare(baseline, candidate, settings, comparison, error)) << error;
    for (const Row& row : comparison.rows) {
      slower += row.verdict == Verdict::slower;
      faster += row.verdict == Verdict::faster;
      claims += row.rule == Rule::one_run && row.p_value < settings.alpha &&
                (row.interval.high < 1 - threshold || row.interval.low > 1 + threshold);
    }
  }
  const double n = static_cast<double>(trials);
  return {static_cast<double>(slower) / n, static_cast<double>(faster) / n,
          static_cast<double>(claims) / n};
}

TEST(Verdicts, SameConfigurationsAreCalledSlowerOrFasterAtMostAtTheNominalRate) {
  constexpr std::size_t kTrials = 1000;
  // A rate of exactly 5 % over 1000 trials lies within 2 standard errors of 5 % nearly
  // always: 1.4 %.
  const double slack = 2.0 * std::sqrt(0.05 * 0.95 / kTrials);
  const struct {
    const char* what;
    std::size_t base_runs, cand_runs;
    double threshold;
    double at_most;  // of slower and faster together
  } cases[] = {
      {"one run a side", 1, 1, 0.05, 0.05},
      {"3 runs a side", 3, 3, 0.05, 0.05},
      {"10 runs a side", 10, 10, 0.05, 0.05},
      // Without a threshold the test itself is held to 5 %: not a rule safe by its margin.
      {"3 runs a side, no threshold", 3, 3, 0.0, 0.05 + slack},
      {"10 runs a side, no threshold", 10, 10, 0.0, 0.05 + slack},
      {"2 runs against 1, no threshold (the runs' spread)", 2, 1, 0.0, 0.05 + slack},
      {"1 run against 5, no threshold (the runs' spread)", 1, 5, 0.0, 0.05 + slack},
  };
  for (const auto& c : cases) {
    const Shares s = shares(c.base_runs, c.cand_runs, 0.0, c.threshold, kTrials, 1234);
    EXPECT_LE(s.slower + s.faster, c.at_most)
        << c.what << ": " << s.slower << " slower, " << s.faster << " faster";
    if (c.base_runs == 1 && c.cand_runs == 1) {
      EXPECT_EQ(s.slower + s.faster, 0.0) << c.what << ": inconclusive, never a guess";
      // What one run a side's samples alone would have claimed: why they are not judged.
      EXPECT_GT(s.one_run_claims, 0.10) << c.what;
    }
  }
}

TEST(Verdicts, ATenPercentShiftIsFoundInMostTrialsAtFiveRunsASide) {
  constexpr std::size_t kTrials = 500;
  const struct {
    const char* what;
    std::size_t runs;
    double shift;
    double found_at_least;  // of the verdict in its direction
    bool slower;
  } cases[] = {
      {"10 % slower, 5 runs a side", 5, std::log(0.9), 0.5, true},
      // Faster by the same step: times a tenth shorter (the threshold's 1.05 lies nearer 1.1).
      {"10 % faster, 5 runs a side", 5, -std::log(0.9), 0.5, false},
      {"10 % slower, 10 runs a side", 10, std::log(0.9), 0.9, true},
  };
  for (const auto& c : cases) {
    const Shares s = shares(c.runs, c.runs, c.shift, 0.05, kTrials, 99);
    EXPECT_GE(c.slower ? s.slower : s.faster, c.found_at_least)
        << c.what << ": " << s.slower << " slower, " << s.faster << " faster";
    EXPECT_EQ(c.slower ? s.faster : s.slower, 0.0) << c.what << ": never the other way";
  }
}

}  // namespace
}  // namespace memband::compare
