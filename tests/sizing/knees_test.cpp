// The knee finder on made-up curves with and without noise, on the curves of a bandwidth
// sweep and a latency run made by memband, and the pairing of knees with the caches the
// topology reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report/document.hpp"
#include "sizing/sizing.hpp"
#include "stats/stats.hpp"

namespace memband::sizing {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;

// Sizes from 4 KiB, four to a doubling (as memband's sweep and latency give them), up to
// `to`.
std::vector<std::uint64_t> sizes_to(std::uint64_t to) {
  std::vector<std::uint64_t> sizes;
  for (int i = 0;; ++i) {
    const auto size = static_cast<std::uint64_t>(std::llround(4096.0 * std::exp2(i / 4.0)));
    if (size > to) return sizes;
    sizes.push_back(size);
  }
}

// A curve of levels: figure levels[k].second up to size levels[k].first, the last level's
// beyond; each point times a noise factor in [1 - noise, 1 + noise].
std::vector<CurvePoint> stepped(const std::vector<std::pair<std::uint64_t, double>>& levels,
                                std::uint64_t to, double noise = 0.0, std::uint64_t seed = 1) {
  stats::Random random(seed);
  std::vector<CurvePoint> curve;
  for (const std::uint64_t size : sizes_to(to)) {
    std::size_t k = 0;
    while (k + 1 < levels.size() && size > levels[k].first) ++k;
    const double factor = 1.0 + noise * (2.0 * random.uniform() - 1.0);
    curve.push_back({size, levels[k].second * factor});
  }
  return curve;
}

std::string text(const std::vector<Knee>& knees) {
  std::string out;
  for (const Knee& knee : knees) {
    out += " [" + report::format_bytes(knee.bytes) + ", " +
           report::format_bytes(knee.beyond_bytes) + "] " + figure_text(knee.plateau) + " -> " +
           figure_text(knee.next_plateau);
  }
  return out.empty() ? " none" : out;
}

// Each knee's size within [low, high].
struct Expected {
  std::uint64_t low;
  std::uint64_t high;
};

void expect_knees(const std::vector<Knee>& knees, const std::vector<Expected>& expected,
                  const std::string& name) {
  ASSERT_EQ(knees.size(), expected.size()) << name << ":" << text(knees);
  for (std::size_t i = 0; i < knees.size(); ++i) {
    EXPECT_GE(knees[i].bytes, expected[i].low) << name << " knee " << i << ":" << text(knees);
    EXPECT_LE(knees[i].bytes, expected[i].high) << name << " knee " << i << ":" << text(knees);
    EXPECT_GT(knees[i].beyond_bytes, knees[i].bytes) << name << " knee " << i;
  }
}

// The sizes just around `size` in sizes_to(): the knee of a level ending at `size` is the
// last point at or below it.
Expected at(std::uint64_t size) {
  std::uint64_t below = 0;
  for (const std::uint64_t s : sizes_to(size)) below = s;
  return {below, below};
}

TEST(Knees, MadeUpCurves) {
  const KneeOptions bandwidth = bandwidth_knees();
  const KneeOptions latency = latency_knees();
  const struct Case {
    const char* name;
    std::vector<CurvePoint> curve;
    KneeOptions options;
    std::vector<Expected> knees;
  } cases[] = {
      {"flat", stepped({{0, 100}}, 512 * kMiB), bandwidth, {}},
      {"flat, +-5 % noise", stepped({{0, 100}}, 512 * kMiB, 0.05), bandwidth, {}},
      {"one step", stepped({{kMiB, 100}, {0, 50}}, 512 * kMiB), bandwidth, {at(kMiB)}},
      {"one step, +-5 % noise",
       stepped({{kMiB, 100}, {0, 50}}, 512 * kMiB, 0.05),
       bandwidth,
       {at(kMiB)}},
      {"three caches",
       stepped({{48 * kKiB, 200}, {kMiB, 140}, {32 * kMiB, 90}, {0, 35}}, 512 * kMiB),
       bandwidth,
       {at(48 * kKiB), at(kMiB), at(32 * kMiB)}},
      {"three caches, +-5 % noise",
       stepped({{48 * kKiB, 200}, {kMiB, 140}, {32 * kMiB, 90}, {0, 35}}, 512 * kMiB, 0.05, 7),
       bandwidth,
       {at(48 * kKiB), at(kMiB), at(32 * kMiB)}},
      {"a step of 10 % is none", stepped({{kMiB, 100}, {0, 90}}, 512 * kMiB, 0.02), bandwidth, {}},
      {"a rise is no knee", stepped({{kMiB, 50}, {0, 100}}, 512 * kMiB), bandwidth, {}},
      {"latency, +-2 % noise",
       stepped({{48 * kKiB, 1.1}, {kMiB, 4.0}, {8 * kMiB, 15.0}, {0, 150.0}}, 512 * kMiB, 0.02, 3),
       latency,
       {at(48 * kKiB), at(kMiB), at(8 * kMiB)}},
      {"latency read as bandwidth: falls are no knees",
       stepped({{48 * kKiB, 1.1}, {kMiB, 4.0}, {0, 150.0}}, 512 * kMiB),
       bandwidth,
       {}},
  };
  for (const Case& c : cases) expect_knees(find_knees(c.curve, c.options), c.knees, c.name);
}

TEST(Knees, NoiseInAPlateauIsNoKnee) {
  std::vector<CurvePoint> curve = stepped({{8 * kMiB, 100}, {0, 40}}, 512 * kMiB, 0.03);
  // One point at 60 % in the first plateau, and three in a row at 75 % that come back.
  curve[5].figure = 60;
  curve[20].figure = curve[21].figure = curve[22].figure = 75;
  expect_knees(find_knees(curve, bandwidth_knees()), {at(8 * kMiB)}, "outliers");
  // Four points at half the second plateau (from 16 MiB), taken back.
  ASSERT_EQ(curve[48].bytes, 16 * kMiB);
  for (std::size_t i = 48; i < 52; ++i) curve[i].figure = 20;
  expect_knees(find_knees(curve, bandwidth_knees()), {at(8 * kMiB)}, "a dip taken back");
  // The last three points back at the first plateau's level: a rise, no knee, and the
  // second plateau still at its own level.
  for (std::size_t i = curve.size() - 3; i < curve.size(); ++i) curve[i].figure = 100;
  const std::vector<Knee> knees = find_knees(curve, bandwidth_knees());
  expect_knees(knees, {at(8 * kMiB)}, "a rise at the end");
  ASSERT_EQ(knees.size(), 1u);
  EXPECT_NEAR(knees[0].next_plateau, 40.0, 2.0);
}

TEST(Knees, AGradualRampEndsThePlateauWhereItLeaves) {
  // 4 ns to 1 MiB, then rising by 30 % a point to 16 ns and flat beyond.
  std::vector<CurvePoint> curve;
  double figure = 4.0;
  for (const std::uint64_t size : sizes_to(512 * kMiB)) {
    if (size > kMiB) figure = std::min(16.0, figure * 1.3);
    curve.push_back({size, size <= 48 * kKiB ? 1.1 : figure});
  }
  const std::vector<Knee> knees = find_knees(curve, latency_knees());
  expect_knees(knees, {at(48 * kKiB), {kMiB, 1400 * kKiB}}, "ramp");
  ASSERT_EQ(knees.size(), 2u);
  EXPECT_NEAR(knees[1].plateau, 4.0, 0.5);
  EXPECT_NEAR(knees[1].next_plateau, 16.0, 1.0);
}

// 64 sizes a doubling from 4 KiB to 1 TiB (as `memband sweep --steps-per-octave 64` may
// give), with noise: the same knees as four a doubling.
TEST(Knees, ADenseCurve) {
  stats::Random random(5);
  std::vector<CurvePoint> curve;
  for (int i = 0; i <= 28 * 64; ++i) {
    const double size = 4096.0 * std::exp2(i / 64.0);
    const double level = size <= 48.0 * kKiB   ? 200
                         : size <= kMiB        ? 140
                         : size <= 32.0 * kMiB ? 90
                                               : 35;
    curve.push_back({static_cast<std::uint64_t>(size), level * (0.95 + 0.1 * random.uniform())});
  }
  const std::vector<Knee> knees = find_knees(curve, bandwidth_knees());
  expect_knees(knees, {{47 * kKiB, 48 * kKiB}, {1010 * kKiB, kMiB}, {31 * kMiB, 32 * kMiB}},
               "dense");
}

TEST(Knees, ShortOrEmptyCurvesAndUnusablePoints) {
  EXPECT_TRUE(find_knees({}, bandwidth_knees()).empty());
  const std::vector<CurvePoint> five = {{1, 100}, {2, 100}, {3, 100}, {4, 10}, {5, 10}};
  EXPECT_TRUE(find_knees(five, bandwidth_knees()).empty());
  std::vector<CurvePoint> curve = stepped({{kMiB, 100}, {0, 50}}, 512 * kMiB);
  curve[3].figure = 0.0;
  curve[9].figure = -5.0;
  curve[30].figure = std::numeric_limits<double>::quiet_NaN();
  curve[40].figure = std::numeric_limits<double>::infinity();
  expect_knees(find_knees(curve, bandwidth_knees()), {at(kMiB)}, "unusable points");
}

// The columns of a whitespace- or comma-separated file whose first field is a number.
std::vector<std::vector<std::string>> rows_of(const std::string& name, char separator) {
  std::ifstream in(std::string(MEMBAND_SIZING_DATA) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; separator == ' '
                                ? static_cast<bool>(stream >> field)
                                : static_cast<bool>(std::getline(stream, field, separator));) {
      fields.push_back(field);
    }
    rows.push_back(fields);
  }
  return rows;
}

std::vector<CurvePoint> curve_of(const std::vector<std::vector<std::string>>& rows,
                                 std::size_t bytes_column, std::size_t figure_column) {
  std::vector<CurvePoint> curve;
  for (const auto& row : rows) {
    curve.push_back({std::stoull(row.at(bytes_column)), std::stod(row.at(figure_column))});
  }
  return curve;
}

// memband sweep's default run on a 15-core AMD EPYC (Zen 3) virtual machine, 2026-12-22,
// one thread (L1d 32 KiB, L2 512 KiB, L3 32 MiB reported): each kernel's median against the
// bytes it touches. Its curves hold noise of a few per cent, a three-point dip at 1 MiB that
// every kernel shows and takes back, and the switch to non-temporal stores at 11.3 MiB an
// array.
TEST(Knees, TheSweepOfAZen3VirtualMachine) {
  const auto rows = rows_of("sweep_zen3.dat", ' ');
  ASSERT_EQ(rows.size(), 57u);
  const struct {
    const char* kernel;
    std::size_t touched, median;  // columns
    std::vector<Expected> knees;
  } cases[] = {
      // L1d at 32 KiB, L2 at 512 KiB, the L3 as it behaves at 6.7 MiB, then a slower level to
      // 16 MiB before memory.
      {"read",
       13,
       14,
       {at(32 * kKiB), at(512 * kKiB), {6 * kMiB, 7 * kMiB}, {13 * kMiB, 16 * kMiB}}},
      // Stores bound within L1d; L2 at 512 KiB; L3 at 11 to 14 MiB of two arrays.
      {"copy", 1, 2, {at(512 * kKiB), {11 * kMiB, 14 * kMiB}}},
      {"triad",
       10,
       11,
       {{440 * kKiB, 512 * kKiB}, {13 * kMiB, 15 * kMiB}, {300 * kMiB, 400 * kMiB}}},
  };
  for (const auto& c : cases) {
    expect_knees(find_knees(curve_of(rows, c.touched, c.median), bandwidth_knees()), c.knees,
                 c.kernel);
  }
}

// memband latency's default runs on the 15-core AMD EPYC (Zen 5) virtual machine,
// 2026-12-25, one chain (hwloc reports L1d 48 KiB, L2 1 MiB, L3 32 MiB): random (load
// average 10 to 13) and random-in-page (load average 3). The L3 behaves as 3 to 4 MiB.
// Within a level the figure rises by up to a third (from 4.8 to 6.5 ns in the L3 of the
// second), which is no knee.
TEST(Knees, TheLatencyOfAZen5VirtualMachine) {
  const std::vector<CacheLevel> reported = {
      {"L1d", 48 * kKiB, {}}, {"L2", kMiB, {}}, {"L3", 32 * kMiB, {}}};
  const struct {
    const char* file;
    std::vector<Expected> knees;
    const char* l3_warning;
  } cases[] = {
      {"latency_zen5.csv",
       {{45 * kKiB, 48 * kKiB}, {360 * kKiB, kMiB}, {4 * kMiB, 4 * kMiB}},
       "L3: 32 MiB reported, behaves as about 4 MiB"},
      {"latency_in_page_zen5.csv",
       {{32 * kKiB, 48 * kKiB}, {360 * kKiB, kMiB}, {2800 * kKiB, 3 * kMiB}},
       "L3: 32 MiB reported, behaves as about 2.8 MiB"},
  };
  for (const auto& c : cases) {
    const auto rows = rows_of(c.file, ',');
    ASSERT_EQ(rows.size(), 69u) << c.file;
    const std::vector<Knee> knees = find_knees(curve_of(rows, 0, 3), latency_knees());
    expect_knees(knees, c.knees, c.file);
    const std::vector<CacheLevel> levels = match_levels(reported, knees);
    ASSERT_EQ(levels.size(), 3u) << c.file;
    ASSERT_EQ(knees.size(), 3u) << c.file;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(levels[i].measured, knees[i].bytes) << c.file;
    EXPECT_EQ(level_warning(levels[1], report::format_bytes), "") << c.file;
    EXPECT_EQ(level_warning(levels[2], report::format_bytes), c.l3_warning) << c.file;
  }
}

TEST(Knees, LevelsArePairedInOrderWithTheNearestKnees) {
  const auto knees_at = [](std::vector<std::uint64_t> sizes) {
    std::vector<Knee> knees;
    for (const std::uint64_t size : sizes) knees.push_back({size, size + 1, 2.0, 1.0});
    return knees;
  };
  const std::vector<CacheLevel> reported = {
      {"L1d", 32 * kKiB, {}}, {"L2", 512 * kKiB, {}}, {"L3", 32 * kMiB, {}}};
  using Sizes = std::vector<std::optional<std::uint64_t>>;
  const struct {
    const char* name;
    std::vector<std::uint64_t> knees;
    Sizes measured;
  } cases[] = {
      {"one each", {32 * kKiB, 500 * kKiB, 6 * kMiB}, {32 * kKiB, 500 * kKiB, 6 * kMiB}},
      {"none", {}, {{}, {}, {}}},
      // A knee beyond the last level (the memory's pages) is left alone.
      {"one more, far beyond",
       {32 * kKiB, 512 * kKiB, 24 * kMiB, 400 * kMiB},
       {32 * kKiB, 512 * kKiB, 24 * kMiB}},
      // Two knees near the L3: the nearer is its.
      {"two near the L3",
       {32 * kKiB, 512 * kKiB, 7 * kMiB, 20 * kMiB},
       {32 * kKiB, 512 * kKiB, 20 * kMiB}},
      // No knee at L1d (copy is bound by its stores there): the L2's knee is not taken for it.
      {"no L1d knee", {512 * kKiB, 12 * kMiB}, {{}, 512 * kKiB, 12 * kMiB}},
      {"only the last", {5 * kMiB}, {{}, {}, 5 * kMiB}},
      // An L3 that behaves as a twentieth of its reported size is still the L3.
      {"an L3 far smaller than reported",
       {32 * kKiB, 512 * kKiB, 1536 * kKiB},
       {32 * kKiB, 512 * kKiB, 1536 * kKiB}},
  };
  for (const auto& c : cases) {
    const std::vector<CacheLevel> levels = match_levels(reported, knees_at(c.knees));
    ASSERT_EQ(levels.size(), reported.size()) << c.name;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(levels[i].name, reported[i].name) << c.name;
      EXPECT_EQ(levels[i].reported_bytes, reported[i].reported_bytes) << c.name;
      EXPECT_EQ(levels[i].measured, c.measured[i]) << c.name << " " << levels[i].name;
    }
  }
}

TEST(Knees, ALevelWarnsWhenMeasuredAndReportedAreMoreThanTwiceApart) {
  const struct {
    std::uint64_t reported;
    std::optional<std::uint64_t> measured;
    const char* warning;
  } cases[] = {
      {32 * kMiB, 8 * kMiB, "L3: 32 MiB reported, behaves as about 8 MiB"},
      {32 * kMiB, 16 * kMiB, ""},
      {32 * kMiB, 16 * kMiB - 4096, "L3: 32 MiB reported, behaves as about 16.0 MiB"},
      {32 * kMiB, 64 * kMiB, ""},
      {32 * kMiB, 96 * kMiB, "L3: 32 MiB reported, behaves as about 96 MiB"},
      {32 * kMiB, {}, ""},
      {0, 8 * kMiB, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_warning({"L3", c.reported, c.measured}, report::format_bytes), c.warning)
        << c.reported << " " << c.measured.value_or(0);
  }
}

}  // namespace
}  // namespace memband::sizing
