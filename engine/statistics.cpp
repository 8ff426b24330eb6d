#include <algorithm>
#include <cassert>

#include "engine/engine.hpp"

namespace memband::engine {

Summary summarize(const KernelSamples& samples) {
  Summary summary;
  if (samples.samples_s.empty()) return summary;
  std::vector<double> times = samples.samples_s;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
  // Bytes of one sample, as a double: exact up to 2^53, and rates need no more.
  const double bytes =
      static_cast<double>(samples.bytes_per_pass) * static_cast<double>(samples.passes_per_sample);
  const auto gbps = [&](double seconds) { return seconds > 0.0 ? bytes / seconds / 1e9 : 0.0; };
  summary.best_gbps = gbps(times.front());
  summary.median_gbps = gbps(median);
  summary.worst_gbps = gbps(times.back());
  summary.spread = median > 0.0 ? (times.back() - times.front()) / median : 0.0;
  assert(summary.spread >= 0.0);
  return summary;
}

bool implausible(double gbps, std::size_t workers) {
  return gbps > kMaxGbpsPerWorker * static_cast<double>(workers == 0 ? 1 : workers);
}

}  // namespace memband::engine
