// The caches as a curve shows them behave, matched to the levels reported.
#include "report/levels.hpp"

#include <algorithm>

#include "report/internal/sizing.hpp"
#include "report/internal/text.hpp"

namespace memband::report {

// Reads cache sizes out of a measured curve and renders them as text, warnings and JSON.
// measured_levels() makes one entry per data cache, sorts the entries by the capacity the workers
// reach together, and pairs them by index with what sizing::match_levels() returns for the curve's
// knees. The renderers take that vector in its order; whether level.measured is set decides if a
// size is shown, since the knee fields are plain zeros without a match.
std::vector<MeasuredLevel> measured_levels(const Machine& machine, std::size_t workers,
                                           std::span<const sizing::CurvePoint> curve,
                                           const sizing::KneeOptions& options) {
  std::vector<MeasuredLevel> levels;
  for (const topology::Cache& cache : machine.caches) {
    // rfind() from position 0 can only match a prefix, so this drops names that begin with L1i.
    if (cache.bytes == 0 || cache.name.rfind("L1i", 0) == 0) continue;
    MeasuredLevel level;
    level.level.name = cache.name;
    level.level.reported_bytes = cache.bytes;
    // A count of 0 instances is taken as 1, which keeps the clamp's bounds in order and `reached`
    // fit to divide by. With 2 instances, 8 workers reach 2 and 0 workers still reach 1.
    const std::size_t instances = std::max<unsigned>(cache.instances, 1);
    level.reached = static_cast<unsigned>(std::clamp<std::size_t>(workers, 1, instances));
    levels.push_back(level);
  }
  // The levels as the whole working set meets them, smallest first.
  const auto reach = [](const MeasuredLevel& level) {
    return sizing::saturated_product(level.level.reported_bytes, level.reached);
  };
  // The sort has to come before `reported` is built, as results are matched back by index. Eight
  // reached L2s of 1 MiB (8 MiB) go after one L3 of 4 MiB.
  std::stable_sort(
      levels.begin(), levels.end(),
      [&](const MeasuredLevel& a, const MeasuredLevel& b) { return reach(a) < reach(b); });
  // A report read back may hold its points in any order (or one twice).
  std::vector<sizing::CurvePoint> sorted(curve.begin(), curve.end());
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const sizing::CurvePoint& a, const sizing::CurvePoint& b) { return a.bytes < b.bytes; });
  const std::vector<sizing::Knee> knees = sizing::find_knees(sorted, options);
  std::vector<sizing::CacheLevel> reported;
  for (const MeasuredLevel& level : levels) {
    sizing::CacheLevel whole = level.level;
    // Knees are working sets of all workers, so the matcher gets the product; `levels` keeps the
    // size of one instance.
    whole.reported_bytes = reach(level);
    reported.push_back(whole);
  }
  const std::vector<sizing::CacheLevel> matched = sizing::match_levels(reported, knees);
  for (std::size_t i = 0; i < levels.size() && i < matched.size(); ++i) {
    if (!matched[i].measured) continue;
    MeasuredLevel& level = levels[i];
    level.knee_bytes = *matched[i].measured;
    for (const sizing::Knee& knee : knees) {
      // The match gives only a size, so the knee's upper end is looked up by exact equality.
      if (knee.bytes == level.knee_bytes) level.beyond_bytes = knee.beyond_bytes;
    }
    // Back to one instance, rounded down: a knee at 4 MiB over 8 reached instances is 512 KiB.
    level.level.measured = level.knee_bytes / level.reached;
  }
  return levels;
}

std::string measured_levels_text(const std::vector<MeasuredLevel>& levels, const char* separator) {
  std::string text;
  for (const MeasuredLevel& level : levels) {
    if (!text.empty()) text += separator;
    text += level.level.name +
            (level.level.measured ? " about " + format_bytes(*level.level.measured)
                                  : std::string(" not found")) +
            " (" + format_bytes(level.level.reported_bytes) + " reported)";
  }
  return text;
}

std::vector<std::string> measured_level_warnings(const std::vector<MeasuredLevel>& levels) {
  std::vector<std::string> warnings;
  for (const MeasuredLevel& level : levels) {
    if (std::string warning = sizing::level_warning(level.level, format_bytes); !warning.empty()) {
      warnings.push_back(std::move(warning));
    }
  }
  return warnings;
}

Json measured_levels_json(const std::vector<MeasuredLevel>& levels) {
  Json json = Json::array();
  for (const MeasuredLevel& level : levels) {
    Json entry = {{"name", level.level.name},
                  {"reported_bytes", level.level.reported_bytes},
                  {"instances_reached", level.reached}};
    entry["measured_bytes"] = level.level.measured ? Json(*level.level.measured) : Json(nullptr);
    // An unmatched level holds 0 here, which would read as a size; null tells the two apart.
    entry["knee_bytes"] = level.level.measured ? Json(level.knee_bytes) : Json(nullptr);
    entry["beyond_bytes"] = level.level.measured ? Json(level.beyond_bytes) : Json(nullptr);
    entry["warning"] = sizing::level_warning(level.level, format_bytes);
    json.push_back(std::move(entry));
  }
  return json;
}

namespace internal {

std::string measured_lines(const std::vector<MeasuredLevel>& levels, const std::string& from) {
  if (levels.empty()) return "";
  std::string text = field_line("As measured", measured_levels_text(levels) + "; " + from);
  for (const std::string& warning : measured_level_warnings(levels)) {
    text += field_line("Warning", warning);
  }
  return text;
}

}  // namespace internal

}  // namespace memband::report
