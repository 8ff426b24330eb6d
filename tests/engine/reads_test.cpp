// The quick reads that size a run, on a clock made up for the test: exactly ten samples of
// the window given, whatever the warm-up took; a quarter of every share read against the
// whole; the probe's own array; the figure from clean samples; the residency check after a
// run, which leaves the run's figures and validation as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/engine.hpp"
#include "tests/support/engine_doubles.hpp"

namespace memband::engine {
namespace {

using testing::QuietAccounting;
using testing::SteppingClock;

QuietAccounting quiet;

// A quick read's sampling with samples as short as the test's clock allows.
Sampling test_sampling(double window_s) {
  Sampling sampling = quick_read_sampling(window_s);
  sampling.resolutions_per_sample = 1.0;
  return sampling;
}

Config probe_config(std::uint64_t elements, std::size_t workers, const Sampling& sampling) {
  Config config;
  config.elements = elements;
  config.worker_pus.assign(workers, {});
  config.implementation = &kernels::plain_kernels();
  config.sampling = sampling;
  return config;
}

TEST(MembandQuickRead, TakesExactlyTenSamplesOfTheWindowGivenWhateverTheWarmUpTook) {
  // Each reading of the clock is 0.125 s: a warm-up pass lasts 0.125 s, and without a
  // window of its own a window would too. One worker reads one block between two readings.
  for (const double window_s : {0.125, 1.0}) {
    SteppingClock clock(0.125);
    SampleHook hook;
    Progress progress;
    KernelSamples samples;
    std::string error;
    const Config config = probe_config(100003, 1, test_sampling(window_s));
    ASSERT_EQ(probe_read(config, clock, hook, progress, samples, error), RunStatus::ok) << error;
    ASSERT_EQ(samples.samples.size(), 10u) << window_s;
    EXPECT_EQ(samples.bytes_per_pass, 8u * 100003u);
    for (const Sample& sample : samples.samples) {
      EXPECT_GE(sample.seconds, window_s) << window_s;
      EXPECT_GT(sample.bytes, 0.0) << window_s;
    }
  }
}

// Every sample disturbed: still ten, no more.
class DisturbingHook final : public SampleHook {
 public:
  SampleOutcome combine(const SampleOutcome& outcome) override {
    return {outcome.seconds, outcome.bytes, true};
  }
};

TEST(MembandQuickRead, DisturbedSamplesDoNotMakeItSampleLonger) {
  SteppingClock clock(0.125);
  DisturbingHook hook;
  Progress progress;
  KernelSamples samples;
  std::string error;
  const Config config = probe_config(4096, 2, test_sampling(0.25));
  ASSERT_EQ(probe_read(config, clock, hook, progress, samples, error), RunStatus::ok) << error;
  EXPECT_EQ(samples.samples.size(), 10u);
}

TEST(MembandQuickRead, AQuarterOfEveryShareAgainstTheWhole) {
  const struct {
    std::uint64_t elements;
    std::size_t workers;
  } cases[] = {{100000, 1}, {100003, 3}, {64, 2}, {24, 3}};
  for (const auto& c : cases) {
    std::vector<double> a(c.elements, 1.0), b(c.elements, 2.0), c_array(c.elements, 0.5);
    double* const arrays[] = {a.data(), b.data(), c_array.data()};
    const double fractions[] = {0.25, 1.0};
    SteppingClock clock(0.125);
    SampleHook hook;
    Progress progress;
    const Team team{std::vector<std::vector<unsigned>>(c.workers), &clock, &hook, &progress,
                    &quiet};
    Measurement measurement;
    std::string error;
    ASSERT_EQ(read_shares(team, kernels::plain_kernels(), arrays, c.elements, fractions, false,
                          test_sampling(0.25), measurement, error),
              RunStatus::ok)
        << error;
    ASSERT_EQ(measurement.tasks.size(), 2u);
    // The whole: every element of the three arrays. A quarter: of each share, whole lines
    // of 8 doubles, at least one.
    std::uint64_t quarter = 0;
    for (std::size_t w = 0; w < c.workers; ++w) {
      const Share share = worker_share(c.elements, w, c.workers);
      const std::uint64_t length = share.end - share.begin;
      quarter += std::min(length, std::max<std::uint64_t>(length / 4 / 8, 1) * 8);
    }
    EXPECT_GT(quarter, 0u);
    EXPECT_EQ(measurement.tasks[1].bytes_per_pass, 3u * 8u * c.elements) << c.elements;
    EXPECT_EQ(measurement.tasks[0].bytes_per_pass, 3u * 8u * quarter) << c.elements;
    EXPECT_EQ(measurement.tasks[0].kernel, kernel_named("read"));
    // Read, not written.
    EXPECT_EQ(a[c.elements - 1], 1.0);
    EXPECT_EQ(b[0], 2.0);
  }
}

TEST(MembandQuickRead, TheFigureIsTheMedianOfCleanSamplesOrOfAllWhenFewAreClean) {
  const auto samples = [](std::vector<double> gbps, std::vector<bool> disturbed) {
    KernelSamples out;
    for (std::size_t i = 0; i < gbps.size(); ++i) {
      out.samples.push_back({1.0, gbps[i] * 1e9, i < disturbed.size() && disturbed[i]});
    }
    return out;
  };
  const struct {
    const char* name;
    KernelSamples samples;
    double gbps;
  } cases[] = {
      {"all clean", samples({100, 300, 200}, {}), 200},
      {"the disturbed left out",
       samples({100, 300, 200, 10, 20}, {false, false, false, true, true}), 200},
      {"half clean: the clean", samples({100, 300, 10, 20}, {false, false, true, true}), 200},
      {"fewer than half clean: all",
       samples({100, 300, 10, 20, 30}, {false, false, true, true, true}), 30},
      {"none", samples({}, {}), 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(quick_read_gbps(c.samples), c.gbps) << c.name;
}

TEST(MembandQuickRead, AWindowOfOnePassAtLeastAMillisecond) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double bytes, gbps, window_s;
  } cases[] = {{3e9, 300, 0.01}, {1e8, 1000, 1e-3}, {1e9, 0, 1e-3},   {1e9, nan, 1e-3},
               {0, 300, 1e-3},   {1e9, -5, 1e-3},   {2e10, 200, 0.1}, {1e300, 1e-300, 1e-3}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(quick_read_window_s(c.bytes, c.gbps), c.window_s) << c.bytes << " " << c.gbps;
  }
  EXPECT_EQ(quick_read_sampling(0.0).window_s, 0.0);
  EXPECT_EQ(quick_read_sampling(1e-6).window_s, kQuickReadWindowS);
  EXPECT_EQ(quick_read_sampling(0.5).window_s, 0.5);
  EXPECT_EQ(quick_read_sampling(0.5).timing, Timing::window);
}

TEST(MembandQuickRead, TheProbeSaysWhenItsArrayCannotBeHadOrAnotherProcessFailed) {
  SteppingClock clock(0.125);
  Progress progress;
  KernelSamples samples;
  std::string error;
  // AddressSanitizer ends the process at an allocation this large rather than fail it.
#if !defined(__SANITIZE_ADDRESS__)
  {
    SampleHook hook;
    const Config config = probe_config(std::uint64_t{1} << 60, 1, test_sampling(0.25));
    EXPECT_EQ(probe_read(config, clock, hook, progress, samples, error),
              RunStatus::allocation_failed);
    EXPECT_NE(error.find("cannot allocate one array"), std::string::npos) << error;
  }
#endif
  {
    struct NotReady final : SampleHook {
      bool all_ready(bool) override { return false; }
    } hook;
    const Config config = probe_config(4096, 1, test_sampling(0.25));
    EXPECT_EQ(probe_read(config, clock, hook, progress, samples, error), RunStatus::peer_failed);
    EXPECT_TRUE(samples.samples.empty());
  }
}

TEST(MembandQuickRead, TheResidencyCheckFollowsTheRunAndLeavesItsFiguresAsTheyWere) {
  for (const Timing timing : {Timing::step, Timing::window}) {
    SteppingClock clock(0.125);
    SampleHook hook;
    Progress progress;
    Result result;
    std::string error;
    Config config = probe_config(100003, 2, test_sampling(0.0));
    config.kernels = all_kernels();
    config.sampling.min_time_s = 0.0;
    config.sampling.repetitions = 2;
    config.sampling.resolutions_per_sample = 1.0;
    config.sampling.timing = timing;
    config.residency = test_sampling(0.25);
    ASSERT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::ok) << error;
    EXPECT_TRUE(result.validated);
    EXPECT_FALSE(result.mismatch.has_value());
    ASSERT_EQ(result.kernels.size(), 6u);
    EXPECT_EQ(result.kernels[0].samples.size(), 2u);
    ASSERT_TRUE(result.residency.has_value());
    EXPECT_EQ(result.residency->quarter.samples.size(), 10u);
    EXPECT_EQ(result.residency->whole.samples.size(), 10u);
    EXPECT_EQ(result.residency->whole.bytes_per_pass, 3u * 8u * 100003u);
    EXPECT_LT(result.residency->quarter.bytes_per_pass, result.residency->whole.bytes_per_pass / 3);
    EXPECT_GT(quick_read_gbps(result.residency->quarter), 0.0);
  }
  // Not asked for: none.
  SteppingClock clock(0.125);
  SampleHook hook;
  Progress progress;
  Result result;
  std::string error;
  Config config = probe_config(4096, 1, test_sampling(0.0));
  config.kernels = {kernel_named("copy")};
  config.sampling.repetitions = 1;
  ASSERT_EQ(run(config, clock, hook, progress, result, error, &quiet), RunStatus::ok) << error;
  EXPECT_FALSE(result.residency.has_value());
}

}  // namespace
}  // namespace memband::engine
