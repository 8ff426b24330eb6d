#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "sizing/sizing.hpp"
#include "stats/stats.hpp"

namespace memband::sizing {

namespace {

// A run of consecutive points [begin, end) of the curve at one level (the median of their
// logarithms).
struct Segment {
  std::size_t begin = 0;
  std::size_t end = 0;
  double level = 0.0;
  std::size_t size() const { return end - begin; }
};

double median_of(std::span<const double> y, std::size_t begin, std::size_t end) {
  return stats::median(y.subspan(begin, end - begin));
}

// The noise of one point, as a standard deviation of its logarithm, from the differences
// between neighbours (robust: a few knees do not move their median).
double noise_of(std::span<const double> y, double floor) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < y.size(); ++i) steps.push_back(std::abs(y[i] - y[i - 1]));
  // The median |difference| of two normal points is 0.954 sigma.
  const double sigma = steps.empty() ? 0.0 : stats::median(steps) / 0.954;
  return std::max(sigma, std::log1p(floor));
}

// The sum of absolute deviations from the median of a growing set of values: its lower
// half in a max-heap, its upper half in a min-heap, each with its sum.
class Deviations {
 public:
  void add(double value) {
    if (lower_.empty() || value <= lower_.top()) {
      lower_.push(value);
      lower_sum_ += value;
    } else {
      upper_.push(value);
      upper_sum_ += value;
    }
    if (lower_.size() > upper_.size() + 1) {
      move(lower_, lower_sum_, upper_, upper_sum_);
    } else if (upper_.size() > lower_.size()) {
      move(upper_, upper_sum_, lower_, lower_sum_);
    }
  }
  // From any value between the middle two (the lower middle for an odd count).
  double sum() const {
    const double odd = lower_.size() > upper_.size() ? lower_.top() : 0.0;
    return upper_sum_ - lower_sum_ + odd;
  }

 private:
  template <class From, class To>
  static void move(From& from, double& from_sum, To& to, double& to_sum) {
    to.push(from.top());
    to_sum += from.top();
    from_sum -= from.top();
    from.pop();
  }
  std::priority_queue<double> lower_;
  std::priority_queue<double, std::vector<double>, std::greater<double>> upper_;
  double lower_sum_ = 0.0;
  double upper_sum_ = 0.0;
};

// The piecewise-constant fit of y with the least sum of absolute deviations from each
// segment's median plus `penalty` per segment (time n^2 log n).
std::vector<Segment> fit_levels(std::span<const double> y, double penalty) {
  const std::size_t n = y.size();
  std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> start(n + 1, 0);
  best[0] = 0.0;
  for (std::size_t end = 1; end <= n; ++end) {
    // Segments [begin, end), begin falling: each adds one point.
    Deviations deviations;
    for (std::size_t begin = end; begin-- > 0;) {
      deviations.add(y[begin]);
      const double total = best[begin] + deviations.sum() + penalty;
      if (total < best[end]) {
        best[end] = total;
        start[end] = begin;
      }
    }
  }
  std::vector<Segment> segments;
  for (std::size_t end = n; end > 0; end = start[end]) {
    segments.push_back({start[end], end, median_of(y, start[end], end)});
  }
  std::reverse(segments.begin(), segments.end());
  return segments;
}

// Merges segments [first, last] into one.
void merge(std::vector<Segment>& segments, std::span<const double> y, std::size_t first,
           std::size_t last) {
  Segment merged{segments[first].begin, segments[last].end, 0.0};
  merged.level = median_of(y, merged.begin, merged.end);
  segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                 segments.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  segments[first] = merged;
}

// Tidies the fitted levels until each plateau (a level of min_points or more) lies at least
// `step` below the one before (in y): a plateau less far below, or above (a dip and back, a
// rise against the trend), is one with it and what lies between. Returns the plateaus'
// indices.
std::vector<std::size_t> tidy(std::vector<Segment>& segments, std::span<const double> y,
                              double step, std::size_t min_points) {
  for (;;) {
    std::vector<std::size_t> plateaus;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (segments[i].size() >= min_points) plateaus.push_back(i);
    }
    bool merged = false;
    for (std::size_t k = 1; k < plateaus.size() && !merged; ++k) {
      if (segments[plateaus[k - 1]].level - segments[plateaus[k]].level < step) {
        merge(segments, y, plateaus[k - 1], plateaus[k]);
        merged = true;
      }
    }
    if (!merged) return plateaus;
  }
}

}  // namespace

KneeOptions bandwidth_knees() { return KneeOptions{}; }

KneeOptions latency_knees() {
  KneeOptions options;
  options.trend = Trend::rises;
  options.min_step = 0.5;
  return options;
}

std::vector<Knee> find_knees(std::span<const CurvePoint> points, const KneeOptions& options) {
  assert(options.min_step > 0.0 && options.min_points > 0);
  std::vector<CurvePoint> curve;
  for (const CurvePoint& point : points) {
    if (std::isfinite(point.figure) && point.figure > 0.0) curve.push_back(point);
  }
  assert(std::is_sorted(curve.begin(), curve.end(), [](const CurvePoint& a, const CurvePoint& b) {
    return a.bytes < b.bytes;
  }));
  std::vector<double> y;
  for (const CurvePoint& point : curve) {
    y.push_back(options.trend == Trend::falls ? std::log(point.figure) : -std::log(point.figure));
  }
  std::vector<Knee> knees;
  // A new level pays for itself when it saves more than four points' noise.
  const double sigma = noise_of(y, options.noise_floor);
  std::vector<Segment> segments = fit_levels(y, 4.0 * sigma);
  const std::vector<std::size_t> plateaus =
      tidy(segments, y, std::log1p(options.min_step), options.min_points);

  for (std::size_t k = 1; k < plateaus.size(); ++k) {
    const Segment& left = segments[plateaus[k - 1]];
    const Segment& right = segments[plateaus[k]];
    const double sign = options.trend == Trend::falls ? 1.0 : -1.0;
    knees.push_back({curve[left.end - 1].bytes, curve[left.end].bytes, std::exp(sign * left.level),
                     std::exp(sign * right.level)});
  }
  return knees;
}

std::vector<CacheLevel> match_levels(std::span<const CacheLevel> reported,
                                     std::span<const Knee> knees) {
  // Leaving a level without a knee costs four doublings, a knee without a level two: a
  // level and a knee up to six doublings apart are rather paired than both left alone.
  constexpr double kLevelAlone = 4.0;
  constexpr double kKneeAlone = 2.0;
  const std::size_t n = knees.size();
  const std::size_t m = reported.size();
  enum Step : unsigned char { none, skip_knee, skip_level, pair };
  std::vector<std::vector<double>> cost(n + 1, std::vector<double>(m + 1, 0.0));
  std::vector<std::vector<Step>> how(n + 1, std::vector<Step>(m + 1, none));
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = 0; j <= m; ++j) {
      if (i == 0 && j == 0) continue;
      double best = std::numeric_limits<double>::infinity();
      Step step = none;
      if (i > 0 && j > 0 && knees[i - 1].bytes > 0 && reported[j - 1].reported_bytes > 0) {
        const double apart =
            std::abs(std::log2(static_cast<double>(knees[i - 1].bytes) /
                               static_cast<double>(reported[j - 1].reported_bytes)));
        best = cost[i - 1][j - 1] + apart;
        step = pair;
      }
      if (j > 0 && cost[i][j - 1] + kLevelAlone < best) {
        best = cost[i][j - 1] + kLevelAlone;
        step = skip_level;
      }
      if (i > 0 && cost[i - 1][j] + kKneeAlone < best) {
        best = cost[i - 1][j] + kKneeAlone;
        step = skip_knee;
      }
      cost[i][j] = best;
      how[i][j] = step;
    }
  }
  std::vector<CacheLevel> levels(reported.begin(), reported.end());
  for (CacheLevel& level : levels) level.measured.reset();
  for (std::size_t i = n, j = m; i > 0 || j > 0;) {
    switch (how[i][j]) {
      case pair:
        levels[j - 1].measured = knees[i - 1].bytes;
        --i;
        --j;
        break;
      case skip_level:
        --j;
        break;
      case skip_knee:
        --i;
        break;
      case none:
        return levels;
    }
  }
  return levels;
}

std::string level_warning(const CacheLevel& level, BytesText bytes) {
  if (!level.measured || *level.measured == 0 || level.reported_bytes == 0) return "";
  const double ratio =
      static_cast<double>(*level.measured) / static_cast<double>(level.reported_bytes);
  if (ratio <= 2.0 && ratio >= 0.5) return "";
  return level.name + ": " + bytes(level.reported_bytes) + " reported, behaves as about " +
         bytes(*level.measured);
}

}  // namespace memband::sizing
