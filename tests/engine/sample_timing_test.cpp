// How a sample is timed when the workers do not end together: it lasts until the last one
// ends, and in a time window every worker counts at least one block, however late it came.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "tests/support/allowed_cpus.hpp"
#include "tests/support/engine_doubles.hpp"

namespace memband::engine {
namespace {

// A clock that every worker reads: a microsecond on at each reading, and as far as a
// worker moves it.
class SharedClock final : public Clock {
 public:
  double now_s() override { return now_.fetch_add(1e-6) + 1e-6; }
  const char* name() const override { return "shared_clock"; }
  void advance(double seconds) { now_.fetch_add(seconds); }

 private:
  std::atomic<double> now_{0.0};
};

// Work that takes no time but on `slow_worker`, whose every pass and block takes a second
// of the clock, after a few milliseconds, so that the other workers have long finished.
// Keeps what each worker counted in every counted sample.
class UnevenWork final : public Workload {
 public:
  UnevenWork(SharedClock& clock, std::size_t slow_worker)
      : clock_(clock), slow_worker_(slow_worker) {}
  void prepare(std::size_t) override {}
  void run(std::size_t worker, std::size_t, std::uint64_t) override { take_time(worker); }
  double block(std::size_t worker, std::size_t) override {
    take_time(worker);
    return 64.0;
  }
  double per_pass(std::size_t) const override { return 64.0; }
  void sample_done(std::size_t, std::span<const double> counts, double) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_.emplace_back(counts.begin(), counts.end());
  }
  std::vector<std::vector<double>> counts() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

 private:
  void take_time(std::size_t worker) {
    if (worker != slow_worker_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    clock_.advance(1.0);
  }

  SharedClock& clock_;
  std::size_t slow_worker_;
  std::mutex mutex_;
  std::vector<std::vector<double>> counts_;
};

Measurement measured(const std::vector<std::vector<unsigned>>& worker_pus, Timing timing,
                     SharedClock& clock, Workload& work, unsigned repetitions) {
  testing::QuietAccounting quiet;
  SampleHook hook;
  Progress progress;
  const Team team{worker_pus, &clock, &hook, &progress, &quiet};
  Sampling sampling;
  sampling.min_time_s = 0.0;
  sampling.repetitions = repetitions;
  sampling.resolutions_per_sample = 1.0;
  sampling.timing = timing;
  const Kernel kernels[] = {kernel_named("copy")};
  Measurement measurement;
  std::string error;
  EXPECT_EQ(measure(team, work, sampling, kernels, measurement, error), RunStatus::ok) << error;
  return measurement;
}

TEST(MembandSampleTiming, ASampleLastsUntilTheLastWorkerEnds) {
  for (const Timing timing : {Timing::step, Timing::window}) {
    SharedClock clock;
    UnevenWork work(clock, 1);
    const Measurement measurement = measured({{}, {}}, timing, clock, work, 3);
    ASSERT_EQ(measurement.tasks.size(), 1u) << timing_name(timing);
    for (const Sample& sample : measurement.tasks[0].samples) {
      EXPECT_GE(sample.seconds, 1.0) << timing_name(timing) << ": the slow worker's second";
    }
  }
}

// Both workers on one processing unit, so that the second is often woken only after the
// first has closed its short window: it still does one block, and the sample waits for it.
TEST(MembandSampleTiming, AWorkerThatReachesAClosedWindowStillCountsOneBlock) {
  const auto pu = static_cast<unsigned>(testing::allowed_cpus().front());
  SharedClock clock;
  UnevenWork work(clock, 99);  // no slow worker: windows close within microseconds
  const Measurement measurement = measured({{pu}, {pu}}, Timing::window, clock, work, 200);
  ASSERT_EQ(measurement.tasks.size(), 1u);
  const std::vector<std::vector<double>> counts = work.counts();
  ASSERT_GE(counts.size(), 200u);
  std::size_t sample = 0;
  for (const std::vector<double>& workers : counts) {
    ASSERT_EQ(workers.size(), 2u);
    for (std::size_t w = 0; w < workers.size(); ++w) {
      EXPECT_GE(workers[w], 1.0) << "sample " << sample << ", worker " << w;
    }
    ++sample;
  }
}

}  // namespace
}  // namespace memband::engine
