// The residency check's decision and words, and --stores auto from the size used and the
// caches as reported or measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "report/document.hpp"
#include "sizing/sizing.hpp"

namespace memband::sizing {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The threshold lies between the cases 331 and 329 over 300, ratios of about 1.103 and 1.097. A
// figure of 0 or NaN on either side counts as not measured and gives no warning, even where the
// other figure is high.
TEST(Residency, AQuarterMoreThanATenthFasterWarnsWithBothFigures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double quarter, whole;
    bool measured, partly_cached;
    const char* warning;
  } cases[] = {
      {420.0, 300.0, true, true,
       "arrays partly held in caches: read 420 GB/s over a quarter of the arrays (32 MiB each), "
       "300 GB/s over the whole (128 MiB each)"},
      {331.0, 300.0, true, true,
       "arrays partly held in caches: read 331 GB/s over a quarter of the arrays (32 MiB each), "
       "300 GB/s over the whole (128 MiB each)"},
      {329.0, 300.0, true, false, ""},  // within 10 %
      {300.0, 300.0, true, false, ""},
      {250.0, 300.0, true, false, ""},  // slower over a quarter: not the caches
      {0.0, 300.0, false, false, ""},
      {420.0, 0.0, false, false, ""},
      {nan, 300.0, false, false, ""},
      {420.0, nan, false, false, ""},
  };
  for (const auto& c : cases) {
    // The size passed is that of the whole array, 128 MiB; the 32 MiB in the warning is a quarter
    // of it, put into words by the formatter given here.
    const Residency residency =
        check_residency(c.quarter, c.whole, 128 * kMiB, report::format_bytes);
    const std::string name = std::to_string(c.quarter) + " over " + std::to_string(c.whole);
    EXPECT_EQ(residency.measured, c.measured) << name;
    EXPECT_EQ(residency.partly_cached, c.partly_cached) << name;
    EXPECT_EQ(residency.warning, c.warning) << name;
    // Both figures are kept whatever the verdict, for the JSON.
    EXPECT_EQ(std::isnan(residency.quarter_gbps), std::isnan(c.quarter)) << name;
    // NaN does not equal itself, so EXPECT_EQ would fail on a figure rightly kept as NaN; the
    // isnan comparison above covers that case.
    if (!std::isnan(c.quarter)) {
      EXPECT_EQ(residency.quarter_gbps, c.quarter) << name;
    }
    if (!std::isnan(c.whole)) {
      EXPECT_EQ(residency.whole_gbps, c.whole) << name;
    }
  }
}

// The footprint is the size times the arrays a kernel touches, and streaming is chosen when it is
// larger than the cache. A measured cache size takes the place of the reported one whether it is
// smaller or larger: 24 MiB streams against a measured 8 MiB, and 72 MiB does not against a
// measured 96 MiB.
TEST(Stores, AutoFromTheSizeUsedAndTheCachesAsTheyBehave) {
  // The footprint is held at this value instead of wrapping: three times kMax / 2 would wrap to
  // 2^63 - 3.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* name;
    std::uint64_t size;
    unsigned arrays;
    // The reported size comes first, then the measured one; {} means that nothing was measured,
    // and a reported 0 that no cache is known, so that even 4096 bytes are beyond it.
    CacheReach reach;
    bool streaming;
    // For "just filling it" the division rounds down: 11184810 x 3 = 33554430 bytes, two short of
    // 32 MiB. One byte more per array would be past it.
    std::uint64_t footprint, cache;
    bool from_measured;
  } cases[] = {
      {"three arrays within the reported L3",
       8 * kMiB,
       3,
       {32 * kMiB, {}},
       false,
       24 * kMiB,
       32 * kMiB,
       false},
      {"three arrays beyond it", 12 * kMiB, 3, {32 * kMiB, {}}, true, 36 * kMiB, 32 * kMiB, false},
      {"just filling it",
       32 * kMiB / 3,
       3,
       {32 * kMiB, {}},
       false,
       32 * kMiB / 3 * 3,
       32 * kMiB,
       false},
      // The L3 behaves as 8 MiB: 24 MiB of arrays are beyond it.
      {"beyond the L3 as it behaves",
       8 * kMiB,
       3,
       {32 * kMiB, 8 * kMiB},
       true,
       24 * kMiB,
       8 * kMiB,
       true},
      // The caches the workers reach may be more than one reported: as measured, larger.
      {"within the caches as they behave, beyond those reported",
       24 * kMiB,
       3,
       {32 * kMiB, 96 * kMiB},
       false,
       72 * kMiB,
       96 * kMiB,
       true},
      // write touches one array: its own footprint counts.
      {"one array within", 12 * kMiB, 1, {32 * kMiB, {}}, false, 12 * kMiB, 32 * kMiB, false},
      {"one array beyond as measured",
       12 * kMiB,
       1,
       {32 * kMiB, 8 * kMiB},
       true,
       12 * kMiB,
       8 * kMiB,
       true},
      {"two arrays", 12 * kMiB, 2, {32 * kMiB, {}}, false, 24 * kMiB, 32 * kMiB, false},
      {"no cache known", 4096, 1, {0, {}}, true, 4096, 0, false},
      {"a footprint past 2^64", kMax / 2, 3, {32 * kMiB, {}}, true, kMax, 32 * kMiB, false},
  };
  for (const auto& c : cases) {
    const StoresChoice choice = choose_stores(c.size, c.arrays, c.reach);
    EXPECT_EQ(choice.streaming, c.streaming) << c.name;
    EXPECT_EQ(choice.footprint, c.footprint) << c.name;
    // The cache size the decision was made against is checked along with its source, since the
    // same choice could come from the wrong one of the two sizes.
    EXPECT_EQ(choice.cache_bytes, c.cache) << c.name;
    EXPECT_EQ(choice.from_measured, c.from_measured) << c.name;
  }
}

}  // namespace
}  // namespace memband::sizing
