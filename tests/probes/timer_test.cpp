#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "probes/probes.hpp"
#include "tests/support/scripted.hpp"

namespace memband {
namespace {

struct TimeOfDayCase {
  platform::LocalTimeFields fields;
  double hundredths;    // variant A
  double milliseconds;  // variant B
};

TEST(Timer, ReadingsFromLocalClockFields) {
  const TimeOfDayCase cases[] = {
      {platform::LocalTimeFields{0, 0, 0, 0}, 0.0, 0.0},
      {platform::LocalTimeFields{13, 45, 30, 257}, 49530.25,
       49530.257},  // 257 ms gives 25 hundredths
      {platform::LocalTimeFields{23, 59, 59, 999}, 86399.99, 86399.999},
      {platform::LocalTimeFields{0, 0, 0, 9}, 0.0, 0.009},
      {platform::LocalTimeFields{12, 0, 0, 10}, 43200.01, 43200.01},
  };
  for (const auto& tc : cases) {
    const auto& f = tc.fields;
    SCOPED_TRACE(::testing::Message()
                 << f.hour << ':' << f.minute << ':' << f.second << '.' << f.millisecond);
    EXPECT_EQ(probes::hundredths::seconds_from_fields(f), tc.hundredths);
    EXPECT_EQ(probes::milliseconds::seconds_from_fields(f), tc.milliseconds);
  }
}

struct OrderCase {
  platform::LocalTimeFields fields;
  double expected;  // the hundredths quotient added last to the whole seconds
  double other;     // what another order of operations gives
};

TEST(Timer, VariantAAddsTheHundredthsQuotientLast) {
  // Worked out with exact rational arithmetic, each step rounded to the nearest double.
  const OrderCase cases[] = {
      {{0, 0, 0, 959}, 0.95, 0.9500000000000001},        // 95 x 0.01 for 95 / 100
      {{0, 0, 4, 949}, 4.9399999999999995, 4.94},        // 494 / 100.0 in one step
      {{0, 0, 1, 939}, 1.9300000000000002, 1.93},        // 193 / 100.0 in one step
      {{0, 1, 59, 969}, 119.96, 119.96000000000001},     // quotient before the seconds
      {{18, 12, 16, 999}, 65536.99, 65536.98999999999},  // quotient before the seconds
  };
  for (const auto& tc : cases) {
    const auto& f = tc.fields;
    const double reading = probes::hundredths::seconds_from_fields(f);
    EXPECT_EQ(reading, tc.expected)
        << f.hour << ':' << f.minute << ':' << f.second << '.' << f.millisecond;
    EXPECT_NE(reading, tc.other);
  }
}

TEST(Timer, ReadingsWithinOneHundredthAreEqualAndTheirDurationIsPositiveZero) {
  // Variant A drops the milliseconds below a hundredth; variant B keeps them.
  const double first = probes::hundredths::seconds_from_fields({9, 8, 7, 650});
  const double second = probes::hundredths::seconds_from_fields({9, 8, 7, 659});
  EXPECT_EQ(first, second);
  EXPECT_EQ(probes::elapsed(first, second), 0.0);
  EXPECT_FALSE(std::signbit(probes::elapsed(first, second)));
  EXPECT_NE(probes::milliseconds::seconds_from_fields({9, 8, 7, 650}),
            probes::milliseconds::seconds_from_fields({9, 8, 7, 659}));
}

TEST(Timer, LiveReadingsLieWithinOneDay) {
  for (const probes::Clock clock : {probes::hundredths::SECOND, probes::milliseconds::SECOND}) {
    const double reading = clock();
    EXPECT_GE(reading, 0.0);
    EXPECT_LT(reading, 86400.0);
  }
  std::int16_t hour = -1, minute = -1, second = -1, hundredths = -1;
  probes::hundredths::GETTIM(hour, minute, second, hundredths);
  EXPECT_TRUE(hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 61 &&
              hundredths >= 0 && hundredths < 100);
}

struct ElapsedCase {
  double start, end, expected;
};

TEST(Elapsed, AddsADayOnlyWhenTheClockWrappedAtMidnight) {
  const ElapsedCase cases[] = {
      {10.0, 10.5, 0.5},
      {86399.99, 0.02, 0.02 - 86399.99 + 86400.0},  // midnight: the true 0.03 s
      {86399.999, 0.001, 0.001 - 86399.999 + 86400.0},
      {100.0, 99.997, 99.997 - 100.0},                // a clock set back stays negative
      {50000.0, 6800.0, 6800.0 - 50000.0},            // 43,200 s back exactly: kept
      {50000.0, 6799.0, 6799.0 - 50000.0 + 86400.0},  // beyond half a day back: wrapped
      {5.0, 5.0, 0.0},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(probes::elapsed(tc.start, tc.end), tc.expected) << tc.start << " -> " << tc.end;
  }
  EXPECT_NEAR(probes::elapsed(86399.99, 0.02), 0.03, 1e-9);
}

struct RoundCase {
  double input;
  std::int32_t expected;
};

TEST(NearestInt32, RoundsHalvesAwayFromZeroAndSaturates) {
  const RoundCase cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {12.47, 12},
      {12.5, 13},
      {0.49999999999999994, 0},
      {-0.4, 0},
      {2147483647.4, 2147483647},
      {2147483647.5, 2147483647},  // saturated: one past the maximum after rounding
      {-2147483648.4, -2147483647 - 1},
      {-2147483648.6, -2147483647 - 1},
      {-86399970000.0, -2147483647 - 1},
      {1e300, 2147483647},
      {std::numeric_limits<double>::infinity(), 2147483647},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(probes::nearest_int32(tc.input), tc.expected) << tc.input;
  }
}

}  // namespace
}  // namespace memband
