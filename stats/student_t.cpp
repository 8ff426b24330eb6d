// Student's t distribution: its distribution function from the regularized incomplete beta
// function, and its quantiles by bisection on it.
#include <cmath>
#include <limits>

#include "stats/stats.hpp"

namespace memband::stats {

namespace {

// The continued fraction of the regularized incomplete beta function I_x(a, b), by the
// modified Lentz method; it converges fast for x < (a + 1) / (a + b + 2).
double beta_fraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-15;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::abs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 1000; ++m) {
    const double k = static_cast<double>(m);
    const double even = k * (b - k) * x / ((a + 2.0 * k - 1.0) * (a + 2.0 * k));
    d = 1.0 + even * d;
    if (std::abs(d) < kTiny) d = kTiny;
    c = 1.0 + even / c;
    if (std::abs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    const double odd = -(a + k) * (a + b + k) * x / ((a + 2.0 * k) * (a + 2.0 * k + 1.0));
    d = 1.0 + odd * d;
    if (std::abs(d) < kTiny) d = kTiny;
    c = 1.0 + odd / c;
    if (std::abs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::abs(step - 1.0) < kEpsilon) break;
  }
  return h;
}

// I_x(a, b), for a, b > 0 and x in [0, 1].
double regularized_beta(double a, double b, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double log_front =
      std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
  const double front = std::exp(log_front);
  if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_fraction(a, b, x) / a;
  return 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
}

}  // namespace

double student_t_cdf(double t, double dof) {
  if (std::isnan(t) || std::isnan(dof) || !(dof > 0.0)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (std::isinf(t)) return t > 0.0 ? 1.0 : 0.0;
  if (std::isinf(dof) || dof > 1e7) return 0.5 * std::erfc(-t / std::sqrt(2.0));
  // The tail beyond |t| is I_{dof / (dof + t^2)}(dof / 2, 1 / 2) / 2.
  const double tail = 0.5 * regularized_beta(dof / 2.0, 0.5, dof / (dof + t * t));
  return t > 0.0 ? 1.0 - tail : tail;
}

double student_t_quantile(double p, double dof) {
  if (!(p > 0.0 && p < 1.0) || std::isnan(dof) || !(dof > 0.0)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (p == 0.5) return 0.0;
  // The quantile lies between 0 and a bound found by doubling; then halving the bracket until
  // it no longer narrows gives it to the last bits the distribution function resolves.
  const double target = p > 0.5 ? p : 1.0 - p;
  double low = 0.0, high = 1.0;
  while (student_t_cdf(high, dof) < target && high < 1e300) high *= 2.0;
  for (int i = 0; i < 2000; ++i) {
    const double middle = low + (high - low) / 2.0;
    if (middle <= low || middle >= high) break;
    (student_t_cdf(middle, dof) < target ? low : high) = middle;
  }
  const double quantile = low + (high - low) / 2.0;
  return p > 0.5 ? quantile : -quantile;
}

}  // namespace memband::stats
