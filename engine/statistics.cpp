#include <algorithm>
#include <cassert>

#include "engine/engine.hpp"

namespace memband::engine {

KernelSamples samples_of(Kernel kernel, std::uint64_t bytes_per_pass, std::uint64_t passes,
                         const std::vector<double>& seconds) {
  KernelSamples samples;
  samples.kernel = kernel;
  samples.bytes_per_pass = bytes_per_pass;
  samples.passes_per_sample = passes;
  const double bytes = static_cast<double>(bytes_per_pass) * static_cast<double>(passes);
  for (const double s : seconds) samples.samples.push_back({s, bytes, false});
  return samples;
}

std::vector<double> sample_seconds(const KernelSamples& samples) {
  std::vector<double> seconds;
  for (const Sample& sample : samples.samples) seconds.push_back(sample.seconds);
  return seconds;
}

Summary summarize(const KernelSamples& samples) {
  Summary summary;
  summary.counted = samples.samples.size();
  std::vector<Sample> used;
  for (const Sample& sample : samples.samples) {
    if (!sample.disturbed) used.push_back(sample);
  }
  summary.clean = used.size();
  if (used.empty()) used = samples.samples;
  if (used.empty()) return summary;
  // The time each sample took a byte; where every sample counted the same bytes (in step),
  // the seconds themselves, so that the rates are bytes over seconds exactly.
  bool same_bytes = true;
  for (const Sample& sample : used) same_bytes = same_bytes && sample.bytes == used[0].bytes;
  const double bytes = same_bytes ? used[0].bytes : 1.0;
  std::vector<double> times;
  for (const Sample& sample : used) {
    times.push_back(same_bytes ? sample.seconds : sample.seconds / sample.bytes);
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
  const auto gbps = [&](double time) { return time > 0.0 ? bytes / time / 1e9 : 0.0; };
  summary.best_gbps = gbps(times.front());
  summary.median_gbps = gbps(median);
  summary.worst_gbps = gbps(times.back());
  // The middle 80 % of the samples: one late sample (an interrupt in a 30 us sample) says
  // nothing of how steady the memory was.
  const auto percentile = [&times](double p) {
    const double at = p * static_cast<double>(times.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    if (below + 1 >= times.size()) return times.back();
    return times[below] + (at - static_cast<double>(below)) * (times[below + 1] - times[below]);
  };
  summary.spread = median > 0.0 ? (percentile(0.9) - percentile(0.1)) / median : 0.0;
  assert(summary.spread >= 0.0);
  return summary;
}

bool implausible(double gbps, std::size_t workers) {
  return gbps > kMaxGbpsPerWorker * static_cast<double>(workers == 0 ? 1 : workers);
}

}  // namespace memband::engine
