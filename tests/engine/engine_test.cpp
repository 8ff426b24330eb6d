// The measurement engine with a clock made up for the test: shares, samples, hooks,
// validation of every element and of read results, and the statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "tests/support/engine_doubles.hpp"

namespace memband::engine {
namespace {

using testing::QuietAccounting;
using testing::SteppingClock;

QuietAccounting quiet;

// Counts samples, and makes every sample twice as long as measured.
class DoublingHook final : public SampleHook {
 public:
  void before_sample() override { ++samples; }
  SampleOutcome combine(const SampleOutcome& outcome) override {
    return {2.0 * outcome.seconds, outcome.bytes, outcome.disturbed};
  }
  int samples = 0;
};

Config small_config(std::uint64_t elements, std::size_t workers,
                    const kernels::Kernels& implementation) {
  Config config;
  config.elements = elements;
  config.worker_pus.assign(workers, {});  // not pinned: any machine runs the test
  config.implementation = &implementation;
  config.kernels = all_kernels();
  config.sampling.min_time_s = 0.0;
  config.sampling.repetitions = 2;
  config.sampling.resolutions_per_sample = 1.0;
  return config;
}

// Each run its own arrays: allocated afresh when it starts, freed when it returns, so that
// the trials of --runs each get new pages.
TEST(MembandEngine, EachRunAllocatesItsArraysAfreshAndFreesThemOnReturn) {
  const ArrayCount before = array_count();
  std::uint64_t last = before.allocated;
  for (int trial = 0; trial < 3; ++trial) {
    SteppingClock clock(1e-3);
    SampleHook hook;
    Progress progress;
    Result result;
    std::string error;
    ASSERT_EQ(run(small_config(64, 1, kernels::plain_kernels()), clock, hook, progress, result,
                  error, &quiet),
              RunStatus::ok)
        << error;
    EXPECT_EQ(result.allocation, last + 3) << "trial " << trial << ": three arrays of its own";
    EXPECT_EQ(result.arrays_live, before.live + 3) << "trial " << trial << ": none kept";
    last = result.allocation;
    EXPECT_EQ(array_count().live, before.live) << "trial " << trial << ": freed on return";
  }
}

// Each timing by its own name; a name reads back only as a timing a command offers.
TEST(MembandTiming, EachTimingHasItsOwnName) {
  EXPECT_STREQ(timing_name(Timing::step), "step");
  EXPECT_STREQ(timing_name(Timing::window), "window");
  EXPECT_STREQ(timing_name(Timing::alternate), "alternate");
  Timing timing = Timing::step;
  EXPECT_TRUE(timing_from_name("window", timing));
  EXPECT_EQ(timing, Timing::window);
  EXPECT_FALSE(timing_from_name("alternate", timing));
}

TEST(MembandShares, CoverTheArrayOnceOnEightElementBoundaries) {
  const struct {
    std::uint64_t elements;
    std::size_t workers;
  } cases[] = {{8, 1}, {1001, 1}, {1001, 2}, {1003, 3}, {4096, 15}, {127, 15}, {1u << 30, 7}};
  for (const auto& c : cases) {
    std::uint64_t next = 0;
    for (std::size_t w = 0; w < c.workers; ++w) {
      const Share share = worker_share(c.elements, w, c.workers);
      EXPECT_EQ(share.begin, next) << c.elements << " / " << c.workers << ", worker " << w;
      EXPECT_EQ(share.begin % 8, 0u) << c.elements << " / " << c.workers << ", worker " << w;
      EXPECT_LE(share.begin, share.end) << c.elements << " / " << c.workers;
      next = share.end;
    }
    EXPECT_EQ(next, c.elements) << c.elements << " / " << c.workers;
  }
}

TEST(MembandRun, EveryImplementationWorkerCountAndTimingValidates) {
  for (const kernels::Kernels* implementation : kernels::available_kernels()) {
    for (std::size_t workers : {1, 2, 3}) {
      // 100003 elements: a window's blocks cover only part of a worker's share.
      for (std::uint64_t elements : {std::uint64_t{1003}, std::uint64_t{100003}}) {
        for (Timing timing : {Timing::step, Timing::window}) {
          SCOPED_TRACE(::testing::Message()
                       << implementation->name << ", " << workers << " workers, " << elements
                       << " elements, " << timing_name(timing));
          SteppingClock clock(0.125);
          SampleHook hook;
          Progress progress;
          Result result;
          std::string error;
          Config config = small_config(elements, workers, *implementation);
          config.sampling.timing = timing;
          ASSERT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::ok)
              << error;
          EXPECT_TRUE(result.validated);
          EXPECT_FALSE(result.mismatch.has_value())
              << result.mismatch->kernel << " " << result.mismatch->array << "["
              << result.mismatch->index << "]";
          ASSERT_EQ(result.kernels.size(), 6u);
          EXPECT_EQ(result.kernels[3].bytes_per_pass, 3u * 8u * elements);
          for (const Sample& sample : result.kernels[3].samples) EXPECT_GT(sample.bytes, 0.0);
          EXPECT_EQ(result.worker_pus.size(), workers);
        }
      }
    }
  }
}

// A read that adds nothing: the code a run must not use once each kernel has its own.
double wrong_read(const double*, std::size_t) { return 0.0; }

// A kernel of its own code (--stores auto by each kernel's footprint) runs that code in
// every pass and every block of a turn, in step and in a window, over a share shorter and
// longer than a block: the run's own set, whose read is wrong, is never used for it.
TEST(MembandRun, EachKernelRunsItsOwnCodeInEveryTiming) {
  kernels::Kernels wrong = kernels::plain_kernels();
  wrong.read = wrong_read;
  for (const std::uint64_t elements : {std::uint64_t{1003}, std::uint64_t{100003}}) {
    for (const Timing timing : {Timing::step, Timing::window}) {
      SCOPED_TRACE(::testing::Message() << elements << " elements, " << timing_name(timing));
      Config config = small_config(elements, 2, wrong);
      config.sampling.timing = timing;
      config.kernel_code.assign(config.kernels.size(), &kernels::plain_kernels());
      SteppingClock clock(0.125);
      SampleHook hook;
      Progress progress;
      Result result;
      std::string error;
      ASSERT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::ok) << error;
      EXPECT_TRUE(result.validated);
      EXPECT_FALSE(result.mismatch.has_value())
          << result.mismatch->kernel << " " << result.mismatch->array;
    }
  }
}

// A clock that never moves.
class FrozenClock final : public Clock {
 public:
  double now_s() override { return 1.0; }
  const char* name() const override { return "frozen_clock"; }
};

TEST(MembandRun, AClockThatNeverMovesEndsTheRunInsteadOfSamplingForEver) {
  FrozenClock clock;
  SampleHook hook;
  Progress progress;
  Result result;
  std::string error;
  Config config = small_config(64, 2, kernels::plain_kernels());
  config.sampling.min_time_s = 0.5;
  EXPECT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::clock_failed);
  EXPECT_NE(error.find("does not advance"), std::string::npos) << error;
  EXPECT_TRUE(result.kernels.empty());
}

// Steps 1 ms a reading; after `good` readings it jumps back by `back` seconds once, or,
// with `back` 0, stands still from then on.
class FailingClock final : public Clock {
 public:
  FailingClock(long good, double back) : good_(good), back_(back) {}
  double now_s() override {
    ++readings_;
    if (readings_ <= good_) return now_ += 1e-3;
    if (back_ == 0.0) return now_;
    if (readings_ == good_ + 1) now_ -= back_;
    return now_ += 1e-3;
  }
  const char* name() const override { return "failing_clock"; }

 private:
  long good_;
  double back_;
  long readings_ = 0;
  double now_ = 100.0;
};

TEST(MembandRun, AClockThatGoesBackOrStopsMidRunEndsTheRunWithTheClockError) {
  // The resolution probe reads 400 times; the jump comes among the samples after it, inside
  // a sample (its end reading) or between two (a start reading), which harms no sample.
  const struct {
    const char* what;
    long good;
    double back;
    RunStatus status;
    Timing timing = Timing::step;
  } cases[] = {{"back 20 s inside a sample", 451, 20.0, RunStatus::clock_failed},
               {"back a day inside a sample", 451, 86400.0, RunStatus::clock_failed},
               {"back 20 s between samples", 450, 20.0, RunStatus::ok},
               {"stops", 450, 0.0, RunStatus::clock_failed},
               // after the probes of its resolution and of what a reading costs
               {"stops in a window", 700, 0.0, RunStatus::clock_failed, Timing::window}};
  for (const auto& c : cases) {
    FailingClock clock(c.good, c.back);
    SampleHook hook;
    Progress progress;
    Result result;
    std::string error;
    Config config = small_config(64, 1, kernels::plain_kernels());
    config.sampling.repetitions = 1000;
    config.sampling.timing = c.timing;
    EXPECT_EQ(run(config, clock, hook, progress, result, error, &quiet), c.status) << c.what;
    if (c.status == RunStatus::clock_failed) {
      EXPECT_NE(error.find("went back or stood still"), std::string::npos)
          << c.what << ": " << error;
    }
    for (const KernelSamples& samples : result.kernels) {
      for (double seconds : sample_seconds(samples)) EXPECT_GT(seconds, 0.0) << c.what;
    }
  }
}

// The plain kernels, but copy leaves one element of c wrong and read loses one element.
void wrong_copy(double* c, const double* a, std::size_t n) {
  kernels::plain_kernels().copy(c, a, n);
  if (n > 5) c[5] = -c[5];
}
double short_read(const double* x, std::size_t n) {
  return kernels::plain_kernels().read(x, n > 0 ? n - 1 : 0);
}

TEST(MembandRun, ValidationFindsWhatAKernelGotWrong) {
  kernels::Kernels faulty = kernels::plain_kernels();
  faulty.copy = wrong_copy;
  faulty.read = short_read;
  const struct {
    std::vector<Kernel> kernels;
    const char* kernel;
    const char* array;
  } cases[] = {
      {{engine::kernel_named("copy")}, "copy", "c"},
      {{engine::kernel_named("read")}, "read", "sum of a"},
  };
  for (const auto& c : cases) {
    for (Timing timing : {Timing::step, Timing::window}) {
      SteppingClock clock(0.125);
      SampleHook hook;
      Progress progress;
      Result result;
      std::string error;
      Config config = small_config(64, 1, faulty);
      config.kernels = c.kernels;
      config.sampling.timing = timing;
      ASSERT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::ok) << error;
      EXPECT_TRUE(result.validated);
      ASSERT_TRUE(result.mismatch.has_value()) << c.kernel << ", " << timing_name(timing);
      EXPECT_EQ(result.mismatch->kernel, c.kernel);
      EXPECT_EQ(result.mismatch->array, c.array);
      if (c.kernels[0] == engine::kernel_named("copy")) {
        EXPECT_EQ(result.mismatch->index, 5u);
      }
    }
  }
}

// The plain kernels, counting the elements copy and read go over; each element moves the
// kernel clock on by 1 ns.
std::atomic<std::uint64_t> elements_moved{0};
std::atomic<std::uint64_t> kernel_clock_ps{0};
void counting_copy(double* c, const double* a, std::size_t n) {
  elements_moved.fetch_add(n);
  kernel_clock_ps.fetch_add(1000 * n);
  kernels::plain_kernels().copy(c, a, n);
}
double counting_read(const double* x, std::size_t n) {
  elements_moved.fetch_add(n);
  kernel_clock_ps.fetch_add(1000 * n);
  return kernels::plain_kernels().read(x, n);
}

// A clock that the counting kernels move on, and each reading by 25 ns.
class KernelClock final : public Clock {
 public:
  double now_s() override { return 1e-12 * static_cast<double>(kernel_clock_ps += 25'000); }
  const char* name() const override { return "kernel_clock"; }
};

// Checks each sample's bytes against the elements the kernels went over in it.
class MovedBytesHook final : public SampleHook {
 public:
  explicit MovedBytesHook(unsigned words) : words_(words) {}
  void before_sample() override {
    elements_moved.store(0);
    in_sample_ = true;
  }
  // Also called with the clock's resolution, before any sample.
  SampleOutcome combine(const SampleOutcome& outcome) override {
    if (!in_sample_) return outcome;
    in_sample_ = false;
    ++samples;
    const double moved = 8.0 * words_ * static_cast<double>(elements_moved.load());
    if (outcome.bytes != moved && wrong.empty()) {
      wrong = "sample " + std::to_string(samples) + ": " + std::to_string(outcome.bytes) +
              " bytes counted, " + std::to_string(moved) + " moved";
    }
    return outcome;
  }
  int samples = 0;
  std::string wrong;

 private:
  unsigned words_;
  bool in_sample_ = false;
};

TEST(MembandRun, EverySampleCountsTheBytesItsKernelsMoved) {
  kernels::Kernels counting = kernels::plain_kernels();
  counting.copy = counting_copy;
  counting.read = counting_read;
  for (const char* kernel : {"copy", "read"}) {
    for (std::size_t workers : {1, 3}) {
      // 1003 elements: every block is a worker's whole share; 100003: blocks go round it.
      for (std::uint64_t elements : {std::uint64_t{1003}, std::uint64_t{100003}}) {
        for (Timing timing : {Timing::step, Timing::window, Timing::alternate}) {
          SCOPED_TRACE(::testing::Message() << kernel << ", " << workers << " workers, " << elements
                                            << " elements, " << timing_name(timing));
          KernelClock clock;
          MovedBytesHook hook(words_per_element(engine::kernel_named(kernel)));
          Progress progress;
          Result result;
          std::string error;
          Config config = small_config(elements, workers, counting);
          config.kernels = {engine::kernel_named(kernel)};
          config.sampling.timing = timing;
          config.sampling.resolutions_per_sample = 1000;  // 25 us: many blocks between readings
          ASSERT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::ok)
              << error;
          EXPECT_GT(hook.samples, 2);
          EXPECT_EQ(hook.wrong, "");
          EXPECT_FALSE(result.mismatch.has_value());
          // Each counted sample says how it was timed; alternate takes a window first.
          ASSERT_EQ(result.kernels.size(), 1u);
          const std::vector<Sample>& samples = result.kernels[0].samples;
          ASSERT_GE(samples.size(), 2u);
          for (std::size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].window,
                      timing == Timing::window || (timing == Timing::alternate && i % 2 == 0))
                << "sample " << i;
          }
        }
      }
    }
  }
}

// Where each call of the recording read began and how far it went, on one worker.
std::vector<std::pair<const double*, std::size_t>> read_calls;
double recording_read(const double* x, std::size_t n) {
  read_calls.emplace_back(x, n);
  kernel_clock_ps.fetch_add(1000 * n);
  return kernels::plain_kernels().read(x, n);
}

// Turns of a window take up where the last one ended, so that every block of the share is
// read as often as any other, give or take the pass the walk ends in.
TEST(MembandWindow, TurnsGoRoundTheShare) {
  kernels::Kernels recording = kernels::plain_kernels();
  recording.read = recording_read;
  constexpr std::uint64_t kElements = 13 * 8192 - 5;  // 13 blocks, the last one short
  Config config = small_config(kElements, 1, recording);
  config.kernels = {engine::kernel_named("read")};
  config.sampling.timing = Timing::window;
  config.sampling.resolutions_per_sample = 4000;  // 100 us: turns of about 3 blocks
  config.sampling.repetitions = 20;
  read_calls.clear();
  KernelClock clock;
  SampleHook hook;
  Progress progress;
  Result result;
  std::string error;
  ASSERT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::ok) << error;
  ASSERT_FALSE(read_calls.empty());
  const double* begin = read_calls.front().first;
  for (const auto& [x, n] : read_calls) begin = std::min(begin, x);
  std::vector<double> reads(13, 0.0);  // elements read in each block, over its length
  for (const auto& [x, n] : read_calls) {
    const std::uint64_t from = static_cast<std::uint64_t>(x - begin);
    for (std::uint64_t block = from / 8192; block < 13 && block * 8192 < from + n; ++block) {
      const std::uint64_t lo = std::max(from, block * 8192);
      const std::uint64_t hi = std::min({from + n, (block + 1) * 8192, kElements});
      reads[block] += static_cast<double>(hi - lo) /
                      static_cast<double>(std::min((block + 1) * 8192, kElements) - block * 8192);
    }
  }
  const auto [fewest, most] = std::minmax_element(reads.begin(), reads.end());
  SCOPED_TRACE(::testing::Message() << read_calls.size() << " calls; blocks read " << *fewest
                                    << " to " << *most << " times");
  EXPECT_GT(*fewest, 20.0);
  EXPECT_LE(*most - *fewest, 1.0) << "the turns walk on round the share: one pass apart at most";
}

// One kernel on one worker of 64 elements, plain loops.
Config one_kernel_config(const char* kernel, unsigned repetitions) {
  Config config = small_config(64, 1, kernels::plain_kernels());
  config.kernels = {engine::kernel_named(kernel)};
  config.sampling.repetitions = repetitions;
  return config;
}

// `config` run on a clock that each sample moves on by 0.125 s, through `accounting`.
Result stepping_run(const Config& config, Accounting& accounting) {
  SteppingClock clock(0.125);
  SampleHook hook;
  Progress progress;
  Result result;
  std::string error;
  EXPECT_EQ(run(config, clock, hook, progress, result, error, &accounting), RunStatus::ok) << error;
  return result;
}

TEST(MembandRun, SamplesRepeatUntilRepetitionsAndMinimumTime) {
  // Each sample lasts 0.125 s on the stepping clock.
  const struct {
    unsigned repetitions;
    double min_time_s;
    std::size_t samples;
  } cases[] = {{3, 0.0, 3}, {1, 0.5, 4}, {6, 0.5, 6}, {1, 0.0, 1}, {2, 0.6, 5}};
  for (const auto& c : cases) {
    Config config = one_kernel_config("triad", c.repetitions);
    config.sampling.min_time_s = c.min_time_s;
    const Result result = stepping_run(config, quiet);
    ASSERT_EQ(result.kernels.size(), 1u);
    EXPECT_EQ(result.kernels[0].samples.size(), c.samples)
        << c.repetitions << " repetitions, " << c.min_time_s << " s";
  }
}

TEST(MembandRun, TheHookSeesEverySampleAndItsSecondsAreKept) {
  SteppingClock clock(0.125);
  DoublingHook hook;
  Progress progress;
  Result result;
  std::string error;
  Config config = small_config(64, 2, kernels::plain_kernels());
  config.kernels = {engine::kernel_named("copy"), engine::kernel_named("read")};
  config.sampling.repetitions = 3;
  ASSERT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::ok) << error;
  EXPECT_EQ(hook.samples, 2 * (2 + 3)) << "two warm-up and three counted samples a kernel";
  EXPECT_EQ(result.clock_resolution_s, 0.25);
  for (const KernelSamples& samples : result.kernels) {
    EXPECT_EQ(sample_seconds(samples), (std::vector<double>{0.25, 0.25, 0.25}));
  }
}

// Says that another process is not ready at the n-th readiness check (1 or 2).
class PeerNotReadyHook final : public SampleHook {
 public:
  explicit PeerNotReadyHook(int failing_check) : failing_check_(failing_check) {}
  void before_sample() override { ++samples; }
  bool all_ready(bool ready) override { return ready && ++checks != failing_check_; }
  int samples = 0;
  int checks = 0;

 private:
  int failing_check_;
};

TEST(MembandRun, AnotherProcessNotReadyEndsTheRunBeforeAnySample) {
  for (int failing_check : {1, 2}) {
    SteppingClock clock(0.125);
    PeerNotReadyHook hook(failing_check);
    Progress progress;
    Result result;
    std::string error;
    const Config config = small_config(64, 2, kernels::plain_kernels());
    EXPECT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::peer_failed)
        << "check " << failing_check;
    EXPECT_EQ(hook.checks, failing_check) << "no check after the failing one";
    EXPECT_EQ(hook.samples, 0) << "check " << failing_check;
    EXPECT_FALSE(error.empty());
  }
}

TEST(MembandValidation, ExpectedValuesFollowTheKernelsInOrder) {
  const struct {
    std::vector<Kernel> kernels;
    double a, b, c;
    const char* last_c;
  } cases[] = {
      {{}, 1.0, 2.0, 0.0, ""},
      {{engine::kernel_named("copy"), engine::kernel_named("scale"), engine::kernel_named("add"),
        engine::kernel_named("triad")},
       15.0,
       3.0,
       4.0,
       "add"},
      {{engine::kernel_named("copy"), engine::kernel_named("scale"), engine::kernel_named("add"),
        engine::kernel_named("triad"), engine::kernel_named("read"), engine::kernel_named("write")},
       15.0,
       3.0,
       0.5,
       "write"},
      {{engine::kernel_named("triad"), engine::kernel_named("copy")}, 2.0, 2.0, 2.0, "copy"},
  };
  for (const auto& c : cases) {
    const Expected e = expected_values(c.kernels);
    EXPECT_EQ(e.a, c.a) << c.kernels.size() << " kernels";
    EXPECT_EQ(e.b, c.b) << c.kernels.size() << " kernels";
    EXPECT_EQ(e.c, c.c) << c.kernels.size() << " kernels";
    EXPECT_STREQ(e.last_c, c.last_c) << c.kernels.size() << " kernels";
    EXPECT_EQ(e.a_before.size(), c.kernels.size());
  }
}

TEST(MembandValidation, FindsADeliberatelyCorruptedElement) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    double expected;
    std::size_t index;
    double corrupt;
  } cases[] = {
      {"first element", 15.0, 0, 15.000000000000002},
      {"middle element", 15.0, 500, 14.0},
      {"last element", 15.0, 999, 0.0},
      {"a NaN", 3.0, 17, nan},
      {"-0.0 for +0.0", 0.0, 3, -0.0},
  };
  for (const auto& c : cases) {
    std::vector<double> array(1000, c.expected);
    EXPECT_FALSE(first_mismatch(array, c.expected).has_value()) << c.what;
    array[c.index] = c.corrupt;
    EXPECT_EQ(first_mismatch(array, c.expected), c.index) << c.what;
  }
}

TEST(MembandValidation, ReadResultsOfEveryImplementationAreWithinTheBound) {
  const struct {
    std::size_t n;
    double x;
  } cases[] = {{1, 0.1}, {1000, 0.1}, {100003, 15.0}, {1 << 20, 1.0 / 3.0}, {77777, -2.7}};
  for (const kernels::Kernels* implementation : kernels::available_kernels()) {
    for (const auto& c : cases) {
      std::vector<double> x(c.n, c.x);
      const double sum = implementation->read(x.data(), c.n);
      EXPECT_TRUE(read_result_ok(sum, c.n, c.x))
          << implementation->name << ", " << c.n << " x " << c.x << ": " << sum;
      // An element left out, or one counted twice, is far outside the bound.
      EXPECT_FALSE(read_result_ok(sum - c.x, c.n, c.x)) << implementation->name << ", " << c.n;
      EXPECT_FALSE(read_result_ok(sum + c.x, c.n, c.x)) << implementation->name << ", " << c.n;
    }
  }
}

TEST(MembandStatistics, RatesAndSpreadFromTheSampleTimes) {
  const struct {
    std::vector<double> samples;
    double best, median, worst, spread;
  } cases[] = {
      // The spread between the 10th and 90th percentiles, interpolated.
      {{0.5, 2.0, 1.0}, 2.0, 1.0, 0.5, 1.2},
      {{1.0, 1.0, 2.0, 0.5}, 2.0, 1.0, 0.5, 1.05},
      {{0.25}, 4.0, 4.0, 4.0, 0.0},
      // One late sample in twenty does not widen it.
      {{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 3.0},
       1.0,
       1.0,
       1.0 / 3.0,
       0.0},
  };
  for (const auto& c : cases) {
    const KernelSamples samples = samples_of(Kernel{}, 500000000, 2, c.samples);
    const Summary s = summarize(samples);
    EXPECT_DOUBLE_EQ(s.best_gbps, c.best) << c.samples.size() << " samples";
    EXPECT_DOUBLE_EQ(s.median_gbps, c.median) << c.samples.size() << " samples";
    EXPECT_DOUBLE_EQ(s.worst_gbps, c.worst) << c.samples.size() << " samples";
    EXPECT_DOUBLE_EQ(s.spread, c.spread) << c.samples.size() << " samples";
  }
}

TEST(MembandDisturbance, ASampleIsDisturbedWhenAWorkerWaitedToRunForOverOnePercent) {
  const auto reading = [](std::optional<std::uint64_t> switches, std::optional<double> wait) {
    return ThreadReading{switches, wait};
  };
  const struct {
    const char* what;
    ThreadReading before, after;
    bool disturbed;
  } cases[] = {
      {"no switch, no wait", reading(3, 1.0), reading(3, 1.0), false},
      {"one switch, a wait below 1 %", reading(3, 1.0), reading(4, 1.0005), false},
      {"a wait above 1 %", reading(3, 1.0), reading(3, 1.0015), true},
      {"a wait of exactly 1 %", reading(3, 1.0), reading(3, 1.001), false},
      {"one switch, no schedstat", reading(3, {}), reading(4, {}), true},
      {"no switch, no schedstat", reading(3, {}), reading(3, {}), false},
      {"nothing read", reading({}, {}), reading({}, {}), false},
  };
  for (const auto& c : cases) {
    // Worker 0 is quiet; worker 1 is the case; the sample lasts 0.1 s.
    const ThreadReading before[] = {reading(0, 0.0), c.before};
    const ThreadReading after[] = {reading(0, 0.0), c.after};
    EXPECT_EQ(sample_disturbed(before, after, 0.1), c.disturbed) << c.what;
  }
}

TEST(MembandDisturbance, AnUnreliableFigureNamesItsCause) {
  const struct {
    const char* what;
    std::size_t clean;
    Disturbance seen;
    const char* cause;
  } cases[] = {
      {"enough clean samples", 10, {5, 0.5, 0.5}, ""},
      {"too few, the workers waited to run",
       4,
       {30, 0.2, 0.0},
       "other processes on the workers' cores"},
      {"too few, steal above 1 % of the workers' time", 4, {0, 0.0, 0.05}, "hypervisor steal"},
      {"too few, a little steal", 4, {2, 0.1, 0.01}, "other processes on the workers' cores"},
      {"too few, steal above 1 % of one worker's time, below 1 % of the two workers'",
       4,
       {0, 0.0, 0.03},
       "other processes on the workers' cores"},
  };
  for (const auto& c : cases) {
    // Ten samples wanted, 2 s sampled on 2 workers.
    EXPECT_EQ(unreliable_cause(c.clean, 10, c.seen, 2.0, 2), c.cause) << c.what;
  }
}

// Worker readings made up by a script: the run-queue wait of every worker grows by
// `wait_s` at each reading that `disturbs` picks (counted from 0), and the steal by
// `steal_s` at each reading of it.
class ScriptedAccounting final : public Accounting {
 public:
  ScriptedAccounting(double wait_s, bool (*disturbs)(long), double steal_s)
      : wait_s_(wait_s), disturbs_(disturbs), steal_step_s_(steal_s) {}
  ThreadReading thread_reading() override {
    thread_local double waited = 0.0;
    const long reading = readings_.fetch_add(1);
    if (disturbs_(reading)) waited += wait_s_;
    return {std::uint64_t{0}, waited};
  }
  std::optional<double> steal_s(const std::vector<unsigned>&) override {
    return steal_ += steal_step_s_;
  }

 private:
  double wait_s_;
  bool (*disturbs_)(long);
  double steal_step_s_;
  double steal_ = 0.0;
  std::atomic<long> readings_{0};
};

// copy on one worker, 6 clean samples asked for, a sample lasting 0.125 s, and the
// accounting's readings disturbed where `disturbs` says.
Result scripted_copy_run(bool (*disturbs)(long), double steal_s, double max_time_s) {
  ScriptedAccounting accounting(0.5, disturbs, steal_s);
  Config config = one_kernel_config("copy", 6);
  config.sampling.max_time_s = max_time_s;
  return stepping_run(config, accounting);
}

TEST(MembandRun, FiguresComeFromCleanSamplesAndSamplingGoesOnForThemWithinTheBound) {
  const struct {
    const char* what;
    bool (*disturbs)(long);
    double steal_s;
    bool unreliable;
    const char* cause;
  } cases[] = {
      // One worker, two readings a sample: every third sample's second reading waited.
      {"some samples disturbed", [](long r) { return r % 6 == 5; }, 0.0, false, ""},
      {"every sample disturbed", [](long r) { return r % 2 == 1; }, 0.0, true,
       "other processes on the workers' cores"},
      {"every sample disturbed, much steal", [](long r) { return r % 2 == 1; }, 10.0, true,
       "hypervisor steal"},
  };
  for (const auto& c : cases) {
    const Result result = scripted_copy_run(c.disturbs, c.steal_s, 0.0);
    ASSERT_EQ(result.kernels.size(), 1u) << c.what;
    const KernelSamples& samples = result.kernels.at(0);
    const Summary s = summarize(samples);
    EXPECT_EQ(samples.unreliable, c.unreliable) << c.what;
    EXPECT_EQ(samples.unreliable_cause, c.cause) << c.what;
    EXPECT_TRUE(result.sources.run_queue_wait) << c.what;
    if (!c.unreliable) {
      EXPECT_EQ(s.clean, 6u) << c.what << ": sampling went on until six were clean";
      EXPECT_GT(s.counted, s.clean) << c.what;
    } else {
      EXPECT_EQ(s.clean, 0u) << c.what;
      EXPECT_EQ(s.counted, 4u * 6u) << c.what << ": the bound is 4 x --repetitions";
    }
    EXPECT_GT(samples.seen.run_queue_wait_s, 0.0) << c.what;
  }
}

// --max-time bounds the counted seconds on its own, however few samples that makes.
TEST(MembandRun, SamplingForCleanSamplesEndsAtTheTimeBound) {
  const Result result = scripted_copy_run([](long r) { return r % 2 == 1; }, 0.0, 1.0);
  ASSERT_EQ(result.kernels.size(), 1u);
  const KernelSamples& samples = result.kernels.at(0);
  EXPECT_TRUE(samples.unreliable);
  double total = 0.0;
  for (const auto& sample : samples.samples) total += sample.seconds;
  EXPECT_GE(total, 1.0);
  EXPECT_LT(total - samples.samples.back().seconds, 1.0) << "one sample past the bound at most";
  EXPECT_LT(samples.samples.size(), 4u * 6u);
}

// A clock that each reading moves on by 1 us, and a workload that moves it on by 10 us a
// pass; its first pass finds everything cold and takes a second more.
class WorkClock final : public Clock {
 public:
  double now_s() override { return now_ += 1e-6; }
  const char* name() const override { return "work_clock"; }
  double now_ = 0.0;
};

class ColdFirstPass final : public Workload {
 public:
  explicit ColdFirstPass(WorkClock& clock) : clock_(clock) {}
  void prepare(std::size_t) override {}
  void run(std::size_t, std::size_t, std::uint64_t passes) override {
    clock_.now_ += 1e-5 * static_cast<double>(passes) + (cold_ ? 1.0 : 0.0);
    cold_ = false;
  }
  double block(std::size_t, std::size_t) override { return 1.0; }
  double per_pass(std::size_t) const override { return 1.0; }

 private:
  WorkClock& clock_;
  bool cold_ = true;
};

TEST(MembandRun, AColdFirstSampleDoesNotSetThePasses) {
  WorkClock clock;
  ColdFirstPass workload(clock);
  SampleHook hook;
  Progress progress;
  const Team team{{{}}, &clock, &hook, &progress, &quiet};
  Sampling sampling;
  sampling.min_time_s = 0.0;
  sampling.repetitions = 3;
  sampling.resolutions_per_sample = 1000;  // 1 ms on this clock
  const std::vector<Kernel> tasks(1);
  Measurement measurement;
  std::string error;
  ASSERT_EQ(measure(team, workload, sampling, tasks, measurement, error), RunStatus::ok) << error;
  ASSERT_EQ(measurement.tasks.size(), 1u);
  for (const Sample& sample : measurement.tasks[0].samples) {
    EXPECT_GE(sample.seconds, 1e-3)
        << measurement.tasks[0].passes_per_sample << " passes: a sample lasts 1000 resolutions";
  }
}

// A clock that moves on only by what is done: `reading_s` at each reading (which it counts)
// and whatever a workload adds.
class CostClock final : public Clock {
 public:
  explicit CostClock(double reading_s) : reading_s_(reading_s) {}
  double now_s() override {
    ++readings;
    return now += reading_s_;
  }
  const char* name() const override { return "cost_clock"; }
  double now = 0.0;
  std::uint64_t readings = 0;

 private:
  double reading_s_;
};

// Blocks of worker 0 that each take `block_s` on the clock, four a pass; per sample, the
// clock's readings in it, its seconds, each worker's blocks and the turns (blocks between
// two looks at the flag) worker 1 took. Worker 1's first block of each window waits (10 s
// at most) until worker 0 has done `hold_until` blocks in it, as if the scheduler held it
// up. With `real_block`, each of worker 0's blocks also takes that long in real time, so
// that the other workers do many blocks while it does one.
class CostlyBlocks final : public Workload {
 public:
  struct Record {
    std::uint64_t readings = 0;
    double seconds = 0.0;
    std::vector<double> blocks;
    std::vector<std::uint64_t> turns;  // worker 1's
  };
  static constexpr std::uint64_t kBlocksPerPass = 4;

  CostlyBlocks(CostClock& clock, double block_s, std::uint64_t hold_until = 0,
               std::chrono::nanoseconds real_block = {})
      : clock_(clock), block_s_(block_s), hold_until_(hold_until), real_block_(real_block) {}
  void prepare(std::size_t) override {}
  void run(std::size_t worker, std::size_t, std::uint64_t passes) override {
    if (worker == 0) clock_.now += block_s_ * static_cast<double>(passes * kBlocksPerPass);
  }
  double block(std::size_t worker, std::size_t) override {
    if (worker == 0) {
      clock_.now += block_s_;
      worker0_blocks_.fetch_add(1);
      if (real_block_.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + real_block_;
        while (std::chrono::steady_clock::now() < until) {
        }
      }
    } else if (hold_until_ > 0 && !held_) {
      held_ = true;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (worker0_blocks_.load() < hold_until_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
    }
    return 1.0;
  }
  double blocks(std::size_t worker, std::size_t task, std::uint64_t count) override {
    if (worker == 1) turns_.push_back(count);
    if (worker == 0) first_turns.push_back(count);
    return Workload::blocks(worker, task, count);
  }
  double per_pass(std::size_t) const override { return kBlocksPerPass; }
  void sample_done(std::size_t, std::span<const double> counts, double seconds) override {
    records.push_back(
        {clock_.readings - readings_, seconds, {counts.begin(), counts.end()}, turns_});
    readings_ = clock_.readings;
    worker0_blocks_.store(0);
    held_ = false;
    turns_.clear();
  }
  std::vector<Record> records;
  std::vector<std::uint64_t> first_turns;  // worker 0's, in every sample so far

 private:
  CostClock& clock_;
  double block_s_;
  std::uint64_t hold_until_;
  std::uint64_t readings_ = 0;
  std::chrono::nanoseconds real_block_;
  std::atomic<std::uint64_t> worker0_blocks_{0};
  bool held_ = false;                 // worker 1's, in the current sample
  std::vector<std::uint64_t> turns_;  // worker 1's, in the current sample
};

Sampling window_sampling(unsigned repetitions) {
  Sampling sampling;
  sampling.min_time_s = 0.0;
  sampling.repetitions = repetitions;
  sampling.resolutions_per_sample = 1000;
  sampling.timing = Timing::window;
  return sampling;
}

// `workers` unpinned workers time one task of `workload` on `clock`.
RunStatus measure_unpinned(std::size_t workers, Clock& clock, Workload& workload,
                           const Sampling& sampling, Measurement& measurement, std::string& error) {
  SampleHook hook;
  Progress progress;
  const Team team{std::vector<std::vector<unsigned>>(workers), &clock, &hook, &progress, &quiet};
  const std::vector<Kernel> tasks(1);
  return measure(team, workload, sampling, tasks, measurement, error);
}

TEST(MembandWindow, TheClockIsReadSeldomEnoughToCostUnderOnePercentOfASample) {
  // A reading costs 25 ns; a sample lasts `resolutions` readings (25 us for 1000) or one
  // warm-up pass, and then up to one turn of blocks more: where readings are cheap against
  // the window, a turn fills a 32nd of it.
  constexpr double kReading = 25e-9;
  constexpr unsigned kRepetitions = 4;
  const struct {
    const char* what;
    double block_s;
    double resolutions;
    double late;                 // how late the window may close, as a share of it
    std::uint64_t min_readings;  // in a sample
  } cases[] = {
      {"a hundred blocks to a reading (a pass over a few KiB in L1d)", kReading / 100, 1000, 1.0,
       2},
      {"a block as long as a reading", kReading, 1000, 1.0, 2},
      {"a block of a few microseconds", 2e-6, 1000, 1.0, 2},
      {"a block longer than the window's share", 40e-6, 1000, 1.0, 2},
      {"a window of 100,000 readings", kReading, 100'000, 1.0 / 16, 16},
  };
  for (const auto& c : cases) {
    CostClock clock(kReading);
    CostlyBlocks workload(clock, c.block_s);
    Measurement measurement;
    std::string error;
    Sampling sampling = window_sampling(kRepetitions);
    sampling.resolutions_per_sample = c.resolutions;
    ASSERT_EQ(measure_unpinned(1, clock, workload, sampling, measurement, error), RunStatus::ok)
        << c.what << ": " << error;
    const auto& records = workload.records;
    ASSERT_GE(records.size(), kRepetitions + 2) << c.what;
    // The last warm-up pass in step set the window: the calibration and the counted samples
    // came after it.
    const double window_s = records[records.size() - kRepetitions - 2].seconds;
    for (std::size_t i = records.size() - kRepetitions; i < records.size(); ++i) {
      const CostlyBlocks::Record& record = records[i];
      SCOPED_TRACE(::testing::Message() << c.what << ", sample of " << record.seconds << " s in a "
                                        << window_s << " s window, " << record.blocks[0]
                                        << " blocks, " << record.readings << " readings");
      EXPECT_LT(static_cast<double>(record.readings) * kReading, 0.01 * record.seconds);
      EXPECT_GE(record.seconds, window_s) << "the window closed early";
      EXPECT_LT(record.seconds, (1.0 + c.late) * window_s + c.block_s) << "the window closed late";
      EXPECT_GE(record.readings, c.min_readings) << "a turn fills a 32nd of a long window";
    }
  }
}

// Where a reading costs as much as 1024 readings fill a look's span, worker 0's turns fill
// that span with blocks alone: the calibration leaves the reading that ends a turn out of
// what the turn took.
TEST(MembandWindow, WorkerZerosTurnsFillTheSpanBetweenLooksWithBlocksAlone) {
  constexpr double kReading = 25e-9;
  constexpr double kBlock = 0.3e-9;
  constexpr unsigned kRepetitions = 3;
  CostClock clock(kReading);
  CostlyBlocks workload(clock, kBlock);
  Measurement measurement;
  std::string error;
  Sampling sampling = window_sampling(kRepetitions);
  sampling.window_s = 100e-6;  // a 32nd of it is less than 1024 readings (25.6 us)
  ASSERT_EQ(measure_unpinned(1, clock, workload, sampling, measurement, error), RunStatus::ok)
      << error;
  // The calibration doubled its turns to 131,072 blocks (39.3 us of blocks, one reading
  // more on the clock), then took as many as fill 25.6 us: ceil(25.6 us / 0.3 ns).
  const std::vector<std::uint64_t>& turns = workload.first_turns;
  ASSERT_GE(turns.size(), kRepetitions);
  EXPECT_EQ(turns.back(), 85334u);
  for (std::size_t i = turns.size() - kRepetitions; i < turns.size(); ++i) {
    EXPECT_EQ(turns[i], 85334u) << "turn " << i << " of " << turns.size();
  }
}

TEST(MembandWindow, AHeldUpWorkerLeavesTheOthersStreamingAndStillCounts) {
  constexpr double kReading = 25e-9;
  constexpr double kBlock = 25e-9;
  constexpr unsigned kRepetitions = 3;
  CostClock clock(kReading);
  CostlyBlocks workload(clock, kBlock, 16);
  Measurement measurement;
  std::string error;
  ASSERT_EQ(measure_unpinned(2, clock, workload, window_sampling(kRepetitions), measurement, error),
            RunStatus::ok)
      << error;
  const auto& records = workload.records;
  ASSERT_EQ(measurement.tasks.size(), 1u);
  const std::vector<Sample>& samples = measurement.tasks[0].samples;
  ASSERT_EQ(samples.size(), kRepetitions);
  ASSERT_GE(records.size(), kRepetitions + 2);
  const double window_s = records[records.size() - kRepetitions - 2].seconds;
  for (std::size_t i = 0; i < kRepetitions; ++i) {
    const CostlyBlocks::Record& record = records[records.size() - kRepetitions + i];
    SCOPED_TRACE(::testing::Message() << "sample " << i << ": " << record.blocks[0] << " and "
                                      << record.blocks[1] << " blocks");
    EXPECT_GE(record.blocks[0] * kBlock, window_s - record.readings * kReading)
        << "worker 0 streamed the whole window while worker 1 was held up";
    EXPECT_GE(record.blocks[1], 1.0) << "worker 1 took part once it ran";
    EXPECT_EQ(samples[i].bytes, record.blocks[0] + record.blocks[1])
        << "the sample counts every worker's blocks";
  }
}

// The other workers look at the flag after as many blocks as they did in a 16th of the
// calibration window: few enough that when it closes their last turn holds up the sample
// little, many enough that the calls between turns cost little.
TEST(MembandWindow, TheOtherWorkersTurnsFillASixteenthOfTheWindow) {
  constexpr double kReading = 25e-9;
  constexpr double kBlock = 25e-9;
  constexpr double kWindow = 100e-6;  // 4000 of worker 0's blocks
  constexpr unsigned kRepetitions = 3;
  CostClock clock(kReading);
  CostlyBlocks workload(clock, kBlock, 0, std::chrono::nanoseconds(100));
  Measurement measurement;
  std::string error;
  Sampling sampling = window_sampling(kRepetitions);
  sampling.window_s = kWindow;
  ASSERT_EQ(measure_unpinned(2, clock, workload, sampling, measurement, error), RunStatus::ok)
      << error;
  const auto& records = workload.records;
  ASSERT_GE(records.size(), kRepetitions + 1);
  // Worker 1 in the calibration: 1, 2, 4, ... blocks a turn until the window closed.
  const CostlyBlocks::Record& calibration = records[records.size() - kRepetitions - 1];
  ASSERT_FALSE(calibration.turns.empty());
  EXPECT_EQ(calibration.turns.front(), 1u);
  const double fill = kWindow / 16.0 / calibration.seconds * calibration.blocks[1];
  const auto expected = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fill));
  SCOPED_TRACE(::testing::Message() << calibration.blocks[1] << " blocks in the calibration's "
                                    << calibration.seconds << " s");
  for (std::size_t i = records.size() - kRepetitions; i < records.size(); ++i) {
    ASSERT_FALSE(records[i].turns.empty()) << "sample " << i;
    for (const std::uint64_t turn : records[i].turns) {
      EXPECT_NEAR(static_cast<double>(turn), static_cast<double>(expected), 0.1 * fill + 1.0)
          << "sample " << i;
    }
  }
}

TEST(MembandHugePages, TheArraysBytesOnHugePagesComeFromSmaps) {
  const std::string smaps =
      "7f0000000000-7f0000400000 rw-p 00000000 00:00 0 \n"
      "Size:               4096 kB\n"
      "AnonHugePages:      4096 kB\n"
      "VmFlags: rd wr mr mw me ac hg\n"
      "7f0000400000-7f0000800000 rw-p 00000000 00:00 0 \n"
      "Size:               4096 kB\n"
      "AnonHugePages:         0 kB\n"
      "55d000000000-55d000021000 rw-p 00000000 fd:01 1234 /usr/bin/memband\n"
      "AnonHugePages:      2048 kB\n";
  const struct {
    const char* what;
    std::uintptr_t begin;
    std::uint64_t bytes;
    std::optional<std::uint64_t> huge;
  } cases[] = {
      {"THP on: the whole mapping", 0x7f0000000000, 4u << 20, 4u << 20},
      {"THP not honoured: none", 0x7f0000400000, 4u << 20, 0},
      {"an array over both, half on huge pages", 0x7f0000200000, 4u << 20, 2u << 20},
      {"no mapping there", 0x600000000000, 4u << 20, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(huge_page_bytes(smaps, c.begin, c.bytes), c.huge) << c.what;
  }
}

}  // namespace
}  // namespace memband::engine
