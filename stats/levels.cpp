// The levels of two sides of runs compared through the logarithms of one figure a run, and
// Holm's correction of many p-values.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "stats/stats.hpp"

namespace memband::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct LogMoments {
  double mean = 0.0;
  double squares = 0.0;  // sum of squared deviations from the mean
  std::size_t count = 0;
};

LogMoments log_moments(std::span<const double> values) {
  LogMoments m;
  m.count = values.size();
  for (const double v : values) m.mean += std::log(v);
  m.mean /= static_cast<double>(values.size());
  for (const double v : values) {
    const double d = std::log(v) - m.mean;
    m.squares += d * d;
  }
  return m;
}

bool all_positive(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(),
                     [](double v) { return std::isfinite(v) && v > 0.0; });
}

// The one-sided p-value that the log ratio lies on the `below` side of log(bound), from the
// test's estimate, standard error and degrees of freedom.
double one_sided(const LevelTest& test, double bound, bool below) {
  if (!std::isfinite(test.log_ratio) || !(bound > 0.0)) return kNaN;
  const double distance = test.log_ratio - std::log(bound);
  if (test.standard_error == 0.0) {
    // Every run alike: the ratio is what it is, with no doubt either way but at the bound.
    if (distance == 0.0) return 1.0;
    return (below ? distance < 0.0 : distance > 0.0) ? 0.0 : 1.0;
  }
  const double t = distance / test.standard_error;
  return below ? student_t_cdf(t, test.dof) : student_t_cdf(-t, test.dof);
}

}  // namespace

LevelTest level_test(std::span<const double> first, std::span<const double> second,
                     LevelMethod method, double confidence) {
  LevelTest test;
  test.method = method;
  test.interval = {kNaN, kNaN};
  test.log_ratio = kNaN;
  test.standard_error = kNaN;
  test.dof = kNaN;
  const std::size_t n1 = first.size(), n2 = second.size();
  const bool enough = method == LevelMethod::welch ? n1 >= 2 && n2 >= 2
                                                   : n1 >= 1 && n2 >= 1 && n1 + n2 >= 3;
  if (!enough || !all_positive(first) || !all_positive(second)) return test;
  const LogMoments a = log_moments(first);
  const LogMoments b = log_moments(second);
  test.log_ratio = b.mean - a.mean;
  const double c1 = static_cast<double>(n1), c2 = static_cast<double>(n2);
  if (method == LevelMethod::welch) {
    const double v1 = a.squares / (c1 - 1.0) / c1;
    const double v2 = b.squares / (c2 - 1.0) / c2;
    test.standard_error = std::sqrt(v1 + v2);
    const double spread = v1 * v1 / (c1 - 1.0) + v2 * v2 / (c2 - 1.0);
    test.dof = spread > 0.0 ? (v1 + v2) * (v1 + v2) / spread
                            : std::numeric_limits<double>::infinity();
  } else {
    test.dof = c1 + c2 - 2.0;
    const double variance = (a.squares + b.squares) / test.dof;
    test.standard_error = std::sqrt(variance * (1.0 / c1 + 1.0 / c2));
  }
  const double reach = test.standard_error == 0.0
                           ? 0.0
                           : student_t_quantile(0.5 + confidence / 2.0, test.dof) *
                                 test.standard_error;
  test.interval = {std::exp(test.log_ratio - reach), std::exp(test.log_ratio + reach)};
  return test;
}

double p_below(const LevelTest& test, double bound) { return one_sided(test, bound, true); }

double p_above(const LevelTest& test, double bound) { return one_sided(test, bound, false); }

std::vector<double> holm(std::span<const double> p) {
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&p](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> adjusted(p.size(), kNaN);
  double running = 0.0;
  const std::size_t m = p.size();
  for (std::size_t rank = 0; rank < m; ++rank) {
    const double scaled = std::min(1.0, static_cast<double>(m - rank) * p[order[rank]]);
    running = std::max(running, scaled);
    adjusted[order[rank]] = running;
  }
  return adjusted;
}

}  // namespace memband::stats
