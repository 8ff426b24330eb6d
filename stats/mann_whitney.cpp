#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "stats/stats.hpp"

namespace memband::stats {

namespace {

// Mid-ranks (1-based) of `values`, and the sum over tied groups of t^3 - t.
std::vector<double> mid_ranks(const std::vector<double>& values, double& tie_term) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&values](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  tie_term = 0.0;
  for (std::size_t start = 0; start < order.size();) {
    std::size_t end = start + 1;
    while (end < order.size() && values[order[end]] == values[order[start]]) ++end;
    const double rank = (static_cast<double>(start + 1) + static_cast<double>(end)) / 2.0;
    for (std::size_t k = start; k < end; ++k) ranks[order[k]] = rank;
    const double t = static_cast<double>(end - start);
    tie_term += t * t * t - t;
    start = end;
  }
  return ranks;
}

// (1 + ρ) / (1 - ρ) of the lag-1 correlation ρ of a side's `ranks` within each run, taken
// about the side's mean rank; ρ is held to [0, 0.9], so that the factor stays bounded. A
// side of fewer than kCorrelatedFrom values is taken as independent: a few values cannot
// show their correlation. Mid-ranks are whole or halves, so their sum is exact and equal
// ranks sit exactly on their mean: a side whose ranks do not vary has nothing to correlate.
double dependence_factor(const Runs& runs, std::span<const double> ranks) {
  if (ranks.size() < kCorrelatedFrom) return 1.0;
  const double count = static_cast<double>(ranks.size());
  const double mean = std::accumulate(ranks.begin(), ranks.end(), 0.0) / count;
  double lagged = 0.0;
  double squares = 0.0;
  std::size_t at = 0;
  for (const std::vector<double>& run : runs) {
    for (std::size_t t = 0; t < run.size(); ++t) {
      const double here = ranks[at + t] - mean;
      squares += here * here;
      if (t + 1 < run.size()) lagged += here * (ranks[at + t + 1] - mean);
    }
    at += run.size();
  }
  // Ranks that vary differ by at least 1/2; a sum of squares within rounding of 0 is none.
  const double rounding = mean * 1e-12;
  if (!(squares > count * rounding * rounding)) return 1.0;
  const double rho = std::clamp(lagged / squares, 0.0, 0.9);
  return (1.0 + rho) / (1.0 - rho);
}

}  // namespace

double u_statistic(std::span<const double> first, std::span<const double> second) {
  double u = 0.0;
  for (const double x : first) {
    for (const double y : second) u += x > y ? 1.0 : x == y ? 0.5 : 0.0;
  }
  return u;
}

double exact_u_p_value(std::size_t n1, std::size_t n2, double u) {
  // counts[n][k]: the orderings of m values of the first side and n of the second with
  // U = k, for the current m. Adding the largest value to a side: to the first, it exceeds
  // all n of the second (k - n); to the second, nothing.
  const std::size_t top = n1 * n2;
  std::vector<std::vector<double>> counts(n2 + 1, std::vector<double>(top + 1, 0.0));
  for (std::size_t n = 0; n <= n2; ++n) counts[n][0] = 1.0;  // m = 0
  for (std::size_t m = 1; m <= n1; ++m) {
    std::vector<std::vector<double>> next(n2 + 1, std::vector<double>(top + 1, 0.0));
    next[0][0] = 1.0;
    for (std::size_t n = 1; n <= n2; ++n) {
      for (std::size_t k = 0; k <= m * n; ++k) {
        next[n][k] = next[n - 1][k] + (k >= n ? counts[n][k - n] : 0.0);
      }
    }
    counts = std::move(next);
  }
  const std::vector<double>& dist = counts[n2];
  double total = 0.0, below = 0.0, above = 0.0;
  for (std::size_t k = 0; k <= top; ++k) {
    total += dist[k];
    if (static_cast<double>(k) <= u) below += dist[k];
    if (static_cast<double>(k) >= u) above += dist[k];
  }
  return std::min(1.0, 2.0 * std::min(below, above) / total);
}

UTest mann_whitney(const Runs& first, const Runs& second) {
  const std::vector<double> x = pooled(first);
  const std::vector<double> y = pooled(second);
  UTest test;
  if (x.empty() || y.empty()) return test;
  std::vector<double> all = x;
  all.insert(all.end(), y.begin(), y.end());
  double tie_term = 0.0;
  const std::vector<double> ranks = mid_ranks(all, tie_term);
  const double n1 = static_cast<double>(x.size());
  const double n2 = static_cast<double>(y.size());
  const double n = n1 + n2;
  double rank_sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) rank_sum += ranks[i];
  test.u = rank_sum - n1 * (n1 + 1.0) / 2.0;
  test.ties = tie_term > 0.0;
  // ρ does not depend on the scale: the ranks serve as the scores.
  const std::span<const double> all_ranks(ranks);
  const double f1 = dependence_factor(first, all_ranks.first(x.size()));
  const double f2 = dependence_factor(second, all_ranks.subspan(x.size()));
  // The exact distribution holds for independent values only: a side whose values follow
  // each other takes the normal approximation, widened.
  if (!test.ties && x.size() <= kExactLimit && y.size() <= kExactLimit && f1 == 1.0 && f2 == 1.0) {
    test.method = UMethod::exact;
    test.p = exact_u_p_value(x.size(), y.size(), test.u);
    return test;
  }
  test.method = UMethod::normal;
  // U's projection is n2 x (the first side's score sum) less n1 x (the second's): each
  // side's share of the variance widens by its own factor.
  test.dependence = (n2 * f1 + n1 * f2) / n;
  const double variance =
      n1 * n2 / 12.0 * ((n + 1.0) - tie_term / (n * (n - 1.0))) * test.dependence;
  if (!(variance > 0.0)) {
    test.p = 1.0;
    return test;
  }
  const double z = std::max(0.0, std::abs(test.u - n1 * n2 / 2.0) - 0.5) / std::sqrt(variance);
  test.p = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
  return test;
}

}  // namespace memband::stats
