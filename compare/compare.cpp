// Matching two sides' points and kernels, the differences in what they recorded, and each
// kernel's verdict.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

#include "compare/compare.hpp"

namespace memband::compare {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string or_not_recorded(const std::string& text) {
  return text.empty() ? "(not recorded)" : text;
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// The distinct values of `values`, in the order first seen.
std::vector<std::string> distinct(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    if (std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
  }
  return out;
}

// A run's threads, or a scaling run's range; a sweep's are compared point by point.
std::string threads_text(const Report& report) {
  if (report.shape == Shape::scaling) {
    return "1 to " + std::to_string(report.points.back().threads) + " (a scaling run)";
  }
  return std::to_string(report.points.front().threads);
}

// A run's size, or a sweep's range; a scaling run's are compared point by point.
std::string size_text(const Report& report) {
  const std::uint64_t first = report.points.front().size_bytes;
  const std::uint64_t last = report.points.back().size_bytes;
  if (report.shape == Shape::sweep) {
    return report::format_bytes(first) + " to " + report::format_bytes(last) + " (a sweep)";
  }
  return report::format_bytes(first) + " per array";
}

std::string distinct_of_points(const Report& report,
                               const std::function<std::string(const Point&)>& text) {
  std::vector<std::string> values;
  for (const Point& point : report.points) values.push_back(text(point));
  return joined(distinct(values), ", ");
}

std::string kernels_text(const Report& report) {
  return distinct_of_points(report, [](const Point& point) {
    std::vector<std::string> names;
    for (const auto& samples : point.kernels)
      names.emplace_back(engine::kernel_name(samples.kernel));
    return joined(names, ",");
  });
}

std::string caches_text(const report::Machine& machine) {
  std::vector<std::string> caches;
  for (const topology::Cache& cache : machine.caches) {
    caches.push_back(cache.name + " " + report::format_bytes(cache.bytes) + " x " +
                     std::to_string(cache.instances));
  }
  return or_not_recorded(joined(caches, ", "));
}

std::string load_text(const std::vector<double>& load) {
  std::vector<std::string> figures;
  for (const double value : load) figures.push_back(number_text(value));
  return or_not_recorded(joined(figures, " "));
}

// One field of a report as the comparison shows it.
struct FieldSpec {
  const char* name;
  bool measured;  // what was measured, for every shape that compares it as a whole
  std::string (*value)(const Report& report);
};

// The fields listed, in order: what was measured first, then the machine, the program and
// the context. The stores are measured too, and compared point by point (compare()).
const FieldSpec kFields[] = {
    {"threads", true, threads_text},
    {"size", true, size_text},
    {"kernel set", false,
     [](const Report& r) {
       return distinct_of_points(r, [](const Point& p) { return p.kernel_set.name; });
     }},
    {"kernels", false, kernels_text},
    {"binding", false, [](const Report& r) { return or_not_recorded(r.placement.bind); }},
    {"ranks", false,
     [](const Report& r) {
       return r.ranks == 0 ? std::string("(not a job)") : std::to_string(r.ranks);
     }},
    {"processor", false, [](const Report& r) { return or_not_recorded(r.machine.processor); }},
    {"memory", false, [](const Report& r) { return report::format_bytes(r.machine.memory_bytes); }},
    {"NUMA nodes", false, [](const Report& r) { return std::to_string(r.machine.numa_nodes); }},
    {"cores", false, [](const Report& r) { return std::to_string(r.machine.cores); }},
    {"processing units", false, [](const Report& r) { return std::to_string(r.machine.pus); }},
    {"allowed CPUs", false,
     [](const Report& r) { return or_not_recorded(r.machine.allowed_cpus); }},
    {"caches", false, [](const Report& r) { return caches_text(r.machine); }},
    {"huge pages", false,
     [](const Report& r) {
       return distinct_of_points(r, [](const Point& p) {
         return p.huge_page_bytes ? report::format_bytes(*p.huge_page_bytes) + " of the arrays"
                                  : std::string("(not recorded)");
       });
     }},
    {"repetitions", false, [](const Report& r) { return std::to_string(r.sampling.repetitions); }},
    {"min time", false, [](const Report& r) { return number_text(r.sampling.min_time_s) + " s"; }},
    {"max time", false,
     [](const Report& r) {
       return r.sampling.max_time_s > 0.0 ? number_text(r.sampling.max_time_s) + " s"
                                          : std::string("(4 x min time)");
     }},
    {"resolutions per sample", false,
     [](const Report& r) { return number_text(r.sampling.resolutions_per_sample); }},
    // How samples were timed: a question worth asking, not a different measurement.
    {"timing", false,
     [](const Report& r) { return std::string(engine::timing_name(r.sampling.timing)); }},
    {"clock", false,
     [](const Report& r) {
       return distinct_of_points(
           r, [](const Point& p) { return or_not_recorded(engine::clock_text(p.clock_name)); });
     }},
    {"clock resolution", false,
     [](const Report& r) {
       return distinct_of_points(
           r, [](const Point& p) { return number_text(p.clock_resolution_s) + " s"; });
     }},
    {"validation", false,
     [](const Report& r) {
       return distinct_of_points(
           r, [](const Point& p) { return std::string(p.validated ? "ran" : "not run"); });
     }},
    {"program version", false, [](const Report& r) { return or_not_recorded(r.version); }},
    {"schema", false, [](const Report& r) { return r.schema; }},
    {"host", false, [](const Report& r) { return or_not_recorded(r.context.host); }},
    {"date", false, [](const Report& r) { return or_not_recorded(r.context.date_utc); }},
    {"kernel release", false,
     [](const Report& r) { return or_not_recorded(r.context.kernel_release); }},
    {"transparent huge pages", false,
     [](const Report& r) { return or_not_recorded(r.context.transparent_hugepages); }},
    {"governor", false, [](const Report& r) { return or_not_recorded(r.context.governor); }},
    {"CPU quota", false,
     [](const Report& r) {
       return r.context.cpu_quota ? number_text(*r.context.cpu_quota) + " processors"
                                  : std::string("(none recorded)");
     }},
    {"load average", false, [](const Report& r) { return load_text(r.context.load_average); }},
    {"command line", false,
     [](const Report& r) { return or_not_recorded(joined(r.context.command_line, " ")); }},
};

// Whether `field` is compared as a whole for reports of `shape`: a sweep's threads and a
// scaling run's size are compared point by point (kPointFields).
bool listed_for(const FieldSpec& field, Shape shape) {
  const std::string name = field.name;
  if (name == "threads") return shape != Shape::sweep;
  if (name == "size") return shape != Shape::scaling;
  return true;
}

// Whether `field` is measured for reports of `shape`: a sweep's sizes and a scaling run's
// threads are what the points are matched by, not a difference.
bool measured_for(const FieldSpec& field, Shape shape) {
  if (!field.measured) return false;
  const std::string name = field.name;
  if (name == "size" || name == "threads") return shape == Shape::run;
  return true;
}

// What was measured at each point, compared point by point: the stores, a sweep's threads
// and a scaling run's size.
struct PointFieldSpec {
  const char* name;
  bool (*applies)(Shape shape);
  std::string (*value)(const Point& point);
};

const PointFieldSpec kPointFields[] = {
    {"threads", [](Shape shape) { return shape == Shape::sweep; },
     [](const Point& p) { return std::to_string(p.threads); }},
    {"size", [](Shape shape) { return shape == Shape::scaling; },
     [](const Point& p) { return report::format_bytes(p.size_bytes); }},
    {"stores", [](Shape) { return true; },
     [](const Point& p) { return std::string(report::stores_word(p.kernel_set.stores)); }},
};

std::vector<std::string> field_values(const FieldSpec& field, const std::vector<Report>& side) {
  std::vector<std::string> values;
  for (const Report& report : side) values.push_back(field.value(report));
  return distinct(values);
}

// One side's points of one key, with the file each came from.
using SidePoints = std::vector<const Point*>;

std::map<std::uint64_t, SidePoints> points_by_key(const std::vector<Report>& side) {
  std::map<std::uint64_t, SidePoints> points;
  for (const Report& report : side) {
    for (const Point& point : report.points) {
      points[point_key(report.shape, point)].push_back(&point);
    }
  }
  return points;
}

// The kernels of a side's points, in the order first met.
std::vector<engine::Kernel> kernels_of(const SidePoints& points) {
  std::vector<engine::Kernel> kernels;
  for (const Point* point : points) {
    for (const auto& samples : point->kernels) {
      if (std::find(kernels.begin(), kernels.end(), samples.kernel) == kernels.end()) {
        kernels.push_back(samples.kernel);
      }
    }
  }
  return kernels;
}

// The clean samples' rates of `kernel`, one run per point that measured it.
stats::Runs side_rates(const SidePoints& points, engine::Kernel kernel, SideFigures& figures) {
  stats::Runs runs;
  for (const Point* point : points) {
    for (const auto& samples : point->kernels) {
      if (samples.kernel != kernel) continue;
      std::vector<double> rates;
      for (const engine::Sample& sample : samples.samples) {
        if (sample.disturbed) {
          ++figures.disturbed;
          continue;
        }
        rates.push_back(sample.bytes / sample.seconds / 1e9);
      }
      figures.samples += rates.size();
      ++figures.runs;
      runs.push_back(std::move(rates));
    }
  }
  const std::vector<double> all = stats::pooled(runs);
  figures.median_gbps = all.empty() ? kNaN : stats::median(all);
  return runs;
}

// The row's statistics and verdict from both sides' runs; false, with no verdict, when a
// figure that a verdict rests on is not a finite number (rates out of range).
bool judge(Row& row, const stats::Runs& baseline, const stats::Runs& candidate,
           const Settings& settings, std::uint64_t seed) {
  row.ratio = row.candidate.median_gbps / row.baseline.median_gbps;
  if (row.baseline.samples < kFewestSamples || row.candidate.samples < kFewestSamples) {
    row.verdict = Verdict::too_few_samples;
    row.interval = {kNaN, kNaN};
    row.test.p = kNaN;
    return true;
  }
  row.test = stats::mann_whitney(candidate, baseline);
  stats::BootstrapOptions options = settings.bootstrap;
  options.seed = seed;
  row.baseline.resampled = stats::pooled(stats::thinned(baseline, options.most_values)).size();
  row.candidate.resampled = stats::pooled(stats::thinned(candidate, options.most_values)).size();
  row.interval = stats::median_ratio_interval(baseline, candidate, options);
  for (const double figure : {row.ratio, row.interval.low, row.interval.high, row.test.p}) {
    if (!std::isfinite(figure)) {
      row.verdict = Verdict::too_few_samples;
      return false;
    }
  }
  // Significance alone would call a shift of a fraction of a per cent on thousands of
  // samples; the whole interval must also lie beyond the threshold.
  const bool significant = row.test.p < settings.alpha;
  if (significant && row.interval.high < 1.0 - settings.threshold) {
    row.verdict = Verdict::slower;
  } else if (significant && row.interval.low > 1.0 + settings.threshold) {
    row.verdict = Verdict::faster;
  } else {
    row.verdict = Verdict::same;
  }
  return true;
}

}  // namespace

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::faster:
      return "faster";
    case Verdict::slower:
      return "slower";
    case Verdict::too_few_samples:
      return "too few samples";
    case Verdict::same:
      break;
  }
  return "same";
}

std::string point_label(const Comparison& comparison, const Row& row) {
  return point_name(comparison.shape,
                    comparison.shape == Shape::sweep ? row.size_bytes : row.threads);
}

bool compare(const std::vector<Report>& baseline, const std::vector<Report>& candidate,
             const Settings& settings, Comparison& comparison, std::string& error) {
  comparison = Comparison{};
  comparison.settings = settings;
  if (baseline.empty() || candidate.empty()) {
    error = "give at least one report a side";
    return false;
  }
  const Shape shape = baseline.front().shape;
  comparison.shape = shape;
  for (const std::vector<Report>* side : {&baseline, &candidate}) {
    for (const Report& report : *side) {
      if (report.shape != shape) {
        error = report::printable(report.path) + " is a " + shape_name(report.shape) + ", " +
                report::printable(baseline.front().path) + " a " + shape_name(shape) +
                ": both sides must be of one kind";
        return false;
      }
      (side == &baseline ? comparison.baseline_files : comparison.candidate_files)
          .push_back(report.path);
      (side == &baseline ? comparison.baseline_schemas : comparison.candidate_schemas)
          .push_back(report.schema);
    }
  }
  std::vector<std::string> refused;
  for (const FieldSpec& field : kFields) {
    if (!listed_for(field, shape)) continue;
    const bool measured = measured_for(field, shape);
    const std::vector<std::string> base = field_values(field, baseline);
    const std::vector<std::string> cand = field_values(field, candidate);
    // A side pools runs of one configuration only.
    for (const auto* side : {&baseline, &candidate}) {
      const std::vector<std::string>& values = side == &baseline ? base : cand;
      if (measured && values.size() > 1) {
        error = std::string("the ") + (side == &baseline ? "baseline" : "candidate") +
                "'s files differ in " + field.name + " (" + joined(values, "; ") +
                "): a side pools runs of one configuration";
        return false;
      }
    }
    if (base == cand) continue;
    comparison.differences.push_back(
        {field.name, joined(base, "; "), joined(cand, "; "), measured});
    if (measured)
      refused.push_back(std::string(field.name) + " " + joined(base, "; ") + " against " +
                        joined(cand, "; "));
  }

  const auto base_points = points_by_key(baseline);
  const auto cand_points = points_by_key(candidate);
  for (const auto& [key, points] : base_points) {
    if (!cand_points.contains(key)) {
      comparison.left_out.push_back(point_name(shape, key) + ": in the baseline only");
    }
  }
  for (const auto& [key, points] : cand_points) {
    if (!base_points.contains(key)) {
      comparison.left_out.push_back(point_name(shape, key) + ": in the candidate only");
    }
  }
  struct Pending {
    Row row;
    stats::Runs baseline, candidate;
    bool finite = true;
  };
  std::vector<Pending> pending;
  // Per point field, its differences: "1 against 4 at 512 KiB".
  std::vector<std::vector<std::string>> point_differs(std::size(kPointFields));
  for (const auto& [key, base] : base_points) {
    const auto found = cand_points.find(key);
    if (found == cand_points.end()) continue;
    const SidePoints& cand = found->second;
    const std::string where = shape == Shape::run ? "" : " at " + point_name(shape, key);
    for (std::size_t f = 0; f < std::size(kPointFields); ++f) {
      const PointFieldSpec& field = kPointFields[f];
      if (!field.applies(shape)) continue;
      std::vector<std::string> base_values, cand_values;
      for (const Point* p : base) base_values.push_back(field.value(*p));
      for (const Point* p : cand) cand_values.push_back(field.value(*p));
      base_values = distinct(base_values);
      cand_values = distinct(cand_values);
      if (base_values.size() > 1 || cand_values.size() > 1) {
        error = std::string("the ") + (base_values.size() > 1 ? "baseline" : "candidate") +
                "'s files differ in " + field.name + where + " (" +
                joined(base_values.size() > 1 ? base_values : cand_values, "; ") +
                "): a side pools runs of one configuration";
        return false;
      }
      if (base_values != cand_values) {
        comparison.differences.push_back(
            {field.name + where, base_values.front(), cand_values.front(), true});
        point_differs[f].push_back(base_values.front() + " against " + cand_values.front() + where);
      }
    }
    const std::vector<engine::Kernel> cand_kernels = kernels_of(cand);
    const std::vector<engine::Kernel> base_kernels = kernels_of(base);
    for (const engine::Kernel kernel : base_kernels) {
      if (std::find(cand_kernels.begin(), cand_kernels.end(), kernel) == cand_kernels.end()) {
        comparison.left_out.push_back(std::string(engine::kernel_name(kernel)) + where +
                                      ": in the baseline only");
        continue;
      }
      Pending item;
      item.row.size_bytes = base.front()->size_bytes;
      item.row.threads = base.front()->threads;
      item.row.kernel = kernel;
      item.baseline = side_rates(base, kernel, item.row.baseline);
      item.candidate = side_rates(cand, kernel, item.row.candidate);
      pending.push_back(std::move(item));
    }
    for (const engine::Kernel kernel : cand_kernels) {
      if (std::find(base_kernels.begin(), base_kernels.end(), kernel) == base_kernels.end()) {
        comparison.left_out.push_back(std::string(engine::kernel_name(kernel)) + where +
                                      ": in the candidate only");
      }
    }
  }
  for (std::size_t f = 0; f < std::size(kPointFields); ++f) {
    if (!point_differs[f].empty()) {
      refused.push_back(std::string(kPointFields[f].name) + " " + joined(point_differs[f], "; "));
    }
  }
  if (!refused.empty() && !settings.allow_different) {
    error = "the runs measured different things: " + joined(refused, ", ") +
            "; --allow-different compares them all the same";
    return false;
  }
  if (pending.empty()) {
    error = shape == Shape::run ? "no kernel measured on both sides"
                                : "no point and kernel measured on both sides";
    return false;
  }

  std::vector<std::size_t> sides;
  for (const Pending& item : pending) {
    if (item.row.baseline.samples < kFewestSamples || item.row.candidate.samples < kFewestSamples)
      continue;
    sides.insert(sides.end(), {item.row.baseline.samples, item.row.candidate.samples});
  }
  comparison.most_resampled = resample_bound(sides);
  Settings bounded = settings;
  bounded.bootstrap.most_values = comparison.most_resampled;

  // Each row has its own seed, so that its interval does not depend on the threads that
  // computed the others.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < pending.size(); i = next++) {
      pending[i].finite = judge(pending[i].row, pending[i].baseline, pending[i].candidate, bounded,
                                stats::stream_seed(settings.bootstrap.seed, i));
    }
  };
  const std::size_t helpers =
      std::min<std::size_t>(pending.size(), std::max(1u, std::thread::hardware_concurrency())) - 1;
  std::vector<std::thread> threads;
  try {
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: this one does the rest.
  }
  work();
  for (std::thread& thread : threads) thread.join();
  for (Pending& item : pending) {
    if (!item.finite) {
      const std::string where = point_label(comparison, item.row);
      comparison.rows.clear();
      error = std::string(engine::kernel_name(item.row.kernel)) +
              (where.empty() ? "" : " at " + where) +
              ": the ratio of the medians, its interval or the p-value is not a finite number; "
              "the rates are out of range, and nothing is compared";
      return false;
    }
    comparison.rows.push_back(std::move(item.row));
  }
  return true;
}

std::size_t resample_bound(const std::vector<std::size_t>& sides) {
  const auto total = [&sides](std::size_t bound) {
    std::size_t sum = 0;
    for (const std::size_t samples : sides) sum += std::min(samples, bound);
    return sum;
  };
  std::size_t low = kFewestResampled, high = kMostResampled;
  if (total(high) <= kMostResampledInAll) return high;
  while (low < high) {  // the largest bound that fits, or kFewestResampled
    const std::size_t middle = low + (high - low + 1) / 2;
    if (total(middle) <= kMostResampledInAll) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

std::vector<const Row*> failing_rows(const Comparison& comparison) {
  std::vector<const Row*> rows;
  for (const Row& row : comparison.rows) {
    const bool slower = row.verdict == Verdict::slower;
    const bool faster = row.verdict == Verdict::faster;
    switch (comparison.settings.fail_on) {
      case FailOn::slower:
        if (slower) rows.push_back(&row);
        break;
      case FailOn::faster:
        if (faster) rows.push_back(&row);
        break;
      case FailOn::any:
        if (slower || faster) rows.push_back(&row);
        break;
    }
  }
  return rows;
}

bool nothing_compared(const Comparison& comparison) {
  return std::all_of(comparison.rows.begin(), comparison.rows.end(),
                     [](const Row& row) { return row.verdict == Verdict::too_few_samples; });
}

bool comparison_fails(const Comparison& comparison) {
  return !failing_rows(comparison).empty() ||
         (comparison.settings.fail_on == FailOn::any && nothing_compared(comparison));
}

bool format_from_name(std::string_view name, Format& format) {
  const struct {
    const char* name;
    Format format;
  } formats[] = {{"table", Format::table},
                 {"json", Format::json},
                 {"csv", Format::csv},
                 {"markdown", Format::markdown}};
  for (const auto& f : formats) {
    if (name == f.name) {
      format = f.format;
      return true;
    }
  }
  return false;
}

}  // namespace memband::compare
