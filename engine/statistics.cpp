/*
 * Turns timed samples into bandwidth figures: a median, best and worst rate, and how far the
 * samples and the trials lie apart. Several trials of a kernel travel as one record whose samples
 * lie end to end, with the sample count of each trial beside them in the same order. Summarizing
 * cuts that record up again by those counts, works out the pooled samples and each trial
 * separately, then combines the two. The functions share no state beyond the records passed to
 * them.
 */
#include <algorithm>
#include <cassert>
#include <cmath>

#include "engine/engine.hpp"

namespace memband::engine {

// Every sample gets the same byte count and is marked undisturbed, so a summary of the result uses
// all of them and works on plain seconds.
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

// The kernel and pass sizes come from the first trial alone, so the trials must be of one kernel
// with the same sizes. What was seen during the trials is added up.
KernelSamples join_trials(std::span<const KernelSamples> trials) {
  KernelSamples joined;
  if (trials.empty()) return joined;
  joined.kernel = trials.front().kernel;
  joined.bytes_per_pass = trials.front().bytes_per_pass;
  joined.passes_per_sample = trials.front().passes_per_sample;
  for (const KernelSamples& trial : trials) {
    joined.samples.insert(joined.samples.end(), trial.samples.begin(), trial.samples.end());
    joined.seen.involuntary_switches += trial.seen.involuntary_switches;
    joined.seen.run_queue_wait_s += trial.seen.run_queue_wait_s;
    joined.seen.steal_s += trial.seen.steal_s;
    // Must come before the flag is updated below: it keeps the cause of the first unreliable
    // trial, and after the update it would never copy one.
    if (trial.unreliable && !joined.unreliable) joined.unreliable_cause = trial.unreliable_cause;
    joined.unreliable = joined.unreliable || trial.unreliable;
    joined.trials.push_back(trial.samples.size());
  }
  if (trials.size() == 1) joined.trials.clear();
  return joined;
}

std::vector<KernelSamples> split_trials(const KernelSamples& samples) {
  std::size_t total = 0;
  for (const std::size_t count : samples.trials) total += count;
  // Counts that do not add up to the samples held would send the iterators below out of range, so
  // such a record comes back whole, as one trial.
  if (samples.trials.size() < 2 || total != samples.samples.size()) return {samples};
  std::vector<KernelSamples> trials;
  std::size_t at = 0;
  for (const std::size_t count : samples.trials) {
    // The copy also carries the joined totals in `seen` and the joined unreliable flag, so these
    // describe all the trials together, not this one.
    KernelSamples trial = samples;
    trial.trials.clear();
    trial.samples.assign(samples.samples.begin() + static_cast<std::ptrdiff_t>(at),
                         samples.samples.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    trials.push_back(std::move(trial));
  }
  return trials;
}

namespace {

Summary summarize_one(const KernelSamples& samples) {
  Summary summary;
  summary.counted = samples.samples.size();
  std::vector<Sample> used;
  for (const Sample& sample : samples.samples) {
    if (!sample.disturbed) used.push_back(sample);
  }
  summary.clean = used.size();
  // With every sample disturbed, all of them are used, while `clean` stays 0 to show it.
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
  // Times are per byte when the byte counts differ, and `bytes` is then 1, so one formula serves
  // both cases.
  const auto gbps = [&](double time) { return time > 0.0 ? bytes / time / 1e9 : 0.0; };
  summary.best_gbps = gbps(times.front());
  summary.median_gbps = gbps(median);
  summary.worst_gbps = gbps(times.back());
  // The middle 80 % of the samples: one late sample (an interrupt in a 30 us sample) says
  // nothing of how steady the memory was.
  const auto percentile = [&times](double p) {
    // Interpolates between neighbours: with 10 samples, p = 0.9 gives position 8.1, a tenth of the
    // way from times[8] to times[9]. A single sample gives a spread of 0.
    const double at = p * static_cast<double>(times.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    if (below + 1 >= times.size()) return times.back();
    return times[below] + (at - static_cast<double>(below)) * (times[below + 1] - times[below]);
  };
  summary.spread = median > 0.0 ? (percentile(0.9) - percentile(0.1)) / median : 0.0;
  assert(summary.spread >= 0.0);
  return summary;
}

}  // namespace

Summary summarize(const KernelSamples& samples) {
  const std::vector<KernelSamples> trials = split_trials(samples);
  if (trials.size() < 2) return summarize_one(samples);
  KernelSamples all = samples;
  all.trials.clear();
  // Counts, best and worst stay those of the pooled samples; the median and spread are replaced
  // below.
  Summary summary = summarize_one(all);
  double mean = 0.0;
  std::vector<double> spreads;
  for (const KernelSamples& trial : trials) {
    const Summary own = summarize_one(trial);
    summary.trial_median_gbps.push_back(own.median_gbps);
    spreads.push_back(own.spread);
    mean += own.median_gbps > 0.0 ? std::log(own.median_gbps) : 0.0;
  }
  // Sorts its own copy, so the trial medians stay in trial order in the summary.
  const auto middle = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  };
  summary.median_gbps = middle(summary.trial_median_gbps);
  // How far a trial's own samples lie apart: what lies between the trials is run_to_run.
  summary.spread = middle(spreads);
  std::vector<double> sorted = summary.trial_median_gbps;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // The logarithms need every median above zero, and the smallest stands for all.
  if (sorted.front() > 0.0) {
    mean /= static_cast<double>(n);
    double squares = 0.0;
    for (const double median : sorted)
      squares += (std::log(median) - mean) * (std::log(median) - mean);
    // The sample standard deviation of the log medians, roughly a relative spread: medians of 100
    // and 110 give about 0.067. At least two trials reach here, so n - 1 is not zero.
    summary.run_to_run = std::sqrt(squares / static_cast<double>(n - 1));
  }
  return summary;
}

// Zero workers count as one, and a rate exactly at the limit still passes.
bool implausible(double gbps, std::size_t workers) {
  return gbps > kMaxGbpsPerWorker * static_cast<double>(workers == 0 ? 1 : workers);
}

}  // namespace memband::engine
