// memband compare: two sides of reports, a baseline and a candidate, each one or more files
// of one configuration, matched kernel by kernel and point by point (a sweep's sizes, a
// scaling run's thread counts, a latency sweep's sizes with each chain count, a loaded
// run's delays); what their recorded configuration and context differ in; and each row's
// verdict (bandwidth: higher is faster; latency: lower is), written as a table, JSON, CSV or
// markdown, and drawn for a series.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "plot/plot.hpp"
#include "report/job.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "stats/stats.hpp"

namespace memband::compare {

// What a report measured across: nothing (a run, or a job of ranks), sizes or threads; a
// latency sweep's sizes, a loaded run's delays.
enum class Shape { run, sweep, scaling, latency, loaded, matrix };

// "run", "sweep", "scaling", "latency", "loaded", "matrix", as the comparison's JSON names
// them.
const char* shape_name(Shape shape);

// "run", "sweep", "scaling", "latency sweep", "loaded run", "matrix": a report's kind in a
// sentence.
const char* shape_text(Shape shape);

// What a report's samples measure: bandwidth (GB/s, higher is faster) for a run or series,
// latency (ns per load, lower is faster) for a latency sweep or loaded run; a matrix has
// both, each row its own (Figures::quantity), and counts as bandwidth here.
enum class Quantity { bandwidth, latency };
Quantity quantity_of(Shape shape);

// Whether reports of `shape` record a chase (its pattern, lines and seed).
bool has_chase(Shape shape);

// What one row compares at a point, and its samples: a kernel's (a run or series: named
// after the kernel), a chain count's ("4 chains"), or the chase's under a load (a loaded
// run: named after the load kernel).
struct Figures {
  std::string name;
  engine::KernelSamples samples;
  Quantity quantity = Quantity::bandwidth;  // of a matrix's latency: Quantity::latency
};

// One point: a run, or one size or thread count of a series, one size of a latency sweep,
// one delay of a loaded run.
struct Point {
  std::uint64_t size_bytes = 0;  // per array; a chase's working set
  std::size_t threads = 0;
  std::uint64_t delay = 0;   // a loaded run's
  unsigned cpu_node = 0;     // a matrix cell's
  unsigned memory_node = 0;  // a matrix cell's
  report::KernelSet kernel_set;
  std::optional<std::uint64_t> huge_page_bytes;
  std::string clock_name;  // "steady_clock"
  double clock_resolution_s = 0.0;
  bool validated = false;  // validation ran (a run whose validation failed is not read)
  std::vector<Figures> figures;
};

// One report file, read: what it recorded and its points.
struct Report {
  std::string path;
  std::string schema;  // "memband/2"
  Shape shape = Shape::run;
  std::size_t ranks = 0;  // of a job (memband_mpi); 0 for memband's own reports
  std::string version;    // of the program
  report::RunContext context;
  report::Machine machine;
  report::Placement placement;
  report::ChaseSetup chase;       // a latency sweep's, loaded run's or matrix's
  std::uint64_t chase_bytes = 0;  // a matrix's chase
  std::string load;               // a loaded run's load: "read over 1 GiB per array"
  // As recorded; max_time_s 0: the default bound (a version-1 report gives none).
  engine::Sampling sampling{0.0, 0, 0.0, 0.0, engine::Timing::step};
  std::vector<Point> points;  // a run has one
};

// The key that matches points: the size for a sweep or latency sweep, the threads for
// scaling, the delay for a loaded run, the CPU and memory nodes of a matrix's cell, 0 for a
// run.
std::uint64_t point_key(Shape shape, const Point& point);

// A point as the messages and tables name it, by its key: "64 MiB" (a sweep's or latency
// sweep's size), "4 threads" (a scaling run's thread count), "delay 512", "CPU 0, memory 1"
// (a matrix's cell), "" for a run.
std::string point_name(Shape shape, std::uint64_t key);

// The schemas read: "memband/1", "memband/2", "memband-series/1", ...
std::string schemas_read();

// Reads the report of `text`, from the file `path`; false, with `error` in one line
// starting with the path, when it is not one (not JSON, another schema, a field missing
// or wrong, a time that is not a positive number of seconds, bytes that are not a whole
// positive number, a rate that is not a finite positive number, no kernel or no point).
bool parse_report(const std::string& path, std::string_view text, Report& report,
                  std::string& error);

// Whether the files of both sides are separate files: false, with `error` in one line
// naming them, when a file is given twice (by its name, a link or another path), on one
// side or on both, since its samples would be counted as another run's.
bool distinct_files(const std::vector<std::string>& baseline,
                    const std::vector<std::string>& candidate, std::string& error);

// How long a pipe (a FIFO, or a shell's process substitution) may stay silent, before its
// writer comes or between two pieces of the report, and how long its whole read may take.
struct PipeBounds {
  std::chrono::milliseconds silent = std::chrono::seconds(60);
  std::chrono::milliseconds whole = std::chrono::minutes(10);
};

// Reads the file `path`: a regular file, or a pipe read as its writer writes, within
// `bounds`; a FIFO is waited for until a writer has written and closed it.
bool read_report(const std::string& path, Report& report, std::string& error,
                 const PipeBounds& bounds = {});

// One field of the recorded configuration or context whose values differ between the
// sides; a side whose files differ among themselves gives them all, separated by "; ".
struct Difference {
  std::string field;  // "threads", "processor", "host", ...
  std::string baseline;
  std::string candidate;
  bool measured = false;  // what was measured (threads, size, stores): refused unless allowed
};

enum class Verdict { faster, slower, same, too_few_samples, inconclusive };

// "faster", "slower", "same", "too few samples", "inconclusive (one run a side)".
const char* verdict_name(Verdict verdict);

// The rule that judged a row: how much of the run-to-run variation the sides show.
enum class Rule {
  // At least kFewestRuns runs a side: Welch's t-test on the logarithms of the runs' medians.
  runs,
  // Fewer, but one side of several runs shows how far runs move: Student's t-test on the
  // logarithms of the runs' medians with one spread for both sides; the threshold is so
  // widened by that spread.
  spread,
  // One run a side: nothing shows how far runs move, and the verdict is inconclusive; the
  // samples' figures (a bootstrap interval, the U test) are given for what they are worth.
  one_run,
  // A side has fewer than kFewestSamples clean samples.
  too_few_samples,
};

// "runs", "run spread", "one run a side", "too few samples", as the JSON names them.
const char* rule_name(Rule rule);

// A side needs this many runs (files, or trials of a report of several) for the rule `runs`.
inline constexpr std::size_t kFewestRuns = 3;

// Which verdicts make memband compare fail (exit 1).
enum class FailOn { slower, faster, any };

// A side needs this many clean samples of a kernel for a verdict.
inline constexpr std::size_t kFewestSamples = 5;

// The bootstrap's work is bounded: a side of a row is resampled from at most kMostResampled
// of its clean samples, and all rows and sides together from at most kMostResampledInAll,
// every side's bound lowered alike (to no fewer than kFewestResampled) until they fit. A
// side beyond its bound is resampled thinned, every k-th sample of each run kept
// (stats::thinned()): its interval is a little wider than all its samples would give,
// never narrower. At 2000 replicates, kMostResampledInAll is about 10 s of one processor.
inline constexpr std::size_t kMostResampled = 10000;
inline constexpr std::size_t kMostResampledInAll = 400000;
inline constexpr std::size_t kFewestResampled = 1000;

// The most samples a side of a row is resampled from, for sides of these many clean
// samples: kMostResampled, lowered alike for every side until all of them fit in
// kMostResampledInAll, but not below kFewestResampled.
std::size_t resample_bound(const std::vector<std::size_t>& sides);

struct Settings {
  double threshold = 0.05;  // a ratio within 1 ± threshold is the same
  // Of the verdicts: each row's test, and, after Holm's correction, all rows together.
  double alpha = 0.05;
  FailOn fail_on = FailOn::slower;
  bool allow_different = false;  // compare runs that measured different things
  bool allow_unjudged = false;   // nothing judged does not fail
  stats::BootstrapOptions bootstrap;
};

// One side's figures of one kernel at one point.
struct SideFigures {
  std::size_t samples = 0;    // clean samples used, over every file of the side
  std::size_t disturbed = 0;  // samples left out as disturbed
  // Runs that measured it: files, each trial of a report of several (--runs) one of them.
  std::size_t runs = 0;
  // Of the clean samples' GB/s (bandwidth) or ns per load (latency); NaN without samples.
  double median = 0.0;
  std::vector<double> run_medians;  // each run's, of the runs with clean samples
  // What the ratio is of: the geometric mean of the runs' medians (rules runs and spread),
  // else `median`.
  double level = 0.0;
  std::size_t resampled = 0;  // the samples the bootstrap resampled: `samples`, or fewer
};

// One kernel (or chain count, or load) at one point, compared.
struct Row {
  std::uint64_t size_bytes = 0;  // the point's
  std::size_t threads = 0;
  std::uint64_t delay = 0;
  unsigned cpu_node = 0, memory_node = 0;   // a matrix cell's
  Quantity quantity = Quantity::bandwidth;  // what its medians are: GB/s or ns per load
  engine::Kernel kernel;                    // a run's or series' kernel
  std::string name;  // what the row compares: the kernel's name, "4 chains", the load's
  SideFigures baseline, candidate;
  Rule rule = Rule::one_run;
  // candidate / baseline of the sides' levels (of GB/s or of ns); NaN without samples.
  double ratio = 0.0;
  stats::Interval interval;  // of the rule; NaN bounds for too few samples
  // The Mann-Whitney test: of the runs' medians (rules runs and spread), else of the samples;
  // p NaN for too few samples.
  stats::UTest test;
  stats::LevelTest levels;  // the t-test of the rules runs and spread
  // The rules runs and spread: the two-sided p-value of the test that the ratio lies beyond
  // the threshold (on the side it lies), and that p after Holm's correction over every row
  // so judged. One run a side: the U test's p, and no correction (NaN).
  double p_value = 0.0;
  double p_holm = 0.0;
  Verdict verdict = Verdict::same;
};

// How many rows had each verdict.
struct Summary {
  std::size_t rows = 0, faster = 0, slower = 0, same = 0, too_few_samples = 0, inconclusive = 0;
  std::size_t judged() const { return faster + slower + same; }
};

// Everything memband compare found.
struct Comparison {
  Shape shape = Shape::run;
  Quantity quantity = Quantity::bandwidth;
  std::vector<std::string> baseline_files, candidate_files;
  std::vector<std::string> baseline_schemas, candidate_schemas;
  std::vector<Difference> differences;
  std::vector<Row> rows;              // by point, then in the baseline's kernel order
  std::vector<std::string> left_out;  // "write: in the baseline only", "96 MiB: ..."
  Settings settings;
  std::size_t most_resampled = 0;  // of a side of a row, as kMostResampled says
};

// Compares `baseline` with `candidate`: false, with `error` in one line, when they cannot
// be compared: of different shapes, a side's files of different configurations, what was
// measured different (unless settings.allow_different), or nothing in common.
bool compare(const std::vector<Report>& baseline, const std::vector<Report>& candidate,
             const Settings& settings, Comparison& comparison, std::string& error);

// The rows whose verdict fails under settings.fail_on.
std::vector<const Row*> failing_rows(const Comparison& comparison);

// The verdicts counted.
Summary summary_of(const Comparison& comparison);

// "58 rows (points x kernels): 56 same, 2 slower, after Holm's correction over 58": the
// summary line of a comparison.
std::string summary_line(const Comparison& comparison);

// Whether no row could be judged: each has too few samples or is inconclusive.
bool nothing_judged(const Comparison& comparison);

// Why nothing was judged and what to do, in one line; "" when something was.
std::string nothing_judged_line(const Comparison& comparison);

// Whether the comparison fails with a verdict (exit 1): a row fails under fail_on.
bool comparison_fails(const Comparison& comparison);

// Whether nothing judged fails it (exit 3): nothing was judged, and that is not allowed.
bool unjudged_fails(const Comparison& comparison);

// "64 MiB" for a sweep's or latency sweep's point, "4 threads" for scaling, "delay 512" for
// a loaded run, "" for a run.
std::string point_label(const Comparison& comparison, const Row& row);

// The formats of a comparison.
enum class Format { table, json, csv, markdown };

// "table", "json", "csv", "markdown": false for any other name.
bool format_from_name(std::string_view name, Format& format);

// The version of the comparison's JSON layout ("memband-compare/2"): version 2 judges by
// runs, and its ratio, interval and p-value are of the row's rule.
inline constexpr int kCompareSchemaVersion = 2;

// The whole comparison as JSON, in the layout that docs/compare.md describes.
report::Json to_json(const Comparison& comparison, const std::string& version);

// The comparison in `format`; `version` is the program's.
std::string write_comparison(const Comparison& comparison, Format format,
                             const std::string& version);

// The plot of a series' comparison: per point the size (or threads) and, per kernel, the
// ratio and its interval.
std::string plot_data(const Comparison& comparison);

// The gnuplot script that draws plot_data() from files.data into files.image: the ratio of
// each kernel with its interval as a band, a line at 1 and the threshold shaded.
std::string gnuplot_script(const Comparison& comparison, const plot::PlotFiles& files);

}  // namespace memband::compare
