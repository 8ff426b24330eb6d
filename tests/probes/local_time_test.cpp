/*
 * Turns fixed instants into local time fields and holds them to known values, above all around a
 * leap second. The zone is state of the whole process, so a ZoneForTest must be alive before
 * local_time_at is called, and it puts the old zone back when the test ends. The fields around the
 * leap second then go through both variants of seconds_from_fields, whose results must stay below
 * a day.
 */
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/internal/posix_local_time.hpp"
#include "probes/probes.hpp"

namespace memband::platform {
namespace {

// Sets TZ for the life of the object and puts the previous value back afterwards.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    // Copied into a string, because the setenv below may overwrite the text that getenv points to.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneForTest() {
    // An unset TZ and an empty one mean different things to the C library, hence the optional.
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

struct InstantCase {
  long long seconds;  // of CLOCK_REALTIME, leap seconds counted as the zone counts them
  long nanoseconds;
  LocalTimeFields expected;
};

TEST(PosixLocalTime, LeapSecondReadsAsTheLastInstantOfSecondFiftyNine) {
  // In a zone with leap seconds, 2016-12-31 23:59:60 UTC is second 1483228826.
  if (access("/usr/share/zoneinfo/right/UTC", R_OK) != 0) GTEST_SKIP() << "no right/UTC zone";
  const ZoneForTest zone("right/UTC");
  const InstantCase cases[] = {
      {1483228825, 500'000'000, {23, 59, 59, 500}},
      {1483228826, 0, {23, 59, 59, 999}},
      {1483228826, 999'999'999, {23, 59, 59, 999}},
      {1483228827, 100'000'000, {0, 0, 0, 100}},
  };
  for (const auto& tc : cases) {
    const timespec now{static_cast<time_t>(tc.seconds), tc.nanoseconds};
    const LocalTimeFields fields = internal::local_time_at(now);
    SCOPED_TRACE(::testing::Message() << tc.seconds << " s + " << tc.nanoseconds << " ns");
    EXPECT_EQ(fields.hour, tc.expected.hour);
    EXPECT_EQ(fields.minute, tc.expected.minute);
    EXPECT_EQ(fields.second, tc.expected.second);
    EXPECT_EQ(fields.millisecond, tc.expected.millisecond);
    // 23:59:59.999 gives 86399.999, whereas a second of 60 would give 23 * 3600 + 59 * 60 + 60 =
    // 86400, a full day.
    EXPECT_LT(probes::hundredths::seconds_from_fields(fields), 86400.0);
    EXPECT_LT(probes::milliseconds::seconds_from_fields(fields), 86400.0);
  }
}

TEST(PosixLocalTime, FieldsOfAnOrdinaryInstant) {
  const ZoneForTest zone("UTC");
  // 2024-02-29 13:45:30.257 UTC
  const LocalTimeFields fields = internal::local_time_at({1709214330, 257'999'999});
  EXPECT_EQ(fields.hour, 13);
  EXPECT_EQ(fields.minute, 45);
  EXPECT_EQ(fields.second, 30);
  // The nanoseconds are cut, not rounded: 257.999999 ms stays 257.
  EXPECT_EQ(fields.millisecond, 257);
}

}  // namespace
}  // namespace memband::platform
