// The plans of a sweep and a scaling run, and their measurement: one whole run per point.
#include <algorithm>
#include <cmath>
#include <limits>

#include "measure/internal/document.hpp"
#include "measure/measure.hpp"

namespace memband::measure {

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
// Every worker's share is a whole number of cache lines of this many bytes.
constexpr std::uint64_t kLineBytes = 64;

}  // namespace

// Takes the larger of 256 MiB and four times the last-level cache, lowers it to a twelfth of
// memory, and rounds down to a multiple of 2 MiB. With a 100 MiB cache and 4 GiB of memory that is
// 400 MiB, lowered to 341.3 MiB and rounded to 340 MiB. The result is at least 2 MiB, even where a
// twelfth of memory is less.
std::uint64_t default_sweep_top_bytes(const topology::Topology& topology) {
  const std::uint64_t llc = topology.last_level_cache_bytes();
  std::uint64_t bytes = 256 * kMiB;
  // The division guards the product: a cache size whose fourfold would overflow leaves the 256 MiB
  // in place.
  if (llc <= std::numeric_limits<std::uint64_t>::max() / 4) bytes = std::max(bytes, 4 * llc);
  // A memory size of 0 sets no cap; applied, it would bring the result down to the 2 MiB floor.
  if (topology.memory_bytes > 0) bytes = std::min(bytes, topology.memory_bytes / 12);
  return std::max<std::uint64_t>(bytes / (2 * kMiB) * (2 * kMiB), 2 * kMiB);
}

// Steps geometrically from `from` towards `to`, rounds each size to a multiple of `unit`, and
// closes with the largest multiple within `to`. From 16384 with two steps per octave and a unit of
// 64, step 1 is 23170.5 bytes, or 362.04 units, and becomes 23168. The result is strictly
// increasing, but may lie outside [from, to] when no multiple falls there, so the caller has to
// check its ends.
std::vector<std::uint64_t> sweep_sizes(std::uint64_t from, std::uint64_t to,
                                       unsigned steps_per_octave, std::uint64_t unit) {
  // Sizes stay far below 2^63 bytes, so the doubles convert back in range.
  constexpr double kLargest = 0x1p62;
  // `bytes` in whole units by `round_units` (std::floor, std::ceil, nearest), at least one.
  const auto rounded = [unit](double bytes, double (*round_units)(double)) {
    const double units = round_units(bytes / static_cast<double>(unit));
    // Negated so that NaN is caught too; 0 stands for a size out of range, which add() and the
    // closing step skip.
    if (!(units < kLargest / static_cast<double>(unit))) return std::uint64_t{0};
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(units)) * unit;
  };
  // Captures nothing, so it converts to the function pointer that rounded() takes.
  const auto nearest = [](double units) { return std::floor(units + 0.5); };
  // The ends stay inside [from, to] where a whole unit fits there.
  const std::uint64_t top = rounded(static_cast<double>(to), std::floor);
  std::vector<std::uint64_t> sizes;
  const auto add = [&sizes, top](std::uint64_t bytes) {
    // Rounding can give neighbouring steps one size: from 64 with four steps per octave and a unit
    // of 64, steps 1 and 2 both round back to 64 and are dropped. Sizes at or above `top` stay
    // out, as it is appended once after the loop.
    if (bytes != 0 && bytes < top && (sizes.empty() || bytes > sizes.back())) {
      sizes.push_back(bytes);
    }
  };
  const double first = static_cast<double>(from);
  const double last = static_cast<double>(to);
  for (unsigned step = 0;; ++step) {
    // Computed from the step number each time rather than multiplied on, so that rounding errors
    // do not add up over a long sweep.
    const double bytes = first * std::exp2(static_cast<double>(step) / steps_per_octave);
    // The last step below `to` by less than a thousandth of a step is `to` itself.
    if (!(bytes < last * (1.0 - 1e-9)) || !(bytes < kLargest)) break;
    // The first size rounds up so that it does not fall below `from`: 16384 with a unit of 192 is
    // 85.3 units and becomes 86, or 16512 bytes.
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
  if (make_run_plan(point, topology, plan, error) != PlanStatus::ok) {
    plans.clear();
    return false;
  }
  plans.push_back(std::move(plan));
  return true;
}

}  // namespace

// Turns the range into sizes, checks that they lie within it, and makes one run plan per size, all
// with the same thread count. The points end in increasing order, which memory_problem() relies on
// when it takes the last as the largest. On a usage error `error` says why and `plan` has no
// points.
PlanStatus make_sweep_plan(const Options& options, const SizeRange& series,
                           const topology::Topology& topology, SeriesPlan& plan,
                           std::string& error) {
  plan = SeriesPlan{};
  plan.kind = report::SeriesKind::sweep;
  plan.runs = options.runs;
  plan.steps_per_octave = series.steps_per_octave;
  plan.bind = options.bind;
  plan.placement = internal::placement_of(options);
  std::vector<Plan>& plans = plan.points;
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
  // rounded() gives at least one unit for a size in range, so the list is empty only when `to` is
  // about 2^62 bytes or more.
  if (sizes.empty()) {
    error = to_label + ": no size up to it fits in this machine's memory";
    return PlanStatus::usage_error;
  }
  // From 100 to 120 with one thread, the only size returned is 64, below the range; the message
  // then names 64 B and 128 B as the nearest. Below one whole unit there is no lower neighbour to
  // name.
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
  // Sizes A, B, C are planned as C, A, B; turning the plans left by one afterwards restores A, B,
  // C.
  order.insert(order.end(), sizes.begin(), sizes.end() - 1);
  for (const std::uint64_t bytes : order) {
    Options point = options;
    point.threads = threads;
    point.size = bytes;
    point.size_label =
        to_label + " (the largest size, " + report::format_bytes(sizes.back()) + " per array)";
    if (!add_point(point, topology, plans, error)) return PlanStatus::usage_error;
  }
  // Back in increasing order; the sizes are the sweep's, its curve their residency.
  std::rotate(plans.begin(), plans.begin() + 1, plans.end());
  for (Plan& point : plans) point.config.residency.reset();
  plan.memory_label = (series.to_label.empty() ? std::string("--to") : series.to_label) +
                      " (the largest size, " + report::format_bytes(sizes.back()) + ")";
  return PlanStatus::ok;
}

// Makes one point for each thread count from 1 up to the number given, or to the number of cores
// when none is; the points' options differ in nothing else.
PlanStatus make_scaling_plan(const Options& options, const topology::Topology& topology,
                             SeriesPlan& plan, std::string& error) {
  plan = SeriesPlan{};
  plan.kind = report::SeriesKind::scaling;
  plan.runs = options.runs;
  plan.bind = options.bind;
  plan.placement = internal::placement_of(options);
  const unsigned most = options.threads.value_or(static_cast<unsigned>(topology.cores.size()));
  for (unsigned threads = 1; threads <= most; ++threads) {
    Options point = options;
    point.threads = threads;
    if (!add_point(point, topology, plan.points, error)) return PlanStatus::usage_error;
  }
  // Its one size: found with every thread, checked once, with every thread.
  for (std::size_t i = 0; i + 1 < plan.points.size(); ++i) plan.points[i].config.residency.reset();
  if (!plan.points.empty()) plan.memory_label = plan.points.back().size_label;
  return PlanStatus::ok;
}

// Checks the last point alone, since it asks for the most: the largest size of a sweep, or every
// thread of a scaling run. A series without points has no problem to report.
std::string memory_problem(const SeriesPlan& plan, const topology::MemoryLimits& limits) {
  if (plan.points.empty()) return "";
  const Plan& last = plan.points.back();
  return memory_problem(plan.memory_label, last.size_bytes, last.config.worker_pus.size(), limits);
}

namespace {

// "19 KiB" for a sweep's point, "3 threads" for a scaling run's.
std::string point_name(report::SeriesKind kind, std::uint64_t size_bytes, std::size_t threads) {
  return kind == report::SeriesKind::sweep
             ? report::format_bytes(size_bytes)
             : std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

}  // namespace

// Finds the size if the plan leaves it open, runs every point once per trial, then joins each
// point's trials into the report. The plan must hold at least one point, as its first and last are
// read unchecked. A failure ends the measurement but keeps what earlier points or trials
// completed.
engine::RunStatus measure_series(Invocation& invocation, const SeriesPlan& plan,
                                 const topology::Topology& topology, report::Series& series,
                                 std::string& error) {
  series = report::Series{};
  series.kind = plan.kind;
  series.version = invocation.version;
  series.machine = report::machine_of(topology);
  series.date = internal::today();
  const Plan& last = plan.points.back();
  // Taken before the probe and the points run, so that the load it records is not the series' own;
  // the last point has the most workers.
  series.context =
      internal::context_before(invocation, last.config.worker_pus, topology, plan.bind);
  series.placement = plan.placement;
  series.steps_per_octave = plan.steps_per_octave;
  series.sampling = internal::recorded(plan.points.front().config.sampling);
  series.planned_points = plan.points.size();
  engine::SampleHook no_hook;
  engine::RunStatus status = engine::RunStatus::ok;
  TerminalProgress progress(invocation.messages.stream());
  // A copy, because the plan is const and a size found by the probe is written into each point.
  std::vector<Plan> points = plan.points;
  // One probe with the last point's workers sizes every point, so that the thread counts are
  // compared at the same size.
  if (points.back().find_size) {
    const sizing::Growth growth = find_size(points.back(), *invocation.clock, no_hook, progress);
    for (Plan& point : points) resize_plan(point, growth.chosen_bytes, &growth);
    series.size_found = growth;
  }
  // Each trial is the whole series in turn, so that the trials of a point lie apart in time.
  const std::size_t trials = std::max(1u, plan.runs);
  std::vector<std::vector<engine::Result>> results(points.size());
  std::size_t measured = points.size();  // the points every trial so far measured
  bool stopped = false;
  for (std::size_t t = 0; t < trials && !stopped; ++t) {
    progress.trial_started(t, trials);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Plan& point_plan = points[i];
      const std::string name =
          point_name(plan.kind, point_plan.size_bytes, point_plan.config.worker_pus.size());
      progress.point_started(name, i, points.size());
      engine::Config config = point_plan.config;
      config.kernels = internal::rotated(point_plan.config.kernels, t);
      engine::Result result;
      status = engine::run(config, *invocation.clock, no_hook, progress, result, error);
      if (status != engine::RunStatus::ok) {
        series.incomplete = "at " + name + internal::in_trial(t, trials) + ": " + error;
        // A later trial that stops leaves the trials before it whole.
        measured = t == 0 ? i : points.size();
        // With five points, a stop at index 2 of the second trial leaves two results at points 0
        // and 1 and one at the others. Dropping the newer two gives every point one result again,
        // so all five are reported from the same trials. A stop at index 2 of the first trial
        // reports just points 0 and 1.
        for (std::size_t j = 0; t > 0 && j < i; ++j) results[j].pop_back();
        stopped = true;
        break;
      }
      results[i].push_back(std::move(result));
    }
  }
  for (std::size_t i = 0; i < measured; ++i) {
    const Plan& point_plan = points[i];
    report::SeriesPoint point;
    point.size_bytes = point_plan.size_bytes;
    point.elements = point_plan.config.elements;
    point.kernel_set = report::kernel_set_of(point_plan.config.implementation);
    for (const kernels::Kernels* code : point_plan.config.kernel_code) {
      point.kernel_sets.push_back(report::kernel_set_of(code));
    }
    // A single result is moved in as it is, and `trials` stays empty; only several are joined.
    point.result = results[i].size() == 1 ? std::move(results[i].front())
                                          : report::join_trials(results[i], point.trials);
    series.points.push_back(std::move(point));
  }
  // A series cut short still counts as ok once it has a point, and `incomplete` carries the
  // reason; the failing status is returned only when there is nothing to report.
  return series.points.empty() ? status : engine::RunStatus::ok;
}

// Gathers warnings in a fixed order: the first warned point's, the sizing, the cache levels, then
// the remedy. The unreliable and misplaced flags are set if any point sets them.
Findings findings(const report::Series& series) {
  Findings found;
  // The warnings of the first point that has any, so that a series warns in a few lines;
  // how the series was sized once, after them (a scaling run's check is at its last point).
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const report::Run run = report::point_run(series, i);
    // Sizing warnings are recognised by their exact text among the run's, so both calls must word
    // them alike for the filter to work.
    const std::vector<std::string> sizing = report::sizing_warnings(run);
    std::vector<std::string> warnings;
    for (const std::string& warning : report::run_warnings(run)) {
      if (std::find(sizing.begin(), sizing.end(), warning) == sizing.end()) {
        warnings.push_back(warning);
      }
    }
    if (warnings.empty()) continue;
    const report::SeriesPoint& point = series.points[i];
    const std::string where =
        " (first at " + point_name(series.kind, point.size_bytes, point.result.worker_pus.size()) +
        ")";
    for (const std::string& warning : warnings) found.warnings.push_back(warning + where);
    break;
  }
  if (!series.points.empty()) {
    for (const std::string& warning :
         report::sizing_warnings(report::point_run(series, series.points.size() - 1))) {
      found.warnings.push_back(warning);
    }
  }
  for (const std::string& warning :
       report::measured_level_warnings(report::caches_as_measured(series))) {
    found.warnings.push_back("warning: " + warning);
  }
  // Each entry points at samples inside `series`, which is why the loops below go by reference: a
  // copied point would leave the pointers dangling.
  std::vector<report::NamedSamples> tasks;
  for (const report::SeriesPoint& point : series.points) {
    const std::string where =
        " at " + point_name(series.kind, point.size_bytes, point.result.worker_pus.size());
    for (const engine::KernelSamples& samples : point.result.kernels) {
      found.unreliable = found.unreliable || samples.unreliable;
      tasks.push_back({engine::kernel_name(samples.kernel) + where, &samples});
    }
    found.misplaced = found.misplaced || !topology::placed(point.result.placement);
  }
  if (!series.points.empty()) {
    internal::add_remedy(found, tasks, series.context, series.machine, series.sampling,
                         series.points.back().result.worker_pus.size(), series.placement.bind, 1);
  }
  if (!series.incomplete.empty()) {
    found.stopped = internal::stopped_line(series.incomplete, series.points.size());
  }
  // Only the first point with a mismatch is told, as `failed` holds one line.
  for (const report::SeriesPoint& point : series.points) {
    if (const auto& m = point.result.mismatch) {
      found.failed = internal::mismatch_line(*m);
      found.failed_names_program = true;
      break;
    }
  }
  return found;
}

}  // namespace memband::measure
