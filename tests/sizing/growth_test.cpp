// The growth of the default size against made-up read curves: where it stops, what stopped
// it, the words it gives, and how it stands noise of +-3 % on a plateau, declines just
// over the threshold and figures held down or up.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "report/document.hpp"
#include "sizing/sizing.hpp"
#include "stats/stats.hpp"

namespace memband::sizing {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Gives figures[i] at start x 2^i (any other size fails the test) in 0.05 s plus
// `seconds_per_gib` seconds per GiB of the size.
class CurveProbe final : public ReadProbe {
 public:
  CurveProbe(std::uint64_t start, std::vector<double> figures, double seconds_per_gib = 0.1)
      : start_(start), figures_(std::move(figures)), seconds_per_gib_(seconds_per_gib) {}

  // The size the probe fails at, with this error.
  std::uint64_t fail_at = 0;
  std::string fail_error = "cannot allocate the arrays";
  // Sizes (not doublings) the probe answers, with their figures.
  std::map<std::uint64_t, double> other;

  ProbeReading read_at(std::uint64_t bytes) override {
    asked.push_back(bytes);
    ProbeReading reading;
    reading.seconds = 0.05 + seconds_per_gib_ * static_cast<double>(bytes) / kGiB;
    if (bytes == fail_at) {
      reading.error = fail_error;
      return reading;
    }
    if (const auto found = other.find(bytes); found != other.end()) {
      reading.ok = true;
      reading.gbps = found->second;
      return reading;
    }
    std::size_t index = 0;
    while ((start_ << index) < bytes && index < figures_.size()) ++index;
    if ((start_ << index) != bytes || index >= figures_.size()) {
      ADD_FAILURE() << "probed at " << bytes << " bytes, off the curve";
      return reading;
    }
    reading.ok = true;
    reading.gbps = figures_[index];
    return reading;
  }

  std::vector<std::uint64_t> asked;

 private:
  std::uint64_t start_;
  std::vector<double> figures_;
  double seconds_per_gib_;
};

// The curve of the 15-core virtual machine's read at 128 MiB to 4 GiB, a plateau beyond.
const std::vector<double> kOneKnee = {900, 495, 269, 201, 170, 166, 165, 165, 165};

std::vector<double> declining(double first, std::vector<double> drops, std::size_t flat) {
  std::vector<double> figures = {first};
  for (const double drop : drops) figures.push_back(figures.back() * (1.0 - drop));
  for (std::size_t i = 0; i < flat; ++i) figures.push_back(figures.back());
  return figures;
}

TEST(Growth, TableOfCurves) {
  const struct Case {
    const char* name;
    std::vector<double> figures;  // at 128 MiB x 2^i
    std::uint64_t most = 64 * kGiB;
    std::function<bool(std::uint64_t)> fits = {};
    double budget_s = 60.0;
    std::uint64_t cut = 0;  // a size that is no doubling, and its figure
    double cut_figure = 0.0;
    // The memory check of one array, for the look past the memory bound, and the figure at
    // twice the last size.
    std::function<bool(std::uint64_t)> fits_one = {};
    double past_figure = 0.0;
    std::uint64_t chosen;
    Bound bound;
    std::string words;
    std::string warning = "";
  } cases[] = {
      // The first size the rule can judge: a quarter of it was probed.
      {.name = "flat from the start",
       .figures = {170, 170, 170, 170},
       .chosen = 512 * kMiB,
       .bound = Bound::none,
       .words = "512 MiB per array, found by measurement: read 170 GB/s at 128 MiB, 170 at "
                "256 MiB, 170 at 512 MiB"},
      {.name = "within 6.5 % from the start",
       .figures = {170, 163, 160, 160},
       .chosen = 512 * kMiB,
       .bound = Bound::none,
       .words = "512 MiB per array, found by measurement: read 170 GB/s at 128 MiB, 163 at "
                "256 MiB, 160 at 512 MiB"},
      {.name = "one knee",
       .figures = kOneKnee,
       .chosen = 8 * kGiB,
       .bound = Bound::none,
       .words = "8 GiB per array, found by measurement: read 170 GB/s at 2 GiB, 166 at 4 GiB, "
                "165 at 8 GiB"},
      // 5 % a doubling: each figure within 5 % of the one before, 9.75 % from the one at a
      // quarter of its size. The growth goes on to the plateau.
      {.name = "a slow decline over four doublings",
       .figures = declining(300, {0.07, 0.05, 0.05, 0.05}, 3),
       .chosen = 4 * kGiB,
       .bound = Bound::none,
       .words = "4 GiB per array, found by measurement: read 252 GB/s at 1 GiB, 239 at 2 GiB, "
                "239 at 4 GiB"},
      {.name = "3.5 % a doubling, up to the memory rule",
       .figures = declining(300, {0.035, 0.035, 0.035, 0.035, 0.035}, 0),
       .most = 2 * kGiB,
       .chosen = 2 * kGiB,
       .bound = Bound::memory,
       .words = "2 GiB per array, found by measurement: read 279 GB/s at 512 MiB, 270 at 1 GiB, "
                "260 at 2 GiB",
       .warning = "limited by memory: figures may include cache hits (read 279 GB/s at 512 MiB, "
                  "270 at 1 GiB, 260 at 2 GiB, still 7.39 % apart)"},
      {.name = "the memory rule before the plateau, the last step cut to it",
       .figures = kOneKnee,
       .most = 2004 * kMiB,
       .cut = 2004 * kMiB,
       .cut_figure = 187,
       .chosen = 2004 * kMiB,
       .bound = Bound::memory,
       .words = "2.0 GiB per array, found by measurement: read 269 GB/s at 512 MiB, 201 at "
                "1 GiB, 187 at 2.0 GiB",
       .warning = "limited by memory: figures may include cache hits (read 269 GB/s at 512 MiB, "
                  "201 at 1 GiB, 187 at 2.0 GiB, still 43.9 % apart)"},
      // A twelfth of 13 GiB cuts the growth at 1100 MiB on a decline of 5 % a doubling: the
      // figures back to 256 MiB, not only 512 MiB's, are compared.
      {.name = "the memory rule cuts the last step short on a slow decline",
       .figures = declining(300, {0.05, 0.05, 0.05}, 0),
       .most = 1100 * kMiB,
       .cut = 1100 * kMiB,
       .cut_figure = 256,
       .chosen = 1100 * kMiB,
       .bound = Bound::memory,
       .words = "1.1 GiB per array, found by measurement: read 285 GB/s at 256 MiB, 271 at "
                "512 MiB, 257 at 1 GiB, 256 at 1.1 GiB",
       .warning = "limited by memory: figures may include cache hits (read 285 GB/s at 256 MiB, "
                  "271 at 512 MiB, 257 at 1 GiB, 256 at 1.1 GiB, still 11.3 % apart)"},
      {.name = "the memory check before the plateau",
       .figures = kOneKnee,
       .fits = [](std::uint64_t bytes) { return bytes <= kGiB; },
       .chosen = kGiB,
       .bound = Bound::memory,
       .words = "1 GiB per array, found by measurement: read 495 GB/s at 256 MiB, 269 at "
                "512 MiB, 201 at 1 GiB",
       .warning = "limited by memory: figures may include cache hits (read 495 GB/s at 256 MiB, "
                  "269 at 512 MiB, 201 at 1 GiB, still 146 % apart)"},
      {.name = "no room to grow at all",
       .figures = kOneKnee,
       .most = 128 * kMiB,
       .chosen = 128 * kMiB,
       .bound = Bound::memory,
       .words = "128 MiB per array, found by measurement: read 900 GB/s at 128 MiB",
       .warning = "limited by memory: figures may include cache hits (read 900 GB/s at 128 MiB, "
                  "no larger size to compare)"},
      // 0.0625 + 0.075 + 0.1 + 0.15 + 0.25 s spent up to 2 GiB; 4 GiB might take 0.5 more.
      {.name = "the time budget",
       .figures = kOneKnee,
       .budget_s = 0.8,
       .chosen = 2 * kGiB,
       .bound = Bound::time,
       .words = "2 GiB per array, found by measurement: read 269 GB/s at 512 MiB, 201 at 1 GiB, "
                "170 at 2 GiB",
       .warning = "limited by the time budget of 0.8 s: figures may include cache hits (read "
                  "269 GB/s at 512 MiB, 201 at 1 GiB, 170 at 2 GiB, still 58.2 % apart)"},
      // 0.3875 s up to 1 GiB; 2 GiB might take twice the 0.15 s of 1 GiB.
      {.name = "the time budget, the next probe's time from its size",
       .figures = kOneKnee,
       .budget_s = 0.68,
       .chosen = kGiB,
       .bound = Bound::time,
       .words = "1 GiB per array, found by measurement: read 495 GB/s at 256 MiB, 269 at 512 MiB, "
                "201 at 1 GiB",
       .warning = "limited by the time budget of 0.68 s: figures may include cache hits (read "
                  "495 GB/s at 256 MiB, 269 at 512 MiB, 201 at 1 GiB, still 146 % apart)"},
      // A first figure held down (the machine busy) as low as the one at 512 MiB: the 495
      // between them keeps the growth going.
      {.name = "a first figure held down",
       .figures = {268, 495, 269, 201, 170, 166, 165},
       .chosen = 8 * kGiB,
       .bound = Bound::none,
       .words = "8 GiB per array, found by measurement: read 170 GB/s at 2 GiB, 166 at 4 GiB, "
                "165 at 8 GiB"},
      // The memory rule cuts the growth at 2004 MiB, a twelfth of 23.5 GiB, while the figure
      // still moves; one array of twice that reads within 6.5 % of 1 GiB's: the size had
      // settled.
      {.name = "past the memory rule, settled",
       .figures = {1114, 663, 398, 280},
       .most = 2004 * kMiB,
       .cut = 2004 * kMiB,
       .cut_figure = 267,
       .fits_one = [](std::uint64_t bytes) { return bytes <= 8 * kGiB; },
       .past_figure = 268,
       .chosen = 2004 * kMiB,
       .bound = Bound::none,
       .words = "2.0 GiB per array, found by measurement: read 398 GB/s at 512 MiB, 280 at 1 GiB, "
                "267 at 2.0 GiB; "
                "268 at 3.9 GiB, one array past the memory bound: settled"},
      {.name = "past the memory rule, still falling",
       .figures = {1114, 663, 398, 280},
       .most = 2004 * kMiB,
       .cut = 2004 * kMiB,
       .cut_figure = 267,
       .fits_one = [](std::uint64_t) { return true; },
       .past_figure = 230,
       .chosen = 2004 * kMiB,
       .bound = Bound::memory,
       .words = "2.0 GiB per array, found by measurement: read 398 GB/s at 512 MiB, 280 at 1 GiB, "
                "267 at 2.0 GiB; "
                "230 at 3.9 GiB, one array past the memory bound",
       .warning =
           "limited by memory: figures may include cache hits (read 398 GB/s at 512 MiB, "
           "280 at 1 GiB, 267 at 2.0 GiB, still 49.1 % apart; 230 at 3.9 GiB, one array past the "
           "memory bound)"},
      // One array of twice the size does not fit either: no look.
      {.name = "past the memory rule, no room for one array",
       .figures = {1114, 663, 398, 280},
       .most = 2004 * kMiB,
       .cut = 2004 * kMiB,
       .cut_figure = 267,
       .fits_one = [](std::uint64_t bytes) { return bytes <= 2004 * kMiB; },
       .chosen = 2004 * kMiB,
       .bound = Bound::memory,
       .words = "2.0 GiB per array, found by measurement: read 398 GB/s at 512 MiB, 280 at 1 GiB, "
                "267 at 2.0 GiB",
       .warning = "limited by memory: figures may include cache hits (read 398 GB/s at 512 MiB, "
                  "280 at 1 GiB, 267 at 2.0 GiB, still 49.1 % apart)"},
      // The look would go past the budget: 0.0625 + ... + 0.15 s to 1 GiB, 0.25 at 2004 MiB,
      // 0.5 expected for twice that.
      {.name = "past the memory rule, no time for it",
       .figures = {1114, 663, 398, 280},
       .most = 2004 * kMiB,
       .budget_s = 1.0,
       .cut = 2004 * kMiB,
       .cut_figure = 267,
       .fits_one = [](std::uint64_t) { return true; },
       .chosen = 2004 * kMiB,
       .bound = Bound::memory,
       .words = "2.0 GiB per array, found by measurement: read 398 GB/s at 512 MiB, 280 at 1 GiB, "
                "267 at 2.0 GiB",
       .warning = "limited by memory: figures may include cache hits (read 398 GB/s at 512 MiB, "
                  "280 at 1 GiB, 267 at 2.0 GiB, still 49.1 % apart)"},
      // The memory check stops it at the first size: a look at twice that spans too little
      // to tell, however close its figure.
      {.name = "no room to grow",
       .figures = {300, 298},
       .most = 128 * kMiB,
       .cut = 128 * kMiB,
       .cut_figure = 300,
       .fits_one = [](std::uint64_t) { return true; },
       .past_figure = 298,
       .chosen = 128 * kMiB,
       .bound = Bound::memory,
       .words = "128 MiB per array, found by measurement: read 300 GB/s at 128 MiB; 298 at "
                "256 MiB, one array past the memory bound",
       .warning = "limited by memory: figures may include cache hits (read 300 GB/s at 128 MiB; "
                  "298 at 256 MiB, one array past the memory bound)"},
      // A figure held up at 2 GiB (the machine quieter for a moment): the growth goes on
      // until three figures agree without it.
      {.name = "an odd one out",
       .figures = {900, 495, 180, 150, 176, 150, 152, 151},
       .chosen = 16 * kGiB,
       .bound = Bound::none,
       .words = "16 GiB per array, found by measurement: read 150 GB/s at 4 GiB, 152 at 8 GiB, "
                "151 at 16 GiB"},
  };
  for (const Case& c : cases) {
    CurveProbe probe(128 * kMiB, c.figures);
    if (c.cut != 0) probe.other[c.cut] = c.cut_figure;
    if (c.cut != 0 && c.past_figure > 0.0) probe.other[2 * c.cut] = c.past_figure;
    GrowthLimits limits;
    limits.start_bytes = 128 * kMiB;
    limits.most_bytes = c.most;
    limits.fits = c.fits;
    limits.budget_s = c.budget_s;
    limits.fits_one = c.fits_one;
    const Growth growth = grow_size(probe, limits);
    EXPECT_EQ(growth.chosen_bytes, c.chosen) << c.name;
    EXPECT_EQ(growth.bound, c.bound) << c.name;
    EXPECT_EQ(growth.words(report::format_bytes), c.words) << c.name;
    EXPECT_EQ(growth.warning(report::format_bytes), c.warning) << c.name;
    // The look past the memory bound is the last size probed, at twice the last point's.
    ASSERT_EQ(growth.points.size() + (growth.past ? 1 : 0), probe.asked.size()) << c.name;
    double seconds = 0.0;
    for (std::size_t i = 0; i < growth.points.size(); ++i) {
      EXPECT_EQ(growth.points[i].bytes, probe.asked[i]) << c.name << " point " << i;
      seconds += growth.points[i].seconds;
    }
    if (growth.past) {
      EXPECT_EQ(growth.past->bytes, 2 * growth.chosen_bytes) << c.name;
      EXPECT_EQ(probe.asked.back(), growth.past->bytes) << c.name;
      seconds += growth.past->seconds;
    }
    EXPECT_EQ(growth.past.has_value(), c.past_figure > 0.0) << c.name;
    EXPECT_EQ(growth.points.back().bytes, growth.chosen_bytes) << c.name;
    EXPECT_DOUBLE_EQ(growth.seconds, seconds) << c.name;
    EXPECT_LE(growth.seconds, c.budget_s) << c.name;
  }
}

TEST(Growth, AFailedProbeStopsItAndSaysWhere) {
  {
    CurveProbe probe(128 * kMiB, kOneKnee);
    probe.fail_at = 128 * kMiB;
    const Growth growth = grow_size(probe, {128 * kMiB, 64 * kGiB, {}, 60.0, {}});
    EXPECT_EQ(growth.chosen_bytes, 128 * kMiB);
    EXPECT_EQ(growth.bound, Bound::probe_failed);
    EXPECT_TRUE(growth.points.empty());
    EXPECT_EQ(
        growth.words(report::format_bytes),
        "128 MiB per array, not measured: the size probe failed (cannot allocate the arrays)");
    EXPECT_EQ(growth.warning(report::format_bytes),
              "the size probe failed at 128 MiB per array (cannot allocate the arrays): figures "
              "may include cache hits");
  }
  {
    CurveProbe probe(128 * kMiB, kOneKnee);
    probe.fail_at = kGiB;
    const Growth growth = grow_size(probe, {128 * kMiB, 64 * kGiB, {}, 60.0, {}});
    EXPECT_EQ(growth.chosen_bytes, 512 * kMiB);
    EXPECT_EQ(growth.bound, Bound::probe_failed);
    EXPECT_EQ(growth.failed_bytes, kGiB);
    EXPECT_EQ(growth.points.size(), 3u);
    // The failed probe's time counts too.
    EXPECT_DOUBLE_EQ(growth.seconds, 0.0625 + 0.075 + 0.1 + 0.15);
    EXPECT_EQ(growth.warning(report::format_bytes),
              "the size probe failed at 1 GiB per array (cannot allocate the arrays): figures "
              "may include cache hits (read 900 GB/s at 128 MiB, 495 at 256 MiB, 269 at 512 MiB, "
              "still 235 % apart)");
  }
}

// A reading without a usable figure or time is a failure, never a figure of 0 or a time
// that stops nothing.
TEST(Growth, AReadingWithoutAFigureOrTimeIsAFailure) {
  const struct {
    const char* name;
    ProbeReading reading;
  } cases[] = {
      {"zero figure", {true, 0.0, 0.1, ""}},
      {"NaN figure", {true, std::numeric_limits<double>::quiet_NaN(), 0.1, ""}},
      {"infinite figure", {true, std::numeric_limits<double>::infinity(), 0.1, ""}},
      {"NaN seconds", {true, 100.0, std::numeric_limits<double>::quiet_NaN(), ""}},
      {"negative seconds", {true, 100.0, -1.0, ""}},
  };
  for (const auto& c : cases) {
    struct Fixed final : ReadProbe {
      ProbeReading reading;
      ProbeReading read_at(std::uint64_t) override { return reading; }
    } probe;
    probe.reading = c.reading;
    const Growth growth = grow_size(probe, {128 * kMiB, 64 * kGiB, {}, 3.0, {}});
    EXPECT_EQ(growth.bound, Bound::probe_failed) << c.name;
    EXPECT_TRUE(growth.points.empty()) << c.name;
    EXPECT_EQ(growth.chosen_bytes, 128 * kMiB) << c.name;
  }
}

// Noise of up to +-3 % on every figure of the one-knee curve: growth never stops before the
// plateau (its last step down, 15 %, stays over 6.5 % whatever the noise), and never goes
// more than two doublings into it (three figures within +-3 % are within 6.2 %).
TEST(Growth, NoiseOfThreePercentNeitherStopsItEarlyNorKeepsItGrowing) {
  const std::vector<double> curve = {900, 495, 269, 201, 170, 170, 170, 170, 170, 170, 170};
  const auto grow = [&](const std::vector<double>& noise) {
    std::vector<double> figures;
    for (std::size_t i = 0; i < curve.size(); ++i) figures.push_back(curve[i] * noise[i]);
    CurveProbe probe(128 * kMiB, figures);
    return grow_size(probe, {128 * kMiB, 64 * kGiB, {}, 60.0, {}});
  };
  // The plateau starts at 2 GiB: the size is 8 GiB, the first with a quarter on it.
  const auto check = [](const Growth& growth, const std::string& name) {
    EXPECT_EQ(growth.bound, Bound::none) << name;
    EXPECT_EQ(growth.chosen_bytes, 8 * kGiB) << name;
  };
  // The hardest patterns: alternating at the edges, and every step the most it can fall.
  check(grow({1.03, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03}), "+-+-");
  check(grow({0.97, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97}), "-+-+");
  check(grow({1.03, 1.03, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03}), "knee low");
  check(grow({0.97, 0.97, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97, 1.03, 0.97}), "knee high");
  stats::Random random(29);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<double> noise;
    for (std::size_t i = 0; i < curve.size(); ++i) noise.push_back(0.97 + 0.06 * random.uniform());
    check(grow(noise), "random noise, trial " + std::to_string(trial));
  }
}

// A decline of 3.5 % a doubling or more is the caches', however long it goes on, as is a
// rise; one of 3 % is not told from the plateau.
TEST(Growth, ADeclineJustOverTheThresholdKeepsItGrowing) {
  for (const double drop : {0.06, 0.05, 0.035, -0.035}) {
    CurveProbe probe(128 * kMiB, declining(300, std::vector<double>(9, drop), 2));
    const Growth growth = grow_size(probe, {128 * kMiB, 1024 * kGiB, {}, 60.0, {}});
    EXPECT_EQ(growth.chosen_bytes, 128 * kMiB << 10) << drop;
    EXPECT_EQ(growth.bound, Bound::none) << drop;
  }
  CurveProbe probe(128 * kMiB, declining(300, std::vector<double>(9, 0.03), 1));
  EXPECT_EQ(grow_size(probe, {128 * kMiB, 64 * kGiB, {}, 60.0, {}}).chosen_bytes, 512 * kMiB);
}

// The size and those back to a quarter of it, and no other, within 6.5 % of each other.
TEST(Growth, SettledComparesTheSizesBackToAQuarter) {
  const auto points = [](std::vector<double> figures) {
    std::vector<ProbePoint> out;
    for (const double f : figures) out.push_back({(128 * kMiB) << out.size(), f, 0.0});
    return out;
  };
  EXPECT_FALSE(settled(points({})));
  EXPECT_FALSE(settled(points({100})));
  EXPECT_FALSE(settled(points({100, 100})));  // a doubling tells nothing of 4x
  EXPECT_TRUE(settled(points({100, 96, 94})));
  EXPECT_TRUE(settled(points({94, 100, 96})));
  EXPECT_TRUE(settled(points({100, 106, 103})));
  EXPECT_FALSE(settled(points({100, 95, 93})));    // 7.5 % over 4x
  EXPECT_FALSE(settled(points({100, 107, 101})));  // one held up
  EXPECT_FALSE(settled(points({100, 92, 99})));    // one held down
  EXPECT_FALSE(settled(points({100, 90, 100})));
  // Only the last three count.
  EXPECT_TRUE(settled(points({300, 100, 101, 102})));
  EXPECT_FALSE(settled(points({100, 100, 100, 120})));
  // The last step cut short by the memory rule: back to the size nearest a quarter of it.
  const auto cut = [&](std::vector<double> figures, std::uint64_t last, double figure) {
    std::vector<ProbePoint> out = points(figures);
    out.push_back({last, figure, 0.0});
    return out;
  };
  EXPECT_FALSE(settled(cut({300, 285, 271, 257}, 1100 * kMiB, 256)))  // 256 MiB to 1100
      << "5 % a doubling, over 2.1x only from 512 MiB";
  EXPECT_TRUE(settled(cut({300, 270, 269, 262}, 1100 * kMiB, 256)));
  EXPECT_FALSE(settled(cut({300, 285, 271, 257}, 2004 * kMiB, 250)));  // 512 MiB to 2004
  EXPECT_TRUE(settled(cut({300, 285, 260, 257}, 2004 * kMiB, 250)));
  EXPECT_FALSE(settled(cut({300, 300}, 300 * kMiB, 300))) << "2.3x tells nothing of 4x";
  // 128 MiB and 512 MiB both 2x from a quarter of 1 GiB: the smaller is compared, 8x below.
  const std::vector<ProbePoint> tie = {
      {128 * kMiB, 100, 0.0}, {512 * kMiB, 100, 0.0}, {1024 * kMiB, 100, 0.0}};
  EXPECT_TRUE(settled(tie)) << "the larger of two as near is only 2x below";
}

TEST(Growth, BoundNames) {
  EXPECT_STREQ(bound_name(Bound::none), "");
  EXPECT_STREQ(bound_name(Bound::memory), "memory");
  EXPECT_STREQ(bound_name(Bound::time), "time");
  EXPECT_STREQ(bound_name(Bound::probe_failed), "probe");
}

TEST(Growth, FigureText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{201.4, "201"},  {1104.0, "1104"},
               {99.96, "100"},  {99.94, "99.9"},
               {21.34, "21.3"}, {9.996, "10.0"},
               {5.0, "5.00"},   {0.9821, "0.982"},
               {0.0, "0.000"},  {std::numeric_limits<double>::quiet_NaN(), "?"}};
  for (const auto& c : cases) EXPECT_EQ(figure_text(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace memband::sizing
