#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "probes/probes.hpp"
#include "tests/support/scripted.hpp"

namespace memband::probes {
namespace {

using memband::testing::ScriptedClock;

constexpr long long kDayUs = 86'400'000'000LL;

// Readings of a local clock that the system advances every `period_us`, sampled every
// `sample_us`, starting `start_us` after midnight; the clock wraps at midnight.
std::vector<double> sampled_clock(long long start_us, double period_us, long long sample_us,
                                  bool hundredths, int samples = 4000) {
  std::vector<double> readings;
  for (int i = 0; i < samples; ++i) {
    const long long now = start_us + i * sample_us;
    const long long shown = static_cast<long long>(std::floor(now / period_us) * period_us);
    readings.push_back(memband::testing::reading_at(shown / 1000 % (kDayUs / 1000), hundredths));
  }
  return readings;
}

struct TickCase {
  const char* name;
  double period_us;
  bool hundredths;
  std::int32_t expected;
};

std::int32_t checktick(std::vector<double> readings, std::string* written = nullptr) {
  ScriptedClock::play(std::move(readings));
  memband::testing::StringSink sink;
  textio::RecordWriter out(sink, textio::FreeLayout::A, textio::FixedStyle::ExactRounding);
  const std::optional<std::int32_t> quantum = CHECKTICK(ScriptedClock::clock(), out);
  EXPECT_TRUE(quantum.has_value()) << "the probe gave up";
  if (written != nullptr) *written = sink.text();
  return quantum.value_or(-1);
}

TEST(Checktick, TimerStepsOfBothVariants) {
  const TickCase cases[] = {
      {"A, 10 ms", 10000, true, 10000},
      {"A, 15.625 ms", 15625, true, 10000},   // hundredths advance by 1 or 2
      {"B, 15.625 ms", 15625, false, 15000},  // milliseconds advance by 15 or 16
      {"B, 10 ms", 10000, false, 10000},
      {"B, 1 ms", 1000, false, 1000},
      {"A, 1 ms", 1000, true, 10000},
      {"A, once a second", 1e6, true, 1000000},
      {"B, every 2 s", 2e6, false, 1000000},
  };
  for (const auto& tc : cases) {
    std::string written;
    const long long sample = tc.period_us >= 1e6 ? 100000 : 250;
    EXPECT_EQ(checktick(sampled_clock(3'600'000'000LL, tc.period_us, sample, tc.hundredths, 40000),
                        &written),
              tc.expected)
        << tc.name;
    EXPECT_EQ(written, "") << tc.name;
  }
}

TEST(Checktick, ReferenceReadingIsNotAStep) {
  // Twenty changes after the reference; the reference itself is 5 s before them.
  std::vector<double> readings = {100.0};
  for (int i = 0; i < 20; ++i) readings.push_back(105.0 + 0.02 * i);
  EXPECT_EQ(checktick(readings), 20000);
  EXPECT_EQ(ScriptedClock::calls(), 21u);
}

TEST(Checktick, RepeatedReadingsAreSkipped) {
  std::vector<double> readings = {1.0, 1.0, 1.0};
  for (int i = 1; i <= 20; ++i) {
    readings.insert(readings.end(), 3, 1.0 + 0.01 * i);
  }
  EXPECT_EQ(checktick(readings), 10000);
}

TEST(Checktick, MidnightBetweenStoredReadingsGivesTheTrueStep) {
  for (const bool hundredths : {true, false}) {
    std::string written;
    EXPECT_EQ(checktick(sampled_clock(kDayUs - 95'000, 10000, 1000, hundredths), &written), 10000)
        << hundredths;
    EXPECT_EQ(written, "");
  }
}

TEST(Checktick, MidnightBeforeTheFirstStoredReadingHasNoEffect) {
  std::vector<double> readings = {86399.99};
  for (int i = 0; i < 20; ++i) readings.push_back(0.01 * i);
  EXPECT_EQ(checktick(readings), 10000);
}

TEST(Checktick, ClockSetBackWritesTheMessageAndReturnsOne) {
  std::vector<double> readings = {50.0};
  for (int i = 1; i <= 20; ++i) readings.push_back(50.0 + 0.001 * i - (i > 10 ? 0.004 : 0.0));
  std::string written;
  EXPECT_EQ(checktick(readings, &written), 1);
  EXPECT_EQ(written, " Your clock granularity appears to be less than one microsecond\r\n");
}

TEST(Checktick, ClockSetForwardFarBeyondThirtyTwoBitsStillGivesTheSmallestStep) {
  std::vector<double> readings = {0.0};
  for (int i = 1; i <= 20; ++i) readings.push_back(0.01 * i + (i > 10 ? 40000.0 : 0.0));
  EXPECT_EQ(checktick(readings), 10000);
}

// A watch that advances one second on every look.
double watch_seconds = 0.0;
int watch_looks = 0;
double second_per_look() {
  ++watch_looks;
  return watch_seconds += 1.0;
}

double frozen_clock() { return 43200.0; }

// A clock that steps 10 ms after every `readings_per_step` readings.
long long clock_readings = 0;
long long readings_per_step = 0;
double slow_clock() {
  return 100.0 + 0.01 * static_cast<double>(clock_readings++ / readings_per_step);
}

TEST(Checktick, GivesUpOnAClockThatDoesNotAdvanceAndWritesNothing) {
  watch_seconds = 0.0;
  watch_looks = 0;
  memband::testing::StringSink sink;
  textio::RecordWriter out(sink, textio::FreeLayout::B, textio::FixedStyle::DigitArithmetic);
  EXPECT_EQ(CHECKTICK(frozen_clock, out, second_per_look), std::nullopt);
  EXPECT_EQ(sink.text(), "");
  // One look to start the wait, then one every 4096 readings until 60 s have passed.
  EXPECT_EQ(watch_looks, 62);
}

TEST(Checktick, WaitsUpToItsPatienceForEachChange) {
  struct PatienceCase {
    long long readings_per_step;
    std::optional<std::int32_t> expected;
  };
  // The watch moves 1 s a look, a look every 4096 unchanged readings.
  const PatienceCase cases[] = {
      {4096 * 60 + 1, 10000},         // 60 s of the watch between changes: measured
      {4096 * 61 + 1, std::nullopt},  // 61 s: given up
      {1, 10000},
  };
  for (const auto& tc : cases) {
    watch_seconds = 0.0;
    clock_readings = 0;
    readings_per_step = tc.readings_per_step;
    memband::testing::StringSink sink;
    textio::RecordWriter out(sink, textio::FreeLayout::A, textio::FixedStyle::ExactRounding);
    EXPECT_EQ(CHECKTICK(slow_clock, out, second_per_look), tc.expected) << tc.readings_per_step;
  }
}

double still_watch() { return 5.0; }

TEST(Checktick, GivesUpAfterItsCountOfReadingsWhenTheWatchStandsStillToo) {
  struct CountCase {
    long long readings_per_step;
    std::optional<std::int32_t> expected;
  };
  // A patience of 1000 readings: a change after 1000 readings in a row is measured, after
  // 1001 it is not.
  const CountCase cases[] = {{1000, 10000}, {1001, std::nullopt}, {1, 10000}};
  for (const auto& tc : cases) {
    clock_readings = 0;
    readings_per_step = tc.readings_per_step;
    memband::testing::StringSink sink;
    textio::RecordWriter out(sink, textio::FreeLayout::A, textio::FixedStyle::ExactRounding);
    EXPECT_EQ(CHECKTICK(slow_clock, out, still_watch, 1000), tc.expected) << tc.readings_per_step;
  }
}

}  // namespace
}  // namespace memband::probes
