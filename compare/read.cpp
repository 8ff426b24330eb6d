// Reading the reports to compare: any of memband's JSON layouts (a run, series or job of
// version 1 or 2, a latency sweep, loaded run or matrix of version 1), checked through the
// report library's own readers.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "compare/compare.hpp"
#include "report/matrix.hpp"

namespace memband::compare {

namespace {

// A report larger than this is not read. memband writes about 70 bytes a sample: a default
// run (6 kernels, 0.5 s each) some 4 MB, a default sweep some tens of MB; 256 MiB holds
// about 4 million samples, what a run of six kernels for a minute each would take.
constexpr std::size_t kMostBytes = std::size_t{256} << 20;

// memband's reports nest six levels deep at most (a job's ranks' kernels' samples); text
// nested deeper than this is refused before it is parsed, for the parser's values recurse
// once a level as they are built, copied and destroyed.
constexpr std::size_t kDeepestNesting = 64;

// The byte (from 0) at which `text` opens an array or object more than kDeepestNesting
// levels deep, outside its strings; npos when it does not.
std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char ch = text[at];
    if (in_string) {
      if (ch == '\\') {
        ++at;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      // The bound itself is allowed: of 65 opening brackets in a row the first 64 pass, and the
      // 65th returns its index, 64, which parse_report() shows as byte 65.
      if (++depth > kDeepestNesting) return at;
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      // A closing bracket with nothing open is passed over, so that depth, being unsigned, cannot
      // wrap below 0. Kinds of bracket are not matched either; malformed text is left for the
      // parser to report.
      --depth;
    }
  }
  return std::string_view::npos;
}

// Makes the point from a run already read. The thread count is the number of workers listed, not
// the report's own "threads" field; check_run() refuses a report where the two disagree. The
// figures keep the default quantity, bandwidth, and a matrix's cell adds its latency after them.
Point point_of(const report::Run& run) {
  Point point;
  point.size_bytes = run.size_bytes;
  point.threads = run.result.worker_pus.size();
  point.kernel_set = run.kernel_set;
  point.huge_page_bytes = run.result.huge_page_bytes;
  point.clock_name = run.result.clock_name;
  point.clock_resolution_s = run.result.clock_resolution_s;
  point.validated = run.result.validated;
  for (const engine::KernelSamples& samples : run.result.kernels) {
    point.figures.push_back({engine::kernel_name(samples.kernel), samples});
  }
  return point;
}

// Replaces the points with the run's single one and leaves the shape at its default, Shape::run. A
// job passes its aggregate here, so its ranks are checked but only the aggregate's samples become
// figures.
void take_run(const report::Run& run, Report& report) {
  report.version = run.version;
  report.context = run.context;
  report.machine = run.machine;
  report.placement = run.placement;
  report.sampling = run.sampling;
  report.points = {point_of(run)};
}

// Gives "" only for a missing or empty schema, which read_json() reports as no schema at all. A
// schema of another type is returned as its JSON text, so that the message can quote it.
std::string schema_text(const report::Json& json) {
  if (!json.is_object() || !json.contains("schema")) return "";
  const report::Json& schema = json.at("schema");
  return schema.is_string() ? schema.get<std::string>() : schema.dump();
}

// Where `object` holds `key`, its value must be true or false: "" when it is true, absent
// or (for `ran` false) false; else what it says, "validated: false", or that it is damage.
std::string validation_field(const report::Json& object, const std::string& path, const char* key,
                             bool ran, bool& damaged) {
  // The null value that check_run() passes for a missing "validation" object ends here too, as a
  // field that is absent.
  if (!object.is_object() || !object.contains(key)) return "";
  const report::Json& value = object.at(key);
  if (!value.is_boolean()) {
    damaged = true;
    const std::string type = value.type_name();
    std::string text = report::json_text(value, -1);
    // A long value would swamp a one-line message, so beyond 40 bytes only its type is given: "an
    // array", "an object", "a string".
    if (text.size() > 40) text = (type[0] == 'a' || type[0] == 'o' ? "an " : "a ") + type;
    return path + key + ": " + text + ", neither true nor false; the report is damaged";
  }
  // A false flag counts only when validation ran; otherwise it means no more than that nothing was
  // checked.
  return ran && !value.get<bool>() ? path + key + ": false" : "";
}

// What the report library reads of a run but leaves to its readers to check: the run of
// `object`, `where` in its report ("" for the report itself, "at 64 MiB" for a point).
bool check_run(const report::Json& object, const report::Run& run, const std::string& where,
               std::string& error) {
  const std::string head = where.empty() ? "" : where + ": ";
  const engine::Result& result = run.result;
  // The later steps rest on this list: its length becomes the point's thread count, and with it
  // the key of a scaling run's point.
  if (result.worker_pus.empty()) {
    error = head + "worker_pus: none; the report names no worker, and is damaged";
    return false;
  }
  // "threads" may be absent, but when present it must be an unsigned number equal to the worker
  // count. The type is tested first, because get() throws on a value that is not a number. With 4
  // recorded and three workers listed, the message reads "threads: 4, but worker_pus lists 3
  // workers".
  if (object.contains("threads") &&
      (!object.at("threads").is_number_unsigned() ||
       object.at("threads").get<std::uint64_t>() != result.worker_pus.size())) {
    error = head + "threads: " + object.at("threads").dump() + ", but worker_pus lists " +
            std::to_string(result.worker_pus.size()) +
            (result.worker_pus.size() == 1 ? " worker" : " workers") + "; the report is damaged";
    return false;
  }
  if (run.size_bytes == 0) {
    error = head + "size_bytes: 0; no array was measured, and the report is damaged";
    return false;
  }
  // Validation that did not run is shown among the differences; validation that ran and
  // found a wrong value leaves nothing to compare.
  // A field of another type than true or false is damage, whatever it seems to say.
  const report::Json none;
  const report::Json& validation =
      object.is_object() && object.contains("validation") ? object.at("validation") : none;
  const std::pair<const report::Json*, const char*> fields[] = {{&object, "validated"},
                                                                {&validation, "passed"}};
  std::string failed;
  // Both fields are looked at even when the first already says false, since damage in the second
  // outranks a failure in the first. Of two failures, the first is the one told.
  for (const auto& [holder, key] : fields) {
    bool damaged = false;
    const std::string said = validation_field(*holder, holder == &object ? "" : "validation.", key,
                                              result.validated, damaged);
    if (damaged) {
      error = head + said;
      return false;
    }
    if (failed.empty()) failed = said;
  }
  // A recorded mismatch fails the run whatever the two flags say, and its text replaces theirs.
  if (result.mismatch) failed = report::mismatch_text(*result.mismatch);
  if (!failed.empty()) {
    error = head + "its results failed validation (" + failed + "); wrong values are not compared";
    return false;
  }
  return true;
}

// The same for a job: its aggregate and each rank, and as many ranks as it says.
bool check_job(const report::Json& json, const report::Job& job, std::string& error) {
  if (!check_run(json, job.aggregate, "", error)) return false;
  if (job.ranks.empty()) {
    error = "per_rank: none; a job of no ranks is damaged";
    return false;
  }
  // Unlike "threads" in a run, the rank count is required here: a job without it is refused as
  // "ranks: missing".
  if (!json.contains("ranks") || !json.at("ranks").is_number_unsigned() ||
      json.at("ranks").get<std::uint64_t>() != job.ranks.size()) {
    error = "ranks: " + (json.contains("ranks") ? json.at("ranks").dump() : "missing") +
            ", but per_rank holds " + std::to_string(job.ranks.size()) + "; the report is damaged";
    return false;
  }
  for (std::size_t i = 0; i < job.ranks.size(); ++i) {
    const std::string where = "per_rank[" + std::to_string(i) + "]";
    // The JSON entry and the parsed rank are paired by index, so job.ranks must keep the order of
    // "per_rank". The first bad rank refuses the whole job.
    if (!check_run(json.at("per_rank").at(i), job.ranks[i].run, where, error)) return false;
  }
  return true;
}

// "copy at 64 MiB": a kernel where a report holds it.
std::string kernel_where(const Report& report, const Point& point, const Figures& figures) {
  const std::string where = point_name(report.shape, point_key(report.shape, point));
  return figures.name + (where.empty() ? "" : " at " + where);
}

// "60 s", "250 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  // Only whole seconds are written as seconds: 60000 ms gives "60 s", while 1500 ms stays "1500
  // ms".
  const long long ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Seventeen significant digits tell any two doubles apart, so a value refused for being slightly
// off, such as a byte count with a small fraction, does not look rounded to a good one.
std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// What is wrong with a sample, "" when nothing: its bytes a whole number from 1 to below
// 2^64 (what a pass or a window can count), its rate a finite positive number.
std::string sample_fault(const engine::Sample& sample) {
  // The condition is written as what must hold and then negated, so that NaN, for which each
  // comparison is false, is refused as well. The upper bound also keeps out infinity, and floor()
  // catches fractions: 1.5 differs from its floor, 1.
  if (!(sample.bytes >= 1.0 && sample.bytes < 0x1p64 && std::floor(sample.bytes) == sample.bytes)) {
    return "bytes that are not a whole positive number below 2^64 (" + number_text(sample.bytes) +
           ")";
  }
  // The rate tests the seconds indirectly: with the bytes known to be positive, zero seconds give
  // infinity, negative ones a negative rate, NaN gives NaN and infinite seconds give 0. All of
  // these are refused.
  const double rate = sample.bytes / sample.seconds;
  if (!std::isfinite(rate) || !(rate > 0.0)) {
    return "a sample whose rate is not a finite positive number (" + number_text(sample.bytes) +
           " bytes in " + number_text(sample.seconds) + " s)";
  }
  return "";
}

// The checks of what was measured that the report library leaves to its readers.
bool check_points(const Report& report, std::string& error) {
  for (std::size_t p = 0; p < report.points.size(); ++p) {
    const Point& point = report.points[p];
    const std::uint64_t key = point_key(report.shape, point);
    // Each point is compared with those before it, so that a key stands for one point in a report.
    // A run is left out, since its key is 0 by definition.
    for (std::size_t q = 0; q < p && report.shape != Shape::run; ++q) {
      if (point_key(report.shape, report.points[q]) == key) {
        error = point_name(report.shape, key) + ": measured twice in one " +
                (report.shape == Shape::scaling ? "scaling run" : shape_text(report.shape)) +
                "; the report is damaged";
        return false;
      }
    }
    if (point.figures.empty()) {
      error = "kernels: none; the report measured nothing";
      return false;
    }
    // Names must be unique within a point, because they tell its figures apart. For a matrix this
    // also means one chain count a cell: read_matrix() names each of them "latency", so a second
    // one is refused here.
    for (std::size_t k = 0; k < point.figures.size(); ++k) {
      for (std::size_t j = 0; j < k; ++j) {
        if (point.figures[j].name == point.figures[k].name) {
          error = kernel_where(report, point, point.figures[k]) +
                  ": listed twice; the report is damaged";
          return false;
        }
      }
    }
    for (const Figures& figures : point.figures) {
      const std::vector<engine::Sample>& samples = figures.samples.samples;
      if (samples.empty()) {
        error = kernel_where(report, point, figures) + ": no samples; the report is damaged";
        return false;
      }
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::string fault = sample_fault(samples[i]);
        if (!fault.empty()) {
          error = kernel_where(report, point, figures) + ", sample " + std::to_string(i + 1) +
                  ": " + fault;
          return false;
        }
      }
    }
  }
  return true;
}

// What every report of a chase shares.
template <class Chased>
void take_chase(const Chased& chased, Report& report) {
  report.version = chased.version;
  report.context = chased.context;
  report.machine = chased.machine;
  report.placement = chased.placement;
  report.chase = chased.chase;
  report.sampling = chased.sampling;
}

// Fills what the points of a latency sweep and a loaded run have in common; the caller adds sizes,
// delay and figures. `validated` says only that the cycle was checked: the callers refuse a
// checked cycle that was not whole, so no such point stays in a report that is read.
Point chase_point(const report::Timekeeping& timekeeping, std::size_t threads,
                  const report::ChaseCycle& cycle) {
  Point point;
  point.threads = threads;
  point.clock_name = timekeeping.clock_name;
  point.clock_resolution_s = timekeeping.clock_resolution_s;
  point.validated = cycle.checked;
  return point;
}

// "" when the chase was one whole cycle (or not checked), else what it was, as a failed
// validation.
std::string broken_chase(const report::ChaseCycle& cycle, std::uint64_t lines) {
  // A cycle that was not checked is let through, like a run whose validation did not run. It shows
  // later as a point with `validated` false.
  if (!cycle.checked || cycle.whole) return "";
  return "the chase was back at its start after " + std::to_string(cycle.loads) + " of " +
         std::to_string(lines) + " lines";
}

bool read_latency(const report::Json& json, Report& report, std::string& error) {
  report::Latency latency;
  if (!report::from_json(json, latency, error)) return false;
  report.shape = Shape::latency;
  take_chase(latency, report);
  // Each size has its own chase and so its own cycle to judge; one broken cycle refuses the whole
  // sweep, not just its point. The chain counts become the figures' names, "1 chain" or "4
  // chains". Their quantity field stays at its default: for this shape quantity_of() is what says
  // latency.
  for (const report::LatencyPoint& from : latency.points) {
    Point point = chase_point(latency.timekeeping, latency.worker_pus.size(), from.cycle);
    point.size_bytes = from.size_bytes;
    point.huge_page_bytes = from.huge_page_bytes;
    for (const report::ChainSamples& chain : from.chains) {
      point.figures.push_back(
          {std::to_string(chain.chains) + (chain.chains == 1 ? " chain" : " chains"),
           chain.samples});
    }
    if (const std::string broken = broken_chase(from.cycle, from.lines); !broken.empty()) {
      error = "at " + point_name(report.shape, from.size_bytes) +
              ": its results failed validation (" + broken + "); wrong values are not compared";
      return false;
    }
    report.points.push_back(std::move(point));
  }
  if (report.points.empty()) {
    error = "points: none; the latency sweep measured nothing";
    return false;
  }
  return true;
}

bool read_loaded(const report::Json& json, Report& report, std::string& error) {
  report::Loaded loaded;
  if (!report::from_json(json, loaded, error)) return false;
  report.shape = Shape::loaded;
  take_chase(loaded, report);
  report.load =
      loaded.load_kernel + " over " + report::format_bytes(loaded.load_size_bytes) + " per array";
  // All delays share one chase, so its cycle is judged once, before any point is made, and the
  // same result is then copied into every point.
  if (const std::string broken = broken_chase(loaded.cycle, loaded.lines); !broken.empty()) {
    error = "its results failed validation (" + broken + "); wrong values are not compared";
    return false;
  }
  for (const report::LoadedPoint& from : loaded.points) {
    Point point = chase_point(loaded.timekeeping, loaded.worker_pus.size(), loaded.cycle);
    point.size_bytes = loaded.chase_bytes;
    point.delay = from.delay;
    point.kernel_set = loaded.kernel_set;
    point.huge_page_bytes = loaded.huge_page_bytes;
    // The name is the load's kernel, but the samples are the chase's, in the time its loads took
    // under that load. Each point therefore has exactly one figure.
    point.figures.push_back({loaded.load_kernel, from.latency});
    report.points.push_back(std::move(point));
  }
  if (report.points.empty()) {
    error = "points: none; the loaded run measured nothing";
    return false;
  }
  return true;
}

bool read_matrix(const report::Json& json, Report& report, std::string& error) {
  report::Matrix matrix;
  if (!report::from_json(json, matrix, error)) return false;
  report.shape = Shape::matrix;
  take_chase(matrix, report);
  // The report keeps one chase size, taken from the first cell. A matrix without cells leaves it
  // at 0 here and is refused at the end of the function.
  if (!matrix.cells.empty()) report.chase_bytes = matrix.cells.front().latency.size_bytes;
  for (std::size_t i = 0; i < matrix.cells.size(); ++i) {
    const report::MatrixCell& cell = matrix.cells[i];
    const std::string where = "at " + report::cell_name(cell.cpu_node, cell.memory_node);
    // A cell holds two measurements, checked apart: its bandwidth as an ordinary run, against the
    // cell's "bandwidth" object where the fields of that run stand, and its latency by its chase
    // cycle. Either one failing refuses the matrix.
    const report::Run run = report::cell_run(matrix, i);
    if (!check_run(json.at("cells").at(i).at("bandwidth"), run, where, error)) return false;
    if (const std::string broken = broken_chase(cell.latency.cycle, cell.latency.lines);
        !broken.empty()) {
      error =
          where + ": its results failed validation (" + broken + "); wrong values are not compared";
      return false;
    }
    // point_of() gives the bandwidth figures, and the latency is added after them, marked with its
    // own quantity, since the shape alone counts as bandwidth.
    Point point = point_of(run);
    point.cpu_node = cell.cpu_node;
    point.memory_node = cell.memory_node;
    for (const report::ChainSamples& chain : cell.latency.chains) {
      point.figures.push_back({"latency", chain.samples, Quantity::latency});
    }
    report.points.push_back(std::move(point));
  }
  if (report.points.empty()) {
    error = "cells: none; the matrix measured nothing";
    return false;
  }
  return true;
}

bool read_json(const report::Json& json, Report& report, std::string& error) {
  int version = 0;
  const report::ReportKind kind = report::report_kind(json, version);
  // Set before the switch, because the unknown kind builds its message from it: an empty text
  // means no schema, any other text is quoted beside the schemas that are read.
  report.schema = schema_text(json);
  switch (kind) {
    case report::ReportKind::latency:
      if (!read_latency(json, report, error)) return false;
      break;
    case report::ReportKind::loaded:
      if (!read_loaded(json, report, error)) return false;
      break;
    case report::ReportKind::matrix:
      if (!read_matrix(json, report, error)) return false;
      break;
    case report::ReportKind::unknown:
      error = report.schema.empty()
                  ? "no \"schema\" field: not a memband report"
                  : "schema '" + report.schema + "' is not one memband compare reads (" +
                        schemas_read() + ")";
      return false;
    case report::ReportKind::run: {
      report::Run run;
      // The order matters: check_run() looks at a run that from_json() has filled, so it is
      // reached only when that succeeded.
      if (!report::from_json(json, run, error) || !check_run(json, run, "", error)) return false;
      take_run(run, report);
      break;
    }
    case report::ReportKind::job: {
      report::Job job;
      if (!report::from_json(json, job, error) || !check_job(json, job, error)) return false;
      take_run(job.aggregate, report);
      report.ranks = job.ranks.size();
      break;
    }
    case report::ReportKind::series: {
      report::Series series;
      if (!report::from_json(json, series, error)) return false;
      report.shape = series.kind == report::SeriesKind::sweep ? Shape::sweep : Shape::scaling;
      report.version = series.version;
      report.context = series.context;
      report.machine = series.machine;
      report.placement = series.placement;
      report.sampling = series.sampling;
      // Each point is turned into a full run, so that a series passes the same checks as a single
      // run. The point is made before its check only to name it in the message, as in "at 64 MiB:
      // ...", and is kept only once the check has passed.
      for (std::size_t i = 0; i < series.points.size(); ++i) {
        const report::Run run = report::point_run(series, i);
        const Point point = point_of(run);
        const std::string where = "at " + point_name(report.shape, point_key(report.shape, point));
        if (!check_run(json.at("points").at(i), run, where, error)) return false;
        report.points.push_back(point);
      }
      if (report.points.empty()) {
        error = "points: none; the series measured nothing";
        return false;
      }
      break;
    }
  }
  // Each kind that was read ends here, so the checks on keys, names and samples are written once.
  // They need the shape set, as it decides the key and the wording.
  return check_points(report, error);
}

}  // namespace

std::uint64_t point_key(Shape shape, const Point& point) {
  switch (shape) {
    case Shape::sweep:
    case Shape::latency:
      return point.size_bytes;
    case Shape::scaling:
      return point.threads;
    case Shape::loaded:
      return point.delay;
    case Shape::matrix:
      // The CPU node takes the upper 32 bits and the memory node the lower: CPU 1 with memory 2
      // gives 4294967298. The node is widened before the shift, since shifting a 32-bit value by
      // 32 is undefined. point_name() takes the key apart again, so the two must change together.
      return std::uint64_t{point.cpu_node} << 32 | point.memory_node;
    case Shape::run:
      break;
  }
  return 0;
}

std::string point_name(Shape shape, std::uint64_t key) {
  switch (shape) {
    case Shape::sweep:
    case Shape::latency:
      return report::format_bytes(key);
    case Shape::scaling:
      return std::to_string(key) + (key == 1 ? " thread" : " threads");
    case Shape::loaded:
      return "delay " + std::to_string(key);
    case Shape::matrix:
      return "CPU " + std::to_string(key >> 32) + ", memory " + std::to_string(key & 0xffffffffu);
    case Shape::run:
      break;
  }
  return "";
}

const char* shape_name(Shape shape) {
  // There is no default, so a compiler that warns of unhandled enumerators points here when a
  // shape is added. Shape::run leaves the switch and takes the return below it.
  switch (shape) {
    case Shape::sweep:
      return "sweep";
    case Shape::scaling:
      return "scaling";
    case Shape::latency:
      return "latency";
    case Shape::loaded:
      return "loaded";
    case Shape::matrix:
      return "matrix";
    case Shape::run:
      break;
  }
  return "run";
}

const char* shape_text(Shape shape) {
  switch (shape) {
    case Shape::latency:
      return "latency sweep";
    case Shape::loaded:
      return "loaded run";
    case Shape::run:
    case Shape::sweep:
    case Shape::scaling:
    case Shape::matrix:
      break;
  }
  return shape_name(shape);
}

Quantity quantity_of(Shape shape) {
  return shape == Shape::latency || shape == Shape::loaded ? Quantity::latency
                                                           : Quantity::bandwidth;
}

bool has_chase(Shape shape) {
  // The matrix is named apart because quantity_of() counts it as bandwidth although it records a
  // chase as well.
  return quantity_of(shape) == Quantity::latency || shape == Shape::matrix;
}

std::string schemas_read() {
  std::string text;
  for (const char* name : {"memband/", "memband-series/", "memband_mpi/"}) {
    for (const char* version : {"1", "2"}) {
      text += (text.empty() ? "" : ", ") + std::string(name) + version;
    }
  }
  return text + ", memband-latency/1, memband-loaded/1, memband-matrix/1";
}

bool parse_report(const std::string& path, std::string_view text, Report& report,
                  std::string& error) {
  // Starts from an empty report, since the readers append their points and would otherwise add to
  // those of an earlier call. After a failure the report may be partly filled and must not be
  // used.
  report = Report{};
  report.path = path;
  std::string what;
  bool read = false;
  try {
    // Runs before the parser sees the text, because the bound on nesting is of no use once the
    // nested values exist.
    if (const std::size_t deep = too_deep_at(text); deep != std::string_view::npos) {
      what = "nested more than " + std::to_string(kDeepestNesting) + " levels deep at byte " +
             std::to_string(deep + 1) + ": not a report memband wrote";
    } else {
      const report::Json json = report::Json::parse(text.begin(), text.end());
      read = read_json(json, report, what);
    }
  } catch (const report::Json::out_of_range&) {
    what = "a number out of range: not a report memband wrote";
  } catch (const report::Json::parse_error& failed) {
    what = text.empty()
               ? std::string("empty, not a report")
               : "not valid JSON (truncated or damaged) at byte " + std::to_string(failed.byte);
  } catch (const std::exception& failed) {
    // Reached by the other exceptions, such as a value of the wrong type. The two handlers above
    // are for classes derived from std::exception and must stay before this one, or they would
    // never be chosen.
    what = std::string("cannot be read: ") + failed.what();
  }
  if (!read) error = report::printable(path) + ": " + what;
  return read;
}

bool distinct_files(const std::vector<std::string>& baseline,
                    const std::vector<std::string>& candidate, std::string& error) {
  // One key a file, looked up in a map, so that many files cost no more than their names;
  // for each key the first path and whether it is a baseline's.
  std::map<std::string, std::pair<const std::string*, bool>> seen;
  // The baseline goes first, so a clash met while the candidate is walked may be with either side;
  // the flag stored beside the path tells which.
  for (const bool in_baseline : {true, false}) {
    for (const std::string& second : in_baseline ? baseline : candidate) {
      // emplace() leaves an existing entry as it is and returns it, so the first path given stays
      // the one named first in the message. The map holds pointers into the two vectors, which
      // outlive it.
      const auto [at, added] =
          seen.emplace(report::file_key(second), std::pair{&second, in_baseline});
      if (added) continue;
      const std::string& first = *at->second.first;
      const std::string both = first == second ? report::printable(first) + " is given twice"
                                               : report::printable(first) + " and " +
                                                     report::printable(second) + " are one file";
      error = in_baseline == at->second.second
                  ? both + " in the " + (in_baseline ? "baseline" : "candidate") +
                        ": a side's files are pooled as separate runs"
                  : both +
                        ", the baseline and the candidate: a run compared with itself is "
                        "the same by construction";
      return false;
    }
  }
  return true;
}

bool read_report(const std::string& path, Report& report, std::string& error,
                 const PipeBounds& bounds) {
  const std::string head = report::printable(path) + ": ";
  // Without O_NONBLOCK, opening a FIFO would block until a writer came, and the bounds could not
  // apply. With it the open returns at once, and the waiting is done by poll() below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = head + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    error = head + "is a directory";
    return false;
  }
  const std::string too_large =
      "more than " + report::format_bytes(kMostBytes) + ", larger than any report read";
  // A regular file tells its size, so one that is too large is refused before anything is read. A
  // pipe does not, and is measured as it is read.
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > kMostBytes) {
    ::close(fd);
    error =
        head + report::format_bytes(static_cast<std::uint64_t>(status.st_size)) + ", " + too_large;
    return false;
  }
  // A FIFO that no writer has opened yet reads as if at its end: only a read of nothing
  // after data, or after a writer hung up, is its end.
  const bool fifo = S_ISFIFO(status.st_mode);
  bool data = false, hung_up = false;
  std::string text;
  // On the heap: a program may be given a small stack (ulimit -s).
  std::vector<char> buffer(std::size_t{1} << 16);
  // The steady clock is used so that setting the system's time neither shortens nor stretches the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + bounds.whole;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(got));
      data = true;
      // Checked after each piece, so the text passes the bound by at most one buffer, 64 KiB. It
      // also stops a regular file that grew after its size was looked at.
      if (text.size() > kMostBytes) {
        ::close(fd);
        error = head + too_large;
        return false;
      }
      continue;
    }
    // A read of nothing ends a regular file at once. For a FIFO it ends the loop only after data
    // or a hang-up; before that it means no writer has come yet, and control goes on to poll().
    if (got == 0 && (!fifo || data || hung_up)) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // Kept before close(), which may change errno.
      const int cause = errno;
      ::close(fd);
      error = head + std::strerror(cause);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    // Waits for the shorter of the two bounds: with 20 s left in all and 60 s of silence allowed,
    // for 20 s. Once the whole time is used up poll() is not called, and the 0 is handled as a
    // timeout.
    const int ready =
        left.count() <= 0
            ? 0
            : ::poll(&wait, 1, static_cast<int>(std::min(left, bounds.silent).count()));
    if (ready > 0) {
      // A hang-up is remembered, not taken as the end, because data may still be in the pipe. The
      // loop reads on until a read gives nothing; a writer that closed without writing thus ends
      // as an empty report, not as a timeout.
      hung_up = hung_up || (wait.revents & (POLLHUP | POLLERR)) != 0;
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    const int cause = errno;
    ::close(fd);
    if (ready < 0) {
      error = head + std::strerror(cause);
    } else if (!data && !hung_up) {
      error =
          head + "no writer came within " + duration_text(bounds.silent) + ", and nothing was read";
    } else {
      error = head + "no whole report came in time (" + duration_text(bounds.silent) +
              " silent, or " + duration_text(bounds.whole) + " in all)";
    }
    return false;
  }
  ::close(fd);
  // Parsing starts only once the whole text is in memory and the descriptor is closed, so its
  // failures have nothing to release.
  return parse_report(path, text, report, error);
}

}  // namespace memband::compare
