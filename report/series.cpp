// The report of a sweep or scaling run: its table, JSON and CSV, and its JSON read back.
#include <limits>

#include "report/internal/json.hpp"
#include "report/internal/sizing.hpp"
#include "report/internal/text.hpp"
#include "report/series.hpp"

namespace memband::report {

namespace {

using internal::field_line;
using internal::fixed;
using internal::pad;

// The kernels of a series, as the first point ran them.
std::vector<engine::Kernel> series_kernels(const Series& series) {
  std::vector<engine::Kernel> kernels;
  // front() on an empty vector is undefined, so a series without points gives no kernels here;
  // knee_kernel() and the table's heading rely on that empty list.
  if (series.points.empty()) return kernels;
  for (const auto& samples : series.points.front().result.kernels) {
    kernels.push_back(samples.kernel);
  }
  return kernels;
}

// The thread count is derived from the length of worker_pus, one entry per worker, so it follows
// the point's result and is not kept separately.
std::size_t point_threads(const SeriesPoint& point) { return point.result.worker_pus.size(); }

// A sweep varies the array size and a scaling run the thread count, so the label is whichever of
// the two tells points apart. For a scaling run it is the bare number; callers that put it in
// running text add " threads" themselves.
std::string point_label(const Series& series, const SeriesPoint& point) {
  if (series.kind == SeriesKind::sweep) return format_bytes(point.size_bytes);
  return std::to_string(point_threads(point));
}

// "avx-cached (cached stores) at 16 KiB to 8 MiB; avx-stream (...) at 9.5 MiB to 256 MiB".
std::string kernel_sets_text(const Series& series) {
  std::string text;
  // Index of the first point of the current group of neighbours that share a kernel set name. With
  // sets A, A, B: i = 0 is skipped, i = 1 closes A over points 0 to 1 and moves this to 2, and i =
  // 2 closes B over point 2 alone.
  std::size_t first = 0;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const KernelSet& set = series.points[i].kernel_set;
    // The size test comes first so that points[i + 1] is not read past the end; the final point
    // closes its group whatever its name.
    const bool last =
        i + 1 == series.points.size() || series.points[i + 1].kernel_set.name != set.name;
    if (!last) continue;
    if (!text.empty()) text += "; ";
    text += set.name + " (stores " + stores_word(set.stores) + ")";
    // The range is left out when one set covers the whole sweep, that is, the group starts at 0
    // and ends at the last point. A group of one point among several prints its size as both ends.
    if (series.kind == SeriesKind::sweep && (first != 0 || i + 1 != series.points.size())) {
      text += " at " + format_bytes(series.points[first].size_bytes) + " to " +
              format_bytes(series.points[i].size_bytes);
    }
    first = i + 1;
  }
  return text;
}

// Stops at the first point that failed and reports that one with its label, so later failures are
// not listed. A series without points is "not run" rather than passed.
std::string validation_text(const Series& series) {
  if (series.points.empty()) return "not run";
  for (const SeriesPoint& point : series.points) {
    if (!internal::passed(point.result)) {
      return internal::validation_text(point.result) + " (at " + point_label(series, point) +
             (series.kind == SeriesKind::sweep ? ")" : " threads)");
    }
  }
  return "passed at every point: every element and every read result as computed";
}

std::string knee_source(const Series& series) {
  return "from the knees of " + knee_kernel(series) + "'s median GB/s against the bytes it touches";
}

// Builds the heading and the field lines first, then the grid of medians with a row per point. The
// lines that need a point are guarded, so a series that stopped before its first point still gives
// a readable report.
std::string series_table(const Series& series) {
  const bool sweep = series.kind == SeriesKind::sweep;
  std::string text =
      "memband " + series.version + ": " + series_name(series.kind) +
      (sweep ? ", bandwidth against array size\n\n" : ", bandwidth against threads\n\n");
  std::string threads;
  if (!series.points.empty()) {
    // For a scaling run the last point stands for the whole series: its worker count is the upper
    // end of "1 to N", and its worker list gives the PUs in the order they were added.
    const SeriesPoint& last = series.points.back();
    const std::string pins = pinning_text(last.result.worker_pus);
    if (sweep) {
      threads = internal::threads_text(last.result.worker_pus, series.placement);
    } else {
      threads = "1 to " + std::to_string(point_threads(last)) +
                (pins.empty() ? ", not pinned"
                              : ", added in this order, pinned (" + series.placement.bind +
                                    ") to PUs " + pins);
    }
  }
  text += internal::machine_lines(series.machine, threads);
  text += field_line("Kernels", kernel_sets_text(series));
  if (!series.points.empty()) {
    if (sweep) {
      text += field_line("Sizes", std::to_string(series.points.size()) + ", " +
                                      format_bytes(series.points.front().size_bytes) + " to " +
                                      format_bytes(series.points.back().size_bytes) +
                                      " per array (3 arrays), " +
                                      std::to_string(series.steps_per_octave) + " per doubling");
      text += internal::measured_lines(caches_as_measured(series), knee_source(series));
    } else {
      // A scaling run has one array size for all its points, so the first point can speak for
      // them; when the size was searched for, the words of that search replace it.
      text += field_line(
          "Size", series.size_found
                      ? series.size_found->words(format_bytes) + "; 3 arrays"
                      : format_bytes(series.points.front().size_bytes) + " per array, 3 arrays");
      text += internal::sizing_lines(point_run(series, series.points.size() - 1));
    }
    text += field_line("Clock", internal::clock_line_text(series.points.front().result,
                                                          series.sampling.resolutions_per_sample));
  }
  text += field_line(
      "Samples",
      "at least " + std::to_string(series.sampling.repetitions) + " clean and " +
          internal::seconds_figure(series.sampling.min_time_s) + " s per kernel and " +
          (sweep ? "size" : "thread count") + " after a warm-up; up to " +
          internal::sampling_bound_text(series.sampling.max_time_s, series.sampling.repetitions) +
          " for clean ones");
  text += field_line("Validation", validation_text(series));
  // One check per point, in point order. The binding is taken from the first, while the pages line
  // is worked out over all of them.
  std::vector<topology::PlacementCheck> checks;
  for (const SeriesPoint& point : series.points) checks.push_back(point.result.placement);
  text += field_line(
      "Placement",
      memory_placement_text(series.placement, checks.empty() ? topology::BindStatus::first_touch
                                                             : checks.front().binding));
  text += field_line("Pages", lowest_pages_text(checks));
  // The first point's trial count decides for the series, the same test that to_json() uses for
  // "runs".
  if (!series.points.empty() && series.points.front().trials.size() > 1) {
    text +=
        field_line("Trials", internal::trials_line(series.points.front().trials, "kernels") +
                                 ", each trial the whole " + series_name(series.kind) + " in turn");
    // Holds pointers into series.points rather than copies of the samples; they stay valid because
    // the series is const here and outlives the list.
    std::vector<std::pair<std::string, const engine::KernelSamples*>> all;
    for (const SeriesPoint& point : series.points) {
      for (const engine::KernelSamples& samples : point.result.kernels) {
        all.emplace_back(std::string(engine::kernel_name(samples.kernel)) + " at " +
                             point_label(series, point) + (sweep ? "" : " threads"),
                         &samples);
      }
    }
    text += field_line("Run-to-run", "at most " + internal::largest_run_to_run(all));
  }
  // The context, with the huge pages of the largest point.
  if (!series.points.empty()) {
    text += internal::context_lines(point_run(series, series.points.size() - 1));
  }
  // The reason doubles as the flag: an empty string means that the series is complete.
  if (!series.incomplete.empty()) {
    text += field_line("INCOMPLETE", std::to_string(series.points.size()) + " of " +
                                         std::to_string(series.planned_points) +
                                         " points measured, then: " + series.incomplete);
  }
  text += field_line("Date", series.date);
  text += "\nMedian GB/s\n";
  // The headings come from the first point but each row walks its own point's kernels, so the
  // columns line up only while all points hold the same kernels in the same order.
  const std::vector<engine::Kernel> kernels = series_kernels(series);
  text += pad(sweep ? "Size" : "Threads", 10, false);
  for (engine::Kernel kernel : kernels) text += pad(engine::kernel_name(kernel), 10, true);
  text += "\n";
  // Shared by all cells of the grid and then handed to table_footer(), which therefore has to come
  // after the last row.
  internal::Marks marks;
  for (const SeriesPoint& point : series.points) {
    text += pad(point_label(series, point), 10, false);
    for (const engine::KernelSamples& samples : point.result.kernels) {
      const engine::Summary s = engine::summarize(samples);
      const char* mark =
          internal::mark(samples, s, s.median_gbps, point.result.worker_pus.size(), marks);
      // The mark is joined to the figure before padding, so it takes part of the ten columns and
      // does not shift the cells after it.
      text += pad(fixed(s.median_gbps, 2) + mark, 10, true);
    }
    text += "\n";
  }
  text += internal::table_footer(marks, "that point");
  return text;
}

std::string series_csv(const Series& series) {
  // A sweep gives the caches as its curve showed them on every row, before "complete".
  const bool sweep = series.kind == SeriesKind::sweep;
  // With no points an empty Run supplies the header, so the output still has its heading line. The
  // order of the added columns must match the order in which the suffix and the per-kernel
  // callback add their values below.
  std::string text = internal::csv_header(series.points.empty() ? Run{} : point_run(series, 0)) +
                     (sweep ? ",caches_measured" : "") + ",complete,bytes_touched\n";
  std::string suffix;
  if (sweep) {
    // The levels are worked out once from the whole curve and repeated on each row. They pass
    // through csv_field() because they are free text within a single column.
    suffix = "," + internal::csv_field(measured_levels_text(caches_as_measured(series), "; "));
  }
  // Appends rather than assigns, since a sweep has already put its caches in front.
  suffix += series.incomplete.empty() ? ",true" : ",false";
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const Run run = point_run(series, i);
    // The callback holds a reference to this iteration's run and is used only within this call, so
    // the reference does not dangle.
    text += internal::csv_rows(run, suffix, [&run](const engine::KernelSamples& samples) {
      return "," + std::to_string(bytes_touched(run.size_bytes, samples.kernel));
    });
  }
  return text;
}

}  // namespace

// Bytes over all the arrays that a kernel uses, held at the largest 64-bit value instead of
// wrapping. With 3 arrays, 1 MiB per array gives 3 MiB, while 2^63 bytes per array gives the
// maximum.
std::uint64_t bytes_touched(std::uint64_t size_bytes, engine::Kernel kernel) {
  const std::uint64_t arrays = engine::arrays_touched(kernel);
  // Compares by division because the product itself could overflow; the test for zero comes first
  // so that nothing is divided by 0, and zero arrays then give 0 bytes.
  if (arrays != 0 && size_bytes > std::numeric_limits<std::uint64_t>::max() / arrays) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return size_bytes * arrays;
}

const char* series_name(SeriesKind kind) { return kind == SeriesKind::sweep ? "sweep" : "scaling"; }

// Looks only at the points that were measured: a series cut short can pass, while one with no
// points does not.
bool series_passed(const Series& series) {
  if (series.points.empty()) return false;
  for (const SeriesPoint& point : series.points) {
    if (!internal::passed(point.result)) return false;
  }
  return true;
}

// Picks the kernel whose curve the caches are read from: "read" if it was run, otherwise the first
// one. An empty name means there is no such curve, as for a scaling run or a series without
// kernels, and caches_as_measured() then returns no levels.
std::string knee_kernel(const Series& series) {
  if (series.kind != SeriesKind::sweep) return "";
  const std::vector<engine::Kernel> kernels = series_kernels(series);
  if (kernels.empty()) return "";
  for (const engine::Kernel kernel : kernels) {
    if (std::string(engine::kernel_name(kernel)) == "read") return "read";
  }
  return engine::kernel_name(kernels.front());
}

std::vector<MeasuredLevel> caches_as_measured(const Series& series) {
  const std::string name = knee_kernel(series);
  if (name.empty()) return {};
  // Each curve point pairs the bytes touched over all the kernel's arrays, not the size per array,
  // with the median bandwidth, since it is the total that has to fit in a cache.
  std::vector<sizing::CurvePoint> curve;
  for (const SeriesPoint& point : series.points) {
    for (const engine::KernelSamples& samples : point.result.kernels) {
      if (engine::kernel_name(samples.kernel) != name) continue;
      const std::uint64_t arrays = engine::arrays_touched(samples.kernel);
      const std::uint64_t bytes =
          point.size_bytes > UINT64_MAX / arrays ? UINT64_MAX : point.size_bytes * arrays;
      curve.push_back({bytes, engine::summarize(samples).median_gbps});
    }
  }
  const std::size_t workers =
      series.points.empty() ? 1 : series.points.back().result.worker_pus.size();
  return measured_levels(series.machine, workers, curve, sizing::bandwidth_knees());
}

// Rebuilds one point as a complete Run, shared settings from the series and the rest from the
// point, so that the code for single runs can serve a series too. A field added to Run has to be
// copied here as well or it will be default in the output.
Run point_run(const Series& series, std::size_t point) {
  // at() throws for an index out of range. Callers that pass size() - 1 check for an empty series
  // first, as the subtraction would wrap.
  const SeriesPoint& p = series.points.at(point);
  Run run;
  run.version = series.version;
  run.context = series.context;
  run.machine = series.machine;
  run.placement = series.placement;
  run.size_bytes = p.size_bytes;
  run.elements = p.elements;
  run.sampling = series.sampling;
  run.kernel_set = p.kernel_set;
  run.kernel_sets = p.kernel_sets;
  run.size_found = series.size_found;
  run.result = p.result;
  run.trials = p.trials;
  return run;
}

std::string text(const Series& series, Format format) {
  return internal::in_format(series, format, series_table, series_csv);
}

Json to_json(const Series& series) {
  Json points = Json::array();
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    Json point = to_json(point_run(series, i));
    // These are the same for all points and are written once at the top level; "size_found" may be
    // absent, and erasing a missing key does nothing.
    for (const char* shared : {"schema", "program", "context", "machine", "size_found"}) {
      point.erase(shared);
    }
    points.push_back(std::move(point));
  }
  Json json = {
      {"schema", "memband-series/" + std::to_string(kSeriesSchemaVersion)},
      {"series", series_name(series.kind)},
      {"program", {{"name", "memband"}, {"version", series.version}}},
      {"context", internal::context_json(series.context)},
      {"machine", internal::machine_json(series.machine)},
      {"date", series.date},
  };
  internal::put_placement(json, series.placement);
  // The last point's count, which for a scaling run is the highest reached; 0 when nothing was
  // measured.
  json["threads"] = series.points.empty() ? 0 : series.points.back().result.worker_pus.size();
  if (series.kind == SeriesKind::sweep) json["steps_per_octave"] = series.steps_per_octave;
  json["repetitions"] = series.sampling.repetitions;
  json["min_time_s"] = series.sampling.min_time_s;
  json["max_time_s"] = series.sampling.max_time_s;
  json["timing"] = engine::timing_name(series.sampling.timing);
  json["resolutions_per_sample"] = series.sampling.resolutions_per_sample;
  // Independent of "complete": a series stopped early whose measured points all passed is
  // validated but not complete.
  json["validated"] = series_passed(series);
  json["complete"] = series.incomplete.empty();
  if (!series.incomplete.empty()) json["incomplete_reason"] = series.incomplete;
  json["planned_points"] = series.planned_points;
  if (series.size_found) json["size_found"] = internal::growth_json(*series.size_found);
  if (series.kind == SeriesKind::sweep) {
    // Derived from the points each time it is written; from_json() does not read it, so the points
    // remain the source after a round trip.
    json["caches_measured"] = {{"from", knee_kernel(series)},
                               {"levels", measured_levels_json(caches_as_measured(series))}};
  }
  if (!series.points.empty() && series.points.front().trials.size() > 1) {
    json["runs"] = series.points.front().trials.size();
  }
  json["points"] = points;
  return json;
}

// Clears the error and the series before reading, then fills the series as it goes, so after a
// false return it may hold part of the report and should not be used.
bool from_json(const Json& json, Series& series, std::string& error) {
  error.clear();
  series = Series{};
  int version = 0;
  // A document not recognised as a series is read as the current version, so its problems are
  // reported field by field.
  if (report_kind(json, version) != ReportKind::series) version = kSeriesSchemaVersion;
  internal::FieldReader in(json, "", error);
  if (!json.is_object()) return in.fail("report", "not a JSON object");
  std::string kind;
  if (in.text("series", kind)) {
    if (kind == series_name(SeriesKind::sweep)) {
      series.kind = SeriesKind::sweep;
    } else if (kind == series_name(SeriesKind::scaling)) {
      series.kind = SeriesKind::scaling;
    } else {
      // Does not return here: the failure is kept in the reader, which stops the loop over the
      // points and makes the final result false.
      in.fail("series", "neither sweep nor scaling");
    }
  }
  if (in.has("program")) {
    internal::FieldReader(json.at("program"), "program", error).text("version", series.version);
  }
  if (in.has("context")) internal::read_context(json.at("context"), series.context);
  if (const Json* machine = in.field("machine"))
    internal::read_machine(*machine, series.machine, error);
  in.text("date", series.date);
  internal::read_placement(in, series.placement);
  // Depends on the kind read above, because to_json() writes this field for sweeps only.
  if (series.kind == SeriesKind::sweep) in.whole("steps_per_octave", series.steps_per_octave);
  in.whole("repetitions", series.sampling.repetitions);
  in.number("min_time_s", series.sampling.min_time_s);
  in.number("resolutions_per_sample", series.sampling.resolutions_per_sample);
  // Version 1 lacks these fields, so they keep their defaults and planned_points is filled in at
  // the end.
  if (version >= 2) {
    in.number("max_time_s", series.sampling.max_time_s);
    internal::read_timing(in, series.sampling.timing);
    // Starts as true so that a missing or malformed flag does not also demand a reason, which is
    // written only for an incomplete series.
    bool complete = true;
    in.boolean("complete", complete);
    if (!complete) in.text("incomplete_reason", series.incomplete);
    in.whole("planned_points", series.planned_points);
  }
  if (const Json* points = in.array("points")) {
    for (std::size_t i = 0; i < points->size() && in.ok(); ++i) {
      Run run;
      // The point gets an error string of its own so that its index can be put in front: a bad
      // field in the fourth point is reported under "points" as "[3]." and then the field.
      std::string point_error;
      if (!internal::read_run(points->at(i), version, run, point_error)) {
        return in.fail("points", "[" + std::to_string(i) + "]." + point_error);
      }
      // Keeps only what belongs to the point. The values are positional and must follow the member
      // order of SeriesPoint.
      series.points.push_back(
          {run.size_bytes, run.elements, run.kernel_set, run.kernel_sets, run.result, run.trials});
    }
  }
  // Comes after the points because the growth is read against the first point's size per array.
  if (in.ok() && in.has("size_found") && !series.points.empty()) {
    sizing::Growth growth;
    if (internal::read_growth(in, json.at("size_found"), series.points.front().size_bytes, growth,
                              error)) {
      series.size_found = std::move(growth);
    }
  }
  // Version 1 does not say how many points were planned, so the number read stands in for it.
  if (version < 2) series.planned_points = series.points.size();
  return in.ok();
}

}  // namespace memband::report
