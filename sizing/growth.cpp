#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "sizing/sizing.hpp"

namespace memband::sizing {

namespace {

// The first point the rule compares: the one nearest a quarter of the last size, by ratio
// (two doublings back; where the memory rule cut the last step short, whichever of the
// sizes about it is nearer), the smaller of two as near; the first when there are fewer.
std::size_t first_compared(std::span<const ProbePoint> points) {
  if (points.empty()) return 0;
  const double quarter = static_cast<double>(points.back().bytes) / 4.0;
  std::size_t first = 0;
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double bytes = static_cast<double>(points[i].bytes);
    const double off = bytes > quarter ? bytes / quarter : quarter / bytes;
    if (off < nearest) {
      nearest = off;
      first = i;
    }
  }
  return first;
}

// How far apart the figures from first_compared() on are, the largest over the smallest
// less 1.
double spread_of_compared(std::span<const ProbePoint> points) {
  double low = std::numeric_limits<double>::infinity();
  double high = 0.0;
  for (std::size_t i = first_compared(points); i < points.size(); ++i) {
    low = std::min(low, points[i].gbps);
    high = std::max(high, points[i].gbps);
  }
  return high / low - 1.0;
}

bool usable(const ProbeReading& reading) {
  return reading.ok && std::isfinite(reading.gbps) && reading.gbps > 0.0 &&
         std::isfinite(reading.seconds) && reading.seconds >= 0.0;
}

// "read 269 GB/s at 512 MiB, 201 at 1 GiB, 170 at 2 GiB": the points the rule compares.
std::string last_figures(const std::vector<ProbePoint>& points, BytesText bytes) {
  const std::size_t n = points.size();
  std::string text;
  for (std::size_t i = first_compared(points); i < n; ++i) {
    text += text.empty() ? "read " + figure_text(points[i].gbps) + " GB/s at "
                         : ", " + figure_text(points[i].gbps) + " at ";
    text += bytes(points[i].bytes);
  }
  return text;
}

// The seconds a probe at `next` may take, from the last one's at `last`: at most in proportion
// to its size, its arrays and passes growing with it.
double expected_s(const ProbePoint& last, std::uint64_t next) {
  return last.seconds * (static_cast<double>(next) / static_cast<double>(last.bytes));
}

// "; 168 at 4 GiB, one array past the memory bound", for the words and the warning.
std::string past_text(const ProbePoint& past, BytesText bytes) {
  return "; " + figure_text(past.gbps) + " at " + bytes(past.bytes) +
         ", one array past the memory bound";
}

// After the memory bound: one array of twice the last size, when it fits and the budget
// allows; the bound is lifted when the figure has settled there.
void look_past(ReadProbe& probe, const GrowthLimits& limits, Growth& growth) {
  if (!limits.fits_one || growth.points.empty()) return;
  const ProbePoint& last = growth.points.back();
  if (last.bytes > std::numeric_limits<std::uint64_t>::max() / 2) return;
  const std::uint64_t past = 2 * last.bytes;
  if (!limits.fits_one(past) || growth.seconds + expected_s(last, past) > limits.budget_s) return;
  const ProbeReading reading = probe.read_at(past);
  if (std::isfinite(reading.seconds) && reading.seconds > 0.0) growth.seconds += reading.seconds;
  if (!usable(reading)) return;
  growth.past = ProbePoint{past, reading.gbps, reading.seconds};
  std::vector<ProbePoint> with = growth.points;
  with.push_back(*growth.past);
  if (settled(with)) growth.bound = Bound::none;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", seconds);
  return text;
}

}  // namespace

std::string figure_text(double value) {
  if (!std::isfinite(value)) return "?";
  char text[32];
  const double size = std::abs(value);
  const int decimals = size >= 99.95 ? 0 : size >= 9.995 ? 1 : size >= 0.9995 ? 2 : 3;
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const char* bound_name(Bound bound) {
  switch (bound) {
    case Bound::none:
      return "";
    case Bound::memory:
      return "memory";
    case Bound::time:
      return "time";
    case Bound::probe_failed:
      return "probe";
  }
  return "";
}

bool settled(std::span<const ProbePoint> points) {
  // Sizes at least 2.8x apart: a quarter of the last size, give or take the cut.
  constexpr double kLeastSpan = 2.8;
  return points.size() >= 3 &&
         static_cast<double>(points.back().bytes) >=
             kLeastSpan * static_cast<double>(points[first_compared(points)].bytes) &&
         spread_of_compared(points) <= kSettledChange;
}

Growth grow_size(ReadProbe& probe, const GrowthLimits& limits) {
  assert(limits.start_bytes > 0);
  Growth growth;
  growth.budget_s = limits.budget_s;
  std::uint64_t size = limits.start_bytes;
  growth.chosen_bytes = size;
  for (;;) {
    const ProbeReading reading = probe.read_at(size);
    if (std::isfinite(reading.seconds) && reading.seconds > 0.0) growth.seconds += reading.seconds;
    if (!usable(reading)) {
      growth.bound = Bound::probe_failed;
      growth.failed_bytes = size;
      growth.probe_error = reading.ok ? "no usable figure or time" : reading.error;
      return growth;
    }
    growth.points.push_back({size, reading.gbps, reading.seconds});
    growth.chosen_bytes = size;
    if (settled(growth.points)) return growth;

    const std::uint64_t doubled =
        size > std::numeric_limits<std::uint64_t>::max() / 2 ? limits.most_bytes : 2 * size;
    const std::uint64_t next = std::min(doubled, limits.most_bytes);
    if (next <= size || (limits.fits && !limits.fits(next))) {
      growth.bound = Bound::memory;
      look_past(probe, limits, growth);
      return growth;
    }
    if (growth.seconds + expected_s(growth.points.back(), next) > limits.budget_s) {
      growth.bound = Bound::time;
      return growth;
    }
    size = next;
  }
}

std::string Growth::words(BytesText bytes) const {
  const std::string size = bytes(chosen_bytes) + " per array";
  if (points.empty()) {
    return size + ", not measured: the size probe failed (" + probe_error + ")";
  }
  std::string text = size + ", found by measurement: " + last_figures(points, bytes);
  if (past) text += past_text(*past, bytes) + (bound == Bound::none ? ": settled" : "");
  return text;
}

std::string Growth::warning(BytesText bytes) const {
  const char* const tail = ": figures may include cache hits";
  std::string still;
  if (points.size() >= 2) {
    const double change = spread_of_compared(points) * 100.0;
    still = " (" + last_figures(points, bytes) + ", still " + figure_text(change) + " % apart" +
            (past ? past_text(*past, bytes) : "") + ")";
  } else if (points.size() == 1) {
    still = " (" + last_figures(points, bytes) +
            (past ? past_text(*past, bytes) : ", no larger size to compare") + ")";
  }
  switch (bound) {
    case Bound::none:
      return "";
    case Bound::memory:
      return std::string("limited by memory") + tail + still;
    case Bound::time:
      return "limited by the time budget of " + seconds_text(budget_s) + " s" + tail + still;
    case Bound::probe_failed:
      return "the size probe failed at " + bytes(failed_bytes) + " per array (" + probe_error +
             ")" + tail + still;
  }
  return "";
}

}  // namespace memband::sizing
