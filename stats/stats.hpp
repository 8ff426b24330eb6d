// Statistics for comparing two sides of measurements, each side made of runs whose values
// are kept in the order they were measured: medians, the Mann-Whitney U test, a bootstrap
// interval of the ratio of medians, the t-test of two sides' levels from one figure a run,
// and Holm's correction of many p-values. Depends on nothing else of the suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace memband::stats {

// One side: one list per run, each in the order measured. Values are positive (rates).
using Runs = std::vector<std::vector<double>>;

// The median of `values` (the mean of the middle two for an even count); NaN for none.
double median(std::span<const double> values);

// Every value of every run, in one list.
std::vector<double> pooled(const Runs& runs);

// The Mann-Whitney U of `first` against `second`: the pairs (x, y) with x > y, plus half
// the pairs with x == y.
double u_statistic(std::span<const double> first, std::span<const double> second);

// The two-sided p-value of U = `u` for sides of `n1` and `n2` values without ties, from
// the exact distribution of U: 2 x the smaller tail, at most 1.
double exact_u_p_value(std::size_t n1, std::size_t n2, double u);

// How the p-value of a Mann-Whitney test was had.
enum class UMethod {
  // The exact distribution: no ties, neither side above kExactLimit values, and no serial
  // correlation seen on either side.
  exact,
  normal,  // the normal approximation with the tie correction, widened for correlation
};

// The largest side whose p-value comes from the exact distribution.
inline constexpr std::size_t kExactLimit = 25;

struct UTest {
  double u = 0.0;  // of the first side
  double p = 1.0;  // two-sided
  UMethod method = UMethod::exact;
  bool ties = false;
  // The factor by which the normal approximation's variance was widened because the values
  // of a run follow each other (1: not widened).
  double dependence = 1.0;
};

// The fewest values of a side whose serial correlation the test estimates: below, a side is
// taken as independent.
inline constexpr std::size_t kCorrelatedFrom = 20;

// The Mann-Whitney U test of `first` against `second`, all runs of a side pooled. With the
// normal approximation, each side's serial correlation widens the variance of U (its
// projection on each side's ranks, the rank scores' lag-1 correlation ρ giving a factor
// (1 + ρ) / (1 - ρ)), since values measured one after another are not independent. A
// side that shows such correlation (ρ > 0) takes the widened normal approximation even
// where the exact distribution would otherwise serve, since that assumes independence.
UTest mann_whitney(const Runs& first, const Runs& second);

struct Interval {
  double low = 0.0;
  double high = 0.0;
};

struct BootstrapOptions {
  std::size_t replicates = 2000;
  double confidence = 0.95;
  std::uint64_t seed = 1;
  std::size_t segments = 5;  // each run is cut into this many consecutive segments
  // A side of more values is resampled from thinned(side, most_values); 0: no bound.
  std::size_t most_values = 0;
};

// `runs` with every k-th value of each run kept, from its first, k the smallest stride that
// leaves at most about `most` values in all (`most` plus one a run at most); `runs` itself
// when they hold no more than `most` values, or `most` is 0. The order within each run, and
// so its blocks and levels, is kept: a thinned side's median is known a little less well,
// never better.
Runs thinned(const Runs& runs, std::size_t most);

// The bootstrap percentile interval of median(candidate) / median(baseline). Each replicate
// draws, for each side, its runs with replacement (when it has more than one); each run
// drawn is resampled in blocks of consecutive values, a segment's length long, and moved to
// the level of one of its segments chosen at random, scaled by run_level_spread(). A side of
// more than options.most_values values is resampled thinned. NaN bounds when a side is
// empty.
Interval median_ratio_interval(const Runs& baseline, const Runs& candidate,
                               const BootstrapOptions& options);

// How far, as a standard deviation of the logarithm, a run's level wanders beyond what its
// values' scatter explains: cut into `segments` consecutive segments, the variance of the segments'
// mean logarithms less the share that the scatter within the segments accounts for (a
// one-way analysis of variance), at least 0. 0 for runs too short to cut.
double run_level_spread(std::span<const double> run, std::size_t segments);

// Student's t distribution with `dof` degrees of freedom (more than 0; infinity gives the
// normal): the probability of a value at most `t`, and the value below which lies `p` of
// it (0 < p < 1). NaN outside these ranges.
double student_t_cdf(double t, double dof);
double student_t_quantile(double p, double dof);

// How two sides' levels are compared from one figure a run.
enum class LevelMethod {
  // Each side's own variance (Welch): at least 2 runs a side.
  welch,
  // One variance from the runs of both sides about their side's mean (Student): at least 3
  // runs in all; a side of one run takes its spread from the other side.
  pooled,
};

// The ratio of two sides' levels from one figure per run (each run's median): the mean
// logarithm of each side, their difference and its t-interval.
struct LevelTest {
  LevelMethod method = LevelMethod::welch;
  double log_ratio = 0.0;       // mean log of the second side less that of the first
  double standard_error = 0.0;  // of log_ratio; 0 when no run differed from its side's mean
  double dof = 0.0;             // degrees of freedom (Welch-Satterthwaite for welch)
  Interval interval;            // of the ratio exp(log_ratio), at the confidence asked
};

// The test of `second` against `first` (each a figure per run, positive), with the interval
// at `confidence`; NaN figures when a side has too few runs for `method` or a figure is not
// a finite positive number.
LevelTest level_test(std::span<const double> first, std::span<const double> second,
                     LevelMethod method, double confidence);

// One-sided p-values from `test`: that the true ratio is not below `bound` (small when the
// ratio lies clearly below it), and not above it. With no spread seen (standard error 0) 0
// or 1 by the side the ratio lies on.
double p_below(const LevelTest& test, double bound);
double p_above(const LevelTest& test, double bound);

// Holm's step-down correction of the finite p-values `p`, each kept in its place: the
// i-th smallest becomes the largest of (m - j + 1) p_(j) for j up to i, at most 1. A
// family of them so corrected is wrong anywhere with at most the probability each is held
// to, whatever their dependence.
std::vector<double> holm(std::span<const double> p);

// The seed of stream `stream` of `seed` (a row of a comparison): the same for the same two
// numbers, and streams of one seed that share no stretch of draws.
std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream);

// A reproducible stream of random numbers, the same on every platform (splitmix64).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, bound), for bound > 0.
  std::uint64_t below(std::uint64_t bound);
  // Uniform in [0, 1).
  double uniform();
  // Standard normal (Box-Muller).
  double normal();

 private:
  std::uint64_t state_;
};

}  // namespace memband::stats
