// Quick reads of arrays by a team of pinned workers, for sizing a run: the default size's
// probe over one array of its own, and the residency check over a run's arrays.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "engine/engine.hpp"
#include "engine/internal/aligned_array.hpp"
#include "engine/internal/blocks.hpp"
#include "stats/stats.hpp"

namespace memband::engine {

namespace {

using internal::kBlockElements;

// A quick read takes exactly this many samples.
constexpr unsigned kQuickReadSamples = 10;

// What one worker reads, written only by that worker.
struct alignas(64) ReaderState {
  Share share;
  std::size_t task = 0;    // of its last block
  std::uint64_t next = 0;  // where its next block starts, within the part read
  double sink = 0.0;       // what the reads summed, kept so that no read is left out
};

// Every worker reads the first fractions[task] of its share of every array.
class ShareReads final : public Workload {
 public:
  ShareReads(const kernels::Kernels& code, std::span<double* const> arrays, std::uint64_t elements,
             std::size_t workers, std::span<const double> fractions, bool first_touch)
      : code_(code),
        read_(kernel_named("read").spec()),
        arrays_(arrays.begin(), arrays.end()),
        fractions_(fractions.begin(), fractions.end()),
        first_touch_(first_touch),
        states_(workers) {
    for (std::size_t w = 0; w < workers; ++w) states_[w].share = worker_share(elements, w, workers);
  }

  void prepare(std::size_t worker) override {
    if (!first_touch_) return;
    const Share share = states_[worker].share;
    const KernelSpec& write = kernel_named("write").spec();
    for (double* array : arrays_) {
      (void)write.run(code_, {nullptr, nullptr, array + share.begin}, share.end - share.begin, 1);
    }
  }

  void run(std::size_t worker, std::size_t task, std::uint64_t passes) override {
    ReaderState& state = states_[worker];
    const std::uint64_t n = length(state.share, task);
    for (double* array : arrays_) state.sink += read(array + state.share.begin, n, passes);
  }

  double block(std::size_t worker, std::size_t task) override {
    ReaderState& state = states_[worker];
    const std::uint64_t part = length(state.share, task);
    if (part == 0) return 0.0;
    if (state.next >= part || state.task != task) state.next = 0;
    state.task = task;
    const std::uint64_t n = std::min(kBlockElements, part - state.next);
    for (double* array : arrays_) {
      state.sink += read(array + state.share.begin + state.next, n, 1);
    }
    state.next += n;
    return 8.0 * static_cast<double>(n * arrays_.size());
  }

  double per_pass(std::size_t task) const override {
    std::uint64_t elements = 0;
    for (const ReaderState& state : states_) elements += length(state.share, task);
    return 8.0 * static_cast<double>(elements) * static_cast<double>(arrays_.size());
  }

 private:
  // The elements of `share` that task `task` reads: its fraction in whole lines of 8
  // doubles, at least one line (or the whole share, when shorter); all of it for 1.
  std::uint64_t length(const Share& share, std::size_t task) const {
    const std::uint64_t whole = share.end - share.begin;
    const double part = static_cast<double>(whole) * fractions_[task];
    if (!(part < static_cast<double>(whole))) return whole;
    const std::uint64_t lines = static_cast<std::uint64_t>(part) / 8;
    return std::min(whole, std::max<std::uint64_t>(lines, 1) * 8);
  }

  double read(double* begin, std::uint64_t n, std::uint64_t passes) const {
    return read_.run(code_, {begin, nullptr, nullptr}, n, passes);
  }

  const kernels::Kernels& code_;
  const KernelSpec& read_;
  std::vector<double*> arrays_;
  std::vector<double> fractions_;
  bool first_touch_;
  std::vector<ReaderState> states_;
};

}  // namespace

Sampling quick_read_sampling(double window_s) {
  Sampling sampling;
  sampling.min_time_s = 0.0;
  sampling.repetitions = kQuickReadSamples;
  // A bound reached at once: sampling ends at `repetitions` samples, clean or not.
  sampling.max_time_s = std::numeric_limits<double>::min();
  sampling.timing = Timing::window;
  sampling.window_s = window_s > 0.0 ? std::max(window_s, kQuickReadWindowS) : 0.0;
  return sampling;
}

double quick_read_window_s(double bytes, double gbps) {
  if (!(gbps > 0.0) || !(bytes > 0.0)) return kQuickReadWindowS;
  const double pass_s = bytes / (gbps * 1e9);
  return std::isfinite(pass_s) ? std::max(pass_s, kQuickReadWindowS) : kQuickReadWindowS;
}

double quick_read_gbps(const KernelSamples& samples) {
  std::vector<double> clean;
  std::vector<double> all;
  for (const Sample& sample : samples.samples) {
    if (!(sample.seconds > 0.0)) continue;
    const double gbps = sample.bytes / sample.seconds / 1e9;
    all.push_back(gbps);
    if (!sample.disturbed) clean.push_back(gbps);
  }
  if (all.empty()) return 0.0;
  return stats::median(2 * clean.size() >= all.size() ? clean : all);
}

RunStatus read_shares(const Team& team, const kernels::Kernels& code,
                      std::span<double* const> arrays, std::uint64_t elements,
                      std::span<const double> fractions, bool first_touch, const Sampling& sampling,
                      Measurement& measurement, std::string& error) {
  assert(!arrays.empty() && !fractions.empty() && elements >= team.worker_pus.size());
  ShareReads reads(code, arrays, elements, team.worker_pus.size(), fractions, first_touch);
  const std::vector<Kernel> tasks(fractions.size(), kernel_named("read"));
  return measure(team, reads, sampling, tasks, measurement, error);
}

RunStatus probe_read(const Config& config, Clock& clock, SampleHook& hook, Progress& progress,
                     KernelSamples& samples, std::string& error) {
  assert(config.implementation != nullptr && !config.worker_pus.empty());
  internal::AlignedArray array;
  const bool allocated = array.allocate(config.elements);
  std::string bind_error;
  const topology::BindStatus binding =
      allocated ? array.bind(config.memory, bind_error) : topology::BindStatus::failed;
  const bool bound =
      binding != topology::BindStatus::failed && binding != topology::BindStatus::unavailable;
  if (!hook.all_ready(allocated && bound)) {
    error = !allocated
                ? "cannot allocate one array of " + std::to_string(config.elements) + " doubles"
            : !bound ? bind_error
                     : "another process could not allocate its array";
    return allocated && bound ? RunStatus::peer_failed : RunStatus::allocation_failed;
  }
  const Team team{config.worker_pus, &clock, &hook, &progress, nullptr};
  double* const arrays[] = {array.data()};
  const double whole[] = {1.0};
  Measurement measurement;
  const RunStatus status = read_shares(team, *config.implementation, arrays, config.elements, whole,
                                       true, config.sampling, measurement, error);
  if (status == RunStatus::ok) samples = std::move(measurement.tasks.front());
  return status;
}

}  // namespace memband::engine
