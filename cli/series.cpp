#include <algorithm>
#include <cmath>
#include <limits>

#include "cli/cli.hpp"

namespace memband::cli {

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
// Every worker's share is a whole number of cache lines of this many bytes.
constexpr std::uint64_t kLineBytes = 64;

}  // namespace

std::uint64_t default_sweep_top_bytes(const topology::Topology& topology) {
  const std::uint64_t llc = topology.last_level_cache_bytes();
  std::uint64_t bytes = 256 * kMiB;
  if (llc <= std::numeric_limits<std::uint64_t>::max() / 4) bytes = std::max(bytes, 4 * llc);
  if (topology.memory_bytes > 0) bytes = std::min(bytes, topology.memory_bytes / 12);
  return std::max<std::uint64_t>(bytes / (2 * kMiB) * (2 * kMiB), 2 * kMiB);
}

std::vector<std::uint64_t> sweep_sizes(std::uint64_t from, std::uint64_t to,
                                       unsigned steps_per_octave, std::uint64_t unit) {
  // Sizes stay far below 2^63 bytes, so the doubles convert back in range.
  constexpr double kLargest = 0x1p62;
  // `bytes` in whole units by `round_units` (std::floor, std::ceil, nearest), at least one.
  const auto rounded = [unit](double bytes, double (*round_units)(double)) {
    const double units = round_units(bytes / static_cast<double>(unit));
    if (!(units < kLargest / static_cast<double>(unit))) return std::uint64_t{0};
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(units)) * unit;
  };
  const auto nearest = [](double units) { return std::floor(units + 0.5); };
  // The ends stay inside [from, to] where a whole unit fits there.
  const std::uint64_t top = rounded(static_cast<double>(to), std::floor);
  std::vector<std::uint64_t> sizes;
  const auto add = [&sizes, top](std::uint64_t bytes) {
    if (bytes != 0 && bytes < top && (sizes.empty() || bytes > sizes.back())) {
      sizes.push_back(bytes);
    }
  };
  const double first = static_cast<double>(from);
  const double last = static_cast<double>(to);
  for (unsigned step = 0;; ++step) {
    const double bytes = first * std::exp2(static_cast<double>(step) / steps_per_octave);
    // The last step below `to` by less than a thousandth of a step is `to` itself.
    if (!(bytes < last * (1.0 - 1e-9)) || !(bytes < kLargest)) break;
    add(step == 0 ? rounded(bytes, std::ceil) : rounded(bytes, nearest));
  }
  if (top != 0 && (sizes.empty() || top > sizes.back())) sizes.push_back(top);
  return sizes;
}

namespace {

// Adds the plan of one point of a series; on a usage error, `plans` is emptied.
bool add_point(const Options& point, const topology::Topology& topology, std::vector<Plan>& plans,
               std::string& error) {
  Plan plan;
  if (make_plan(point, topology, plan, error) != PlanStatus::ok) {
    plans.clear();
    return false;
  }
  plans.push_back(std::move(plan));
  return true;
}

}  // namespace

PlanStatus make_sweep_plans(const Options& options, const SeriesOptions& series,
                            const topology::Topology& topology, std::vector<Plan>& plans,
                            std::string& error) {
  plans.clear();
  const unsigned threads = options.threads.value_or(1);
  const std::uint64_t from = series.from.value_or(16 * kKiB);
  const std::uint64_t to = series.to.value_or(default_sweep_top_bytes(topology));
  if (from > to) {
    error =
        "--from " + report::format_bytes(from) + " is larger than --to " + report::format_bytes(to);
    return PlanStatus::usage_error;
  }
  const std::vector<std::uint64_t> sizes =
      sweep_sizes(from, to, series.steps_per_octave, kLineBytes * threads);
  const std::string to_label =
      series.to_label.empty() ? "--to " + report::format_bytes(to) : series.to_label;
  if (sizes.empty()) {
    error = to_label + ": no size up to it fits in this machine's memory";
    return PlanStatus::usage_error;
  }
  if (sizes.front() < from || sizes.back() > to) {
    const std::uint64_t unit = kLineBytes * threads;
    const std::uint64_t below = from / unit * unit;
    error = "--from " + report::format_bytes(from) + " to --to " + report::format_bytes(to) +
            ": no size there is a whole number of " + std::to_string(unit) + " B (a " +
            std::to_string(kLineBytes) + "-byte line for each of " + std::to_string(threads) +
            (threads == 1 ? " thread" : " threads") +
            (below == 0 ? "); the nearest is "
                        : "); the nearest are " + std::to_string(below) + " B and ") +
            std::to_string(below + unit) + " B";
    return PlanStatus::usage_error;
  }
  // The largest size first: what does not fit is named by --to, as typed.
  std::vector<std::uint64_t> order = {sizes.back()};
  order.insert(order.end(), sizes.begin(), sizes.end() - 1);
  for (const std::uint64_t bytes : order) {
    Options point = options;
    point.threads = threads;
    point.size = bytes;
    point.size_label =
        to_label + " (the largest size, " + report::format_bytes(sizes.back()) + " per array)";
    if (!add_point(point, topology, plans, error)) return PlanStatus::usage_error;
  }
  // Back in increasing order.
  std::rotate(plans.begin(), plans.begin() + 1, plans.end());
  return PlanStatus::ok;
}

PlanStatus make_scaling_plans(const Options& options, const topology::Topology& topology,
                              std::vector<Plan>& plans, std::string& error) {
  plans.clear();
  const unsigned most = options.threads.value_or(static_cast<unsigned>(topology.cores.size()));
  for (unsigned threads = 1; threads <= most; ++threads) {
    Options point = options;
    point.threads = threads;
    if (!add_point(point, topology, plans, error)) return PlanStatus::usage_error;
  }
  return PlanStatus::ok;
}

}  // namespace memband::cli
