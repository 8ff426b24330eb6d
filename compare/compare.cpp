// Comparing two sides: the configurations they recorded checked against each other, their
// points and kernels paired, and each pair judged.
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
  if (report.shape == Shape::latency) {
    return report::format_bytes(first) + " to " + report::format_bytes(last) + " (a latency sweep)";
  }
  if (report.shape == Shape::loaded) return report::format_bytes(first) + " chased";
  if (report.shape == Shape::matrix) {
    return report::format_bytes(first) + " per array (a matrix), " +
           report::format_bytes(report.chase_bytes) + " chased";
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
    for (const Figures& figures : point.figures) names.push_back(figures.name);
    return joined(names, ",");
  });
}

// A chase's pattern and lines, what it measured; "" for a bandwidth report.
std::string chase_text(const Report& report) {
  if (!has_chase(report.shape)) return "";
  return report.chase.pattern + ", " + std::to_string(report.chase.line_bytes) + "-byte lines";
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
    {"chase", true, chase_text},
    {"load", true, [](const Report& r) { return r.load; }},
    {"seed", false,
     [](const Report& r) {
       return has_chase(r.shape) ? std::to_string(r.chase.seed) : std::string();
     }},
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
       const char* of =
           quantity_of(r.shape) == Quantity::latency ? " of the lines" : " of the arrays";
       return distinct_of_points(r, [of](const Point& p) {
         return p.huge_page_bytes ? report::format_bytes(*p.huge_page_bytes) + of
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
    // The command line last, with command_line_differences().
};

// Where one option's value stands in command lines of the same words otherwise: the word at
// `at`, after the option's name ("--output", "mon.json") or in it ("--output=mon.json").
struct OptionAt {
  std::size_t at = 0;
  std::string name;     // "--output"
  bool joined = false;  // "--output=mon.json"
};

// The value of `option` in `line`.
std::string option_value(const std::vector<std::string>& line, const OptionAt& option) {
  const std::string& word = line[option.at];
  return option.joined ? word.substr(option.name.size() + 1) : word;
}

// The options whose values alone tell `lines` apart, all of the same words otherwise; false
// when they differ in anything else (a word that is no option's value, a number of words).
bool differing_options(const std::vector<const std::vector<std::string>*>& lines,
                       std::vector<OptionAt>& options) {
  const std::vector<std::string>& first = *lines.front();
  for (const auto* line : lines) {
    if (line->size() != first.size()) return false;
  }
  for (std::size_t at = 0; at < first.size(); ++at) {
    bool same = true;
    for (const auto* line : lines) same = same && (*line)[at] == first[at];
    if (same) continue;
    OptionAt option{at, "", false};
    if (at > 0 && first[at - 1].rfind("-", 0) == 0) option.name = first[at - 1];
    if (const std::size_t equals = first[at].find('=');
        first[at].rfind("--", 0) == 0 && equals != std::string::npos) {
      option = {at, first[at].substr(0, equals), true};
    }
    if (option.name.empty()) return false;
    for (const auto* line : lines) {
      const std::string& word = (*line)[at];
      const bool named =
          option.joined ? word.rfind(option.name + "=", 0) == 0 : (*line)[at - 1] == option.name;
      if (!named) return false;
    }
    options.push_back(option);
  }
  return true;
}

// The command lines' difference: where they differ only in the values of some options (the
// --output of each run, say), one line, the baseline's first with "..." for those values,
// and one row per option that differs between the sides; else every distinct line.
std::vector<Difference> command_line_differences(const std::vector<Report>& baseline,
                                                 const std::vector<Report>& candidate) {
  std::vector<const std::vector<std::string>*> lines;
  for (const auto* side : {&baseline, &candidate}) {
    for (const Report& report : *side) lines.push_back(&report.context.command_line);
  }
  const auto line_of = [](const Report& r) {
    return or_not_recorded(joined(r.context.command_line, " "));
  };
  std::vector<std::string> base, cand;
  for (const Report& report : baseline) base.push_back(line_of(report));
  for (const Report& report : candidate) cand.push_back(line_of(report));
  base = distinct(base);
  cand = distinct(cand);
  if (lines.empty() || (base == cand && base.size() == 1)) return {};
  std::vector<OptionAt> options;
  if (lines.front()->empty() || !differing_options(lines, options)) {
    return {{"command line", joined(base, "; "), joined(cand, "; "), false}};
  }
  std::vector<std::string> shared = *lines.front();
  for (const OptionAt& option : options) {
    shared[option.at] = option.joined ? option.name + "=..." : "...";
  }
  std::vector<Difference> differences = {
      {"command line", joined(shared, " "), "as the baseline's, but for the options below", false}};
  for (const OptionAt& option : options) {
    std::vector<std::string> base_values, cand_values;
    for (const Report& report : baseline) {
      base_values.push_back(option_value(report.context.command_line, option));
    }
    for (const Report& report : candidate) {
      cand_values.push_back(option_value(report.context.command_line, option));
    }
    differences.push_back({"command line " + option.name, joined(distinct(base_values), "; "),
                           joined(distinct(cand_values), "; "), false});
  }
  return differences;
}

// Whether `field` is compared as a whole for reports of `shape`: a sweep's threads and a
// scaling run's size are compared point by point (kPointFields); a chase's fields only
// for a chase.
bool listed_for(const FieldSpec& field, Shape shape) {
  const std::string name = field.name;
  if (name == "threads") return shape != Shape::sweep && shape != Shape::matrix;
  if (name == "size") return shape != Shape::scaling;
  if (name == "chase" || name == "seed") return has_chase(shape);
  if (name == "load") return shape == Shape::loaded;
  return true;
}

// Whether `field` is measured for reports of `shape`: a sweep's or latency sweep's sizes
// and a scaling run's threads are what the points are matched by, not a difference.
bool measured_for(const FieldSpec& field, Shape shape) {
  if (!field.measured) return false;
  const std::string name = field.name;
  if (name == "size" || name == "threads") {
    return shape == Shape::run || shape == Shape::loaded || shape == Shape::matrix;
  }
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
    {"threads", [](Shape shape) { return shape == Shape::sweep || shape == Shape::matrix; },
     [](const Point& p) { return std::to_string(p.threads); }},
    {"size", [](Shape shape) { return shape == Shape::scaling; },
     [](const Point& p) { return report::format_bytes(p.size_bytes); }},
    {"stores", [](Shape shape) { return shape != Shape::latency; },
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

// What one row compares: its name, kernel and quantity.
struct Named {
  std::string name;
  engine::Kernel kernel;
  Quantity quantity = Quantity::bandwidth;
};

// What the rows of a side's points compare, by name, in the order first met.
std::vector<Named> names_of(const SidePoints& points) {
  std::vector<Named> names;
  for (const Point* point : points) {
    for (const Figures& figures : point->figures) {
      const auto same = [&figures](const Named& known) { return known.name == figures.name; };
      if (std::none_of(names.begin(), names.end(), same)) {
        names.push_back({figures.name, figures.samples.kernel, figures.quantity});
      }
    }
  }
  return names;
}

bool named_in(const std::vector<Named>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&name](const Named& known) { return known.name == name; });
}

// A clean sample's figure: GB/s for bandwidth, ns per load for latency.
double figure_of(Quantity quantity, const engine::Sample& sample) {
  return quantity == Quantity::bandwidth ? sample.bytes / sample.seconds / 1e9
                                         : sample.seconds / sample.bytes * 1e9;
}

// The clean samples' figures of `name`, one run per point that measured it, or per trial of
// a point of several; each run's median where it has clean samples.
stats::Runs side_figures(const SidePoints& points, Quantity quantity, const std::string& name,
                         SideFigures& figures) {
  stats::Runs runs;
  for (const Point* point : points) {
    for (const Figures& measured : point->figures) {
      if (measured.name != name) continue;
      for (const engine::KernelSamples& trial : engine::split_trials(measured.samples)) {
        std::vector<double> values;
        for (const engine::Sample& sample : trial.samples) {
          if (sample.disturbed) {
            ++figures.disturbed;
            continue;
          }
          values.push_back(figure_of(quantity, sample));
        }
        figures.samples += values.size();
        ++figures.runs;
        if (!values.empty()) figures.run_medians.push_back(stats::median(values));
        runs.push_back(std::move(values));
      }
      figures.unreliable = figures.unreliable || measured.samples.unreliable;
    }
  }
  const std::vector<double> all = stats::pooled(runs);
  figures.median = all.empty() ? kNaN : stats::median(all);
  figures.level = figures.median;
  return runs;
}

// The rule a row of these sides takes.
Rule rule_of(const SideFigures& baseline, const SideFigures& candidate) {
  if (baseline.samples < kFewestSamples || candidate.samples < kFewestSamples) {
    return Rule::too_few_samples;
  }
  const std::size_t base = baseline.run_medians.size(), cand = candidate.run_medians.size();
  if (base >= kFewestRuns && cand >= kFewestRuns) return Rule::runs;
  // A spread needs a side of two runs at least: n1 + n2 - 2 degrees of freedom.
  if (base + cand >= 3) return Rule::spread;
  return Rule::one_run;
}

// The geometric mean of `values`, positive ones.
double geometric_mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double v : values) sum += std::log(v);
  return std::exp(sum / static_cast<double>(values.size()));
}

// The run rules' figures of a row: the runs' medians compared by their logarithms' t-test,
// the p-value that the ratio lies beyond the threshold, and the U test of the medians.
void judge_by_runs(Row& row, const Settings& settings) {
  const stats::LevelMethod method =
      row.rule == Rule::runs ? stats::LevelMethod::welch : stats::LevelMethod::pooled;
  row.levels = stats::level_test(row.baseline.run_medians, row.candidate.run_medians, method,
                                 settings.bootstrap.confidence);
  row.baseline.level = geometric_mean(row.baseline.run_medians);
  row.candidate.level = geometric_mean(row.candidate.run_medians);
  row.ratio = std::exp(row.levels.log_ratio);
  row.interval = row.levels.interval;
  // Each side of the 95 % interval holds 2.5 %: the interval lies wholly beyond a bound
  // exactly when twice the one-sided p-value there is below 0.05.
  const double below = stats::p_below(row.levels, 1.0 - settings.threshold);
  const double above = stats::p_above(row.levels, 1.0 + settings.threshold);
  row.p_value = std::min(1.0, 2.0 * std::min(below, above));
  stats::Runs base, cand;
  for (const double m : row.baseline.run_medians) base.push_back({m});
  for (const double m : row.candidate.run_medians) cand.push_back({m});
  row.test = stats::mann_whitney(cand, base);
}

// The verdict of a row judged by runs whose corrected p-value is `p_holm`.
Verdict run_verdict(const Row& row, const Settings& settings) {
  if (!(row.p_holm < settings.alpha)) return Verdict::same;
  // On the side the ratio lies: below 1 is a lower figure, slower for bandwidth.
  const bool lower = row.levels.log_ratio < 0.0;
  const bool bandwidth = row.quantity == Quantity::bandwidth;
  return lower == bandwidth ? Verdict::slower : Verdict::faster;
}

// The row's statistics and, but for the rules runs and spread (whose verdicts wait for the
// correction over every row), its verdict; false, with no verdict, when a figure that a
// verdict rests on is not a finite number (rates out of range).
bool judge(Row& row, const stats::Runs& baseline, const stats::Runs& candidate,
           const Settings& settings, std::uint64_t seed) {
  row.ratio = row.candidate.median / row.baseline.median;
  row.p_holm = kNaN;
  row.rule = rule_of(row.baseline, row.candidate);
  if (row.rule == Rule::too_few_samples) {
    row.verdict = Verdict::too_few_samples;
    row.interval = {kNaN, kNaN};
    row.test.p = kNaN;
    row.p_value = kNaN;
    return true;
  }
  if (row.rule == Rule::runs || row.rule == Rule::spread) {
    judge_by_runs(row, settings);
  } else {
    // One run a side: what its samples say, for what it is worth; no verdict.
    row.test = stats::mann_whitney(candidate, baseline);
    row.p_value = row.test.p;
    stats::BootstrapOptions options = settings.bootstrap;
    options.seed = seed;
    row.baseline.resampled = stats::pooled(stats::thinned(baseline, options.most_values)).size();
    row.candidate.resampled = stats::pooled(stats::thinned(candidate, options.most_values)).size();
    row.interval = stats::median_ratio_interval(baseline, candidate, options);
    row.verdict = Verdict::inconclusive;
  }
  for (const double figure : {row.ratio, row.interval.low, row.interval.high, row.p_value}) {
    if (!std::isfinite(figure)) {
      row.verdict = Verdict::too_few_samples;
      return false;
    }
  }
  return true;
}

// A row waiting to be judged, with both sides' figures.
struct Pending {
  Row row;
  stats::Runs baseline, candidate;
  bool finite = true;
};

// Both sides of one kind, their files and schemas recorded in `comparison`; false, with
// `error`, otherwise.
bool check_sides(const std::vector<Report>& baseline, const std::vector<Report>& candidate,
                 Comparison& comparison, std::string& error) {
  if (baseline.empty() || candidate.empty()) {
    error = "give at least one report a side";
    return false;
  }
  const Shape shape = baseline.front().shape;
  comparison.shape = shape;
  comparison.quantity = quantity_of(shape);
  for (const std::vector<Report>* side : {&baseline, &candidate}) {
    for (const Report& report : *side) {
      if (report.shape != shape) {
        error = report::printable(report.path) + " is a " + shape_text(report.shape) + ", " +
                report::printable(baseline.front().path) + " a " + shape_text(shape) +
                ": both sides must be of one kind";
        return false;
      }
      (side == &baseline ? comparison.baseline_files : comparison.candidate_files)
          .push_back(report.path);
      (side == &baseline ? comparison.baseline_schemas : comparison.candidate_schemas)
          .push_back(report.schema);
    }
  }
  return true;
}

// The configurations both sides recorded, checked against each other: every field that
// differs listed in `comparison`, what was measured differently added to `refused`; false,
// with `error`, when a side's files differ in what was measured.
bool check_configurations(const std::vector<Report>& baseline, const std::vector<Report>& candidate,
                          Comparison& comparison, std::vector<std::string>& refused,
                          std::string& error) {
  const Shape shape = comparison.shape;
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
  for (Difference& difference : command_line_differences(baseline, candidate)) {
    comparison.differences.push_back(std::move(difference));
  }
  return true;
}

// What was measured at one pair of points, checked against each other (kPointFields), the
// differences listed in `comparison` and, per field, added to `differs`; false, with
// `error`, when a side's files differ at that point.
bool check_point_fields(const SidePoints& base, const SidePoints& cand, const std::string& where,
                        Comparison& comparison, std::vector<std::vector<std::string>>& differs,
                        std::string& error) {
  for (std::size_t f = 0; f < std::size(kPointFields); ++f) {
    const PointFieldSpec& field = kPointFields[f];
    if (!field.applies(comparison.shape)) continue;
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
      differs[f].push_back(base_values.front() + " against " + cand_values.front() + where);
    }
  }
  return true;
}

// The points and kernels both sides measured, paired into rows waiting to be judged; what
// one side alone has listed as left out, and what was measured differently at a point
// added to `refused`. False, with `error`, when a side's files differ at a point.
bool pair_points(const std::vector<Report>& baseline, const std::vector<Report>& candidate,
                 Comparison& comparison, std::vector<Pending>& pending,
                 std::vector<std::string>& refused, std::string& error) {
  const Shape shape = comparison.shape;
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
  // Per point field, its differences: "1 against 4 at 512 KiB".
  std::vector<std::vector<std::string>> point_differs(std::size(kPointFields));
  for (const auto& [key, base] : base_points) {
    const auto found = cand_points.find(key);
    if (found == cand_points.end()) continue;
    const SidePoints& cand = found->second;
    const std::string where = shape == Shape::run ? "" : " at " + point_name(shape, key);
    if (!check_point_fields(base, cand, where, comparison, point_differs, error)) return false;
    const auto cand_names = names_of(cand);
    const auto base_names = names_of(base);
    for (const Named& named : base_names) {
      const std::string& name = named.name;
      if (!named_in(cand_names, name)) {
        comparison.left_out.push_back(name + where + ": in the baseline only");
        continue;
      }
      Pending item;
      item.row.size_bytes = base.front()->size_bytes;
      item.row.threads = base.front()->threads;
      item.row.delay = base.front()->delay;
      item.row.cpu_node = base.front()->cpu_node;
      item.row.memory_node = base.front()->memory_node;
      item.row.kernel = named.kernel;
      item.row.name = name;
      item.row.quantity = shape == Shape::matrix ? named.quantity : comparison.quantity;
      item.baseline = side_figures(base, item.row.quantity, name, item.row.baseline);
      item.candidate = side_figures(cand, item.row.quantity, name, item.row.candidate);
      pending.push_back(std::move(item));
    }
    for (const Named& named : cand_names) {
      if (!named_in(base_names, named.name)) {
        comparison.left_out.push_back(named.name + where + ": in the candidate only");
      }
    }
  }
  for (std::size_t f = 0; f < std::size(kPointFields); ++f) {
    if (!point_differs[f].empty()) {
      refused.push_back(std::string(kPointFields[f].name) + " " + joined(point_differs[f], "; "));
    }
  }
  return true;
}

// The verdicts of the rows judged by runs: their p-values corrected together (Holm), since
// of many rows some would lie beyond the threshold by chance alone.
void correct(Comparison& comparison) {
  std::vector<double> p;
  std::vector<Row*> family;
  for (Row& row : comparison.rows) {
    if (row.rule != Rule::runs && row.rule != Rule::spread) continue;
    p.push_back(row.p_value);
    family.push_back(&row);
  }
  const std::vector<double> corrected = stats::holm(p);
  for (std::size_t i = 0; i < family.size(); ++i) {
    family[i]->p_holm = corrected[i];
    family[i]->verdict = run_verdict(*family[i], comparison.settings);
  }
}

// Every pending row judged, each with its own seed so that its interval does not depend on
// the threads that computed the others, and put into `comparison`; false, with `error`, when
// a row's figures are not finite numbers.
bool judge_rows(std::vector<Pending>& pending, const Settings& settings, Comparison& comparison,
                std::string& error) {
  // Only rows of one run a side are resampled.
  std::vector<std::size_t> sides;
  for (const Pending& item : pending) {
    if (rule_of(item.row.baseline, item.row.candidate) != Rule::one_run) continue;
    sides.insert(sides.end(), {item.row.baseline.samples, item.row.candidate.samples});
  }
  comparison.most_resampled = resample_bound(sides);
  Settings bounded = settings;
  bounded.bootstrap.most_values = comparison.most_resampled;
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
      error = item.row.name + (where.empty() ? "" : " at " + where) +
              ": the ratio of the medians, its interval or the p-value is not a finite number; "
              "the rates are out of range, and nothing is compared";
      return false;
    }
    comparison.rows.push_back(std::move(item.row));
  }
  correct(comparison);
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
    case Verdict::inconclusive:
      return "inconclusive (one run a side)";
    case Verdict::same:
      break;
  }
  return "same";
}

const char* rule_name(Rule rule) {
  switch (rule) {
    case Rule::runs:
      return "runs";
    case Rule::spread:
      return "run spread";
    case Rule::too_few_samples:
      return "too few samples";
    case Rule::one_run:
      break;
  }
  return "one run a side";
}

std::string point_label(const Comparison& comparison, const Row& row) {
  // The row's point by the same key that paired it.
  Point at;
  at.size_bytes = row.size_bytes;
  at.threads = row.threads;
  at.delay = row.delay;
  at.cpu_node = row.cpu_node;
  at.memory_node = row.memory_node;
  return point_name(comparison.shape, point_key(comparison.shape, at));
}

namespace {

// "16 KiB to 256 MiB per array, stores cached then nt, 1 thread": a report's sizes, stores
// and threads in a few words.
std::string measured_text(const Report& report) {
  const std::uint64_t first = report.points.front().size_bytes;
  const std::uint64_t last = report.points.back().size_bytes;
  const std::string sizes =
      report::format_bytes(first) + (first == last ? "" : " to " + report::format_bytes(last));
  std::string text = sizes + (report.shape == Shape::latency  ? " working set"
                              : report.shape == Shape::loaded ? " chase"
                                                              : " per array");
  if (report.shape == Shape::latency) {
    text += ", loads only";
  } else {
    std::vector<std::string> stores;
    for (const Point& point : report.points) {
      stores.push_back(report::stores_word(point.kernel_set.stores));
    }
    text += ", stores " + joined(distinct(stores), " then ");
  }
  const std::size_t threads = report.points.back().threads;
  return text + ", " + (report.shape == Shape::scaling ? "1 to " : "") + std::to_string(threads) +
         (threads == 1 ? " thread" : " threads");
}

}  // namespace

bool compare(const std::vector<Report>& baseline, const std::vector<Report>& candidate,
             const Settings& settings, Comparison& comparison, std::string& error) {
  comparison = Comparison{};
  comparison.settings = settings;
  std::vector<std::string> refused;
  std::vector<Pending> pending;
  if (!check_sides(baseline, candidate, comparison, error) ||
      !check_configurations(baseline, candidate, comparison, refused, error) ||
      !pair_points(baseline, candidate, comparison, pending, refused, error)) {
    return false;
  }
  if (!refused.empty() && !settings.allow_different) {
    error = "the runs measured different things: " + joined(refused, ", ") +
            "; --allow-different compares them all the same";
    return false;
  }
  if (pending.empty()) {
    error =
        std::string(comparison.shape == Shape::run ? "no kernel measured on both sides"
                                                   : "no point and kernel measured on both sides") +
        ", so nothing was compared; give reports that measured a kernel (--kernels) at a " +
        "point in common";
    return false;
  }
  comparison.measured = measured_text(baseline.front());
  return judge_rows(pending, settings, comparison, error);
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

Summary summary_of(const Comparison& comparison) {
  Summary summary;
  for (const Row& row : comparison.rows) {
    ++summary.rows;
    switch (row.verdict) {
      case Verdict::faster:
        ++summary.faster;
        break;
      case Verdict::slower:
        ++summary.slower;
        break;
      case Verdict::same:
        ++summary.same;
        break;
      case Verdict::too_few_samples:
        ++summary.too_few_samples;
        break;
      case Verdict::inconclusive:
        ++summary.inconclusive;
        break;
    }
  }
  return summary;
}

std::string summary_line(const Comparison& comparison) {
  const Summary s = summary_of(comparison);
  std::string rows = std::to_string(s.rows);
  switch (comparison.shape) {
    case Shape::run:
      rows += s.rows == 1 ? " kernel" : " kernels";
      break;
    case Shape::latency:
      rows += " rows (sizes x chain counts)";
      break;
    case Shape::loaded:
      rows += s.rows == 1 ? " delay" : " delays";
      break;
    case Shape::sweep:
    case Shape::scaling:
      rows += " rows (points x kernels)";
      break;
    case Shape::matrix:
      rows += " rows (cells x figures)";
      break;
  }
  std::string counts;
  const std::pair<std::size_t, const char*> parts[] = {
      {s.same, "same"},
      {s.slower, "slower"},
      {s.faster, "faster"},
      {s.inconclusive, "inconclusive (one run a side)"},
      {s.too_few_samples, "too few samples"}};
  for (const auto& [count, name] : parts) {
    if (count == 0) continue;
    counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + name;
  }
  std::size_t corrected = 0;
  for (const Row& row : comparison.rows) {
    corrected += row.rule == Rule::runs || row.rule == Rule::spread ? 1 : 0;
  }
  const std::string after =
      corrected == 0   ? "; nothing judged"
      : corrected == 1 ? std::string(" (one row judged: nothing to correct)")
                       : " (after Holm's correction over " + std::to_string(corrected) + " judged)";
  return rows + ": " + counts + after;
}

bool nothing_judged(const Comparison& comparison) { return summary_of(comparison).judged() == 0; }

std::string nothing_judged_line(const Comparison& comparison) {
  const Summary s = summary_of(comparison);
  if (s.judged() > 0) return "";
  std::string why;
  if (s.inconclusive > 0) {
    why = "one run a side cannot tell a change from the machine's own movement between runs";
  }
  if (s.too_few_samples > 0) {
    why += std::string(why.empty() ? "" : ", and ") + "a side has fewer than " +
           std::to_string(kFewestSamples) + " clean samples" +
           (s.inconclusive > 0 ? " elsewhere" : "");
  }
  std::string remedy;
  if (s.inconclusive > 0) {
    remedy =
        "give each side 3 runs or more (memband --runs 3, several reports a side, or "
        "memband ab)";
  }
  if (s.too_few_samples > 0) {
    remedy += std::string(remedy.empty() ? "" : "; ") +
              "measure longer (--min-time) or when the machine is quieter";
  }
  return "nothing was judged: " + why + "; " + remedy;
}

bool comparison_fails(const Comparison& comparison) { return !failing_rows(comparison).empty(); }

bool unjudged_fails(const Comparison& comparison) {
  return !comparison.settings.allow_unjudged && nothing_judged(comparison);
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
