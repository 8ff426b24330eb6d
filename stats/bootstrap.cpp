#include <algorithm>
#include <cmath>
#include <limits>

#include "stats/stats.hpp"

namespace memband::stats {

namespace {

// [begin, end) of segment `segment` of `segments` over `n` values, the lengths within one of each
// other.
std::pair<std::size_t, std::size_t> segment_range(std::size_t n, std::size_t segment,
                                                  std::size_t segments) {
  return {n * segment / segments, n * (segment + 1) / segments};
}

// The segments a run of `n` values is cut into: `segments`, fewer where a segment would hold fewer
// than two values; 0 when the run cannot be cut in two.
std::size_t usable_segments(std::size_t n, std::size_t segments) {
  const std::size_t most = n / 2;
  const std::size_t used = std::min(segments, most);
  return used >= 2 ? used : 0;
}

// What the bootstrap needs of one run: its values, its block length, and the logarithmic
// step to each segment's level, scaled to the run's level spread.
struct PreparedRun {
  const std::vector<double>* values = nullptr;
  std::size_t block = 1;
  std::vector<double> level_steps;  // one per segment; empty: the level stays
};

bool all_positive(std::span<const double> run) {
  return std::all_of(run.begin(), run.end(), [](double v) { return std::isfinite(v) && v > 0.0; });
}

// The segments' mean logarithms and the run's mean logarithm.
std::vector<double> segment_log_means(std::span<const double> run, std::size_t segments,
                                      double& overall) {
  std::vector<double> means;
  overall = 0.0;
  for (const double v : run) overall += std::log(v);
  overall /= static_cast<double>(run.size());
  for (std::size_t p = 0; p < segments; ++p) {
    const auto [begin, end] = segment_range(run.size(), p, segments);
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += std::log(run[i]);
    means.push_back(sum / static_cast<double>(end - begin));
  }
  return means;
}

PreparedRun prepare(const std::vector<double>& run, std::size_t segments) {
  PreparedRun prepared;
  prepared.values = &run;
  const std::size_t used = usable_segments(run.size(), segments);
  const std::size_t cut = std::max<std::size_t>(used, 1);
  prepared.block = std::max<std::size_t>(1, (run.size() + cut - 1) / cut);
  const double spread = run_level_spread(run, segments);
  if (spread <= 0.0) return prepared;
  double overall = 0.0;
  const std::vector<double> means = segment_log_means(run, used, overall);
  double between = 0.0;
  for (const double m : means) between += (m - overall) * (m - overall);
  between /= static_cast<double>(used - 1);
  // The segments' own deviations, shrunk to the share that is the level's, not the scatter's.
  const double shrink = spread / std::sqrt(between);
  for (const double m : means) prepared.level_steps.push_back(shrink * (m - overall));
  return prepared;
}

// One replicate of a side's pooled median, `buffer` reused between replicates.
double replicate_median(const std::vector<PreparedRun>& runs, Random& random,
                        std::vector<double>& buffer) {
  buffer.clear();
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const PreparedRun& run = runs.size() > 1 ? runs[random.below(runs.size())] : runs[r];
    const std::vector<double>& values = *run.values;
    const std::size_t n = values.size();
    const double level = run.level_steps.empty()
                             ? 1.0
                             : std::exp(run.level_steps[random.below(run.level_steps.size())]);
    for (std::size_t taken = 0; taken < n;) {
      const std::size_t start = random.below(n);
      const std::size_t length = std::min(run.block, n - taken);
      // The block, wrapping round the end of the run, without a division per value.
      const std::size_t first = std::min(length, n - start);
      for (std::size_t k = 0; k < first; ++k) buffer.push_back(values[start + k] * level);
      for (std::size_t k = 0; k < length - first; ++k) buffer.push_back(values[k] * level);
      taken += length;
    }
  }
  const std::size_t half = buffer.size() / 2;
  const auto middle = buffer.begin() + static_cast<std::ptrdiff_t>(half);
  std::nth_element(buffer.begin(), middle, buffer.end());
  const double upper = *middle;
  if (buffer.size() % 2 == 1) return upper;
  return (*std::max_element(buffer.begin(), middle) + upper) / 2.0;
}

// The q-quantile of sorted `values`, linear between neighbours.
double quantile(const std::vector<double>& values, double q) {
  const double at = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, values.size() - 1);
  const double weight = at - static_cast<double>(below);
  return values[below] * (1.0 - weight) + values[above] * weight;
}

}  // namespace

double run_level_spread(std::span<const double> run, std::size_t segments) {
  const std::size_t used = usable_segments(run.size(), segments);
  if (used == 0 || !all_positive(run)) return 0.0;
  double overall = 0.0;
  const std::vector<double> means = segment_log_means(run, used, overall);
  double between = 0.0;
  for (const double m : means) between += (m - overall) * (m - overall);
  between /= static_cast<double>(used - 1);
  double within = 0.0;
  std::size_t within_count = 0;
  for (std::size_t p = 0; p < used; ++p) {
    const auto [begin, end] = segment_range(run.size(), p, used);
    for (std::size_t i = begin; i < end; ++i) {
      const double d = std::log(run[i]) - means[p];
      within += d * d;
    }
    within_count += end - begin - 1;
  }
  within /= static_cast<double>(within_count);
  // A segment's mean carries the scatter's variance over its length as well as the level's.
  const double segment_length = static_cast<double>(run.size()) / static_cast<double>(used);
  return std::sqrt(std::max(0.0, between - within / segment_length));
}

Runs thinned(const Runs& runs, std::size_t most) {
  std::size_t total = 0;
  for (const std::vector<double>& run : runs) total += run.size();
  if (most == 0 || total <= most) return runs;
  const std::size_t stride = (total + most - 1) / most;
  Runs out;
  for (const std::vector<double>& run : runs) {
    std::vector<double> kept;
    for (std::size_t i = 0; i < run.size(); i += stride) kept.push_back(run[i]);
    out.push_back(std::move(kept));
  }
  return out;
}

Interval median_ratio_interval(const Runs& baseline, const Runs& candidate,
                               const BootstrapOptions& options) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Runs base_runs = thinned(baseline, options.most_values);
  const Runs cand_runs = thinned(candidate, options.most_values);
  const auto prepare_side = [&options](const Runs& runs) {
    std::vector<PreparedRun> prepared;
    for (const std::vector<double>& run : runs) {
      if (!run.empty()) prepared.push_back(prepare(run, options.segments));
    }
    return prepared;
  };
  const std::vector<PreparedRun> base = prepare_side(base_runs);
  const std::vector<PreparedRun> cand = prepare_side(cand_runs);
  if (base.empty() || cand.empty() || options.replicates == 0) return {kNaN, kNaN};
  Random random(options.seed);
  std::vector<double> ratios;
  ratios.reserve(options.replicates);
  std::vector<double> buffer;
  for (std::size_t r = 0; r < options.replicates; ++r) {
    const double b = replicate_median(base, random, buffer);
    const double c = replicate_median(cand, random, buffer);
    ratios.push_back(c / b);
  }
  std::sort(ratios.begin(), ratios.end());
  const double tail = (1.0 - options.confidence) / 2.0;
  return {quantile(ratios, tail), quantile(ratios, 1.0 - tail)};
}

}  // namespace memband::stats
