/*
 * Plays prepared clock readings to CHECKTICK and checks the smallest step, in microseconds, that
 * it returns, along with any message it writes. The readings come either from sampled_clock(),
 * which imitates a timer of a given period and resolution, or from short hand-made lists. The
 * local checktick() loads them into the shared ScriptedClock before the call, since the probe
 * takes a plain clock and no list.
 */
#include <gtest/gtest.h>

#include <cmath>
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
    // Rounds down to the last timer tick. With a 15,625 us period, 3,600,015,750 us shows as
    // 3,600,015,625 and is then read as 3,600,015 ms. The wrap at midnight is applied to the
    // milliseconds.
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
  const std::int32_t quantum = CHECKTICK(ScriptedClock::clock(), out);
  if (written != nullptr) *written = sink.text();
  return quantum;
}

TEST(Checktick, TimerStepsOfBothVariants) {
  // Ticks of 15.625 ms fall at 15.6, 31.2 and 46.9 ms: in hundredths they read 1, 3, 4, in
  // milliseconds 15, 31, 46, and the smallest step counts. A 1 ms timer read in hundredths still
  // changes once in 10 ms. The 2 s timer gives 1,000,000, the most the probe reports.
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
    // Slow timers need coarse sampling: 40,000 samples of 0.25 ms span 10 s, too short for twenty
    // changes of a second or more.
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
  // One reference and twenty stored changes make 21 calls.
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
    // Starting 95 ms before midnight, nine stored readings precede the wrap and the tenth is 0.00.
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
  // The reading drops from 50.010 to 50.007. Such a small negative step is not taken for midnight.
  for (int i = 1; i <= 20; ++i) readings.push_back(50.0 + 0.001 * i - (i > 10 ? 0.004 : 0.0));
  std::string written;
  EXPECT_EQ(checktick(readings, &written), 1);
  EXPECT_EQ(written, " Your clock granularity appears to be less than one microsecond\r\n");
}

TEST(Checktick, ClockSetForwardFarBeyondThirtyTwoBitsStillGivesTheSmallestStep) {
  std::vector<double> readings = {0.0};
  // The jump is 40,000,010,000 us, well past 2^31.
  for (int i = 1; i <= 20; ++i) readings.push_back(0.01 * i + (i > 10 ? 40000.0 : 0.0));
  EXPECT_EQ(checktick(readings), 10000);
}

}  // namespace
}  // namespace memband::probes
