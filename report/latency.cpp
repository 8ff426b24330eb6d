// The latency sweep's report: its JSON layout written and read, its table and CSV, its
// warnings.
#include <algorithm>
#include <vector>

#include "report/internal/json.hpp"
#include "report/internal/sizing.hpp"
#include "report/internal/text.hpp"
#include "report/latency.hpp"

namespace memband::report {

namespace {

using internal::add_unreliable;
using internal::chase_text;
using internal::cycle_text;
using internal::field_line;
using internal::FieldReader;
using internal::fixed;
using internal::huge_pages_line;
using internal::kHugePage;
using internal::pad;
using internal::samples_line;
using internal::warnings_of;
using latency::in_flight_plausible;
using latency::LatencySummary;
using latency::loads_in_flight;
using latency::summarize_latency;

const char* chains_word(unsigned chains) { return chains == 1 ? " chain" : " chains"; }

// Every chain's loads in one sample together.
std::uint64_t loads_per_sample(const ChainSamples& chain) {
  // `bytes_per_pass` holds one chain's loads per pass here, not bytes; the JSON names it
  // "chain_loads_per_pass". So 4 chains of 1000 loads over 10 passes make 40000 loads in a sample.
  return chain.chains * chain.samples.bytes_per_pass * chain.samples.passes_per_sample;
}

// The table's header: the machine, the chase, its sizes and cycle check, how it was
// sampled, where and when.
std::string latency_header(const Latency& latency) {
  // Built line by line in print order. Several fields stand in for the whole sweep through its
  // first or last point, so each use of front() or back() is guarded against a sweep with no
  // points.
  std::string text = "memband " + latency.version +
                     ": latency, one pinned thread's load-to-use wait against working-set "
                     "size\n\n";
  text += internal::machine_lines(latency.machine,
                                  internal::threads_text(latency.worker_pus, latency.placement));
  text += field_line("Chase", chase_text(latency.chase) + "; " + std::to_string(latency.chains) +
                                  chains_word(latency.chains) +
                                  (latency.chains > 1 ? ", and 1 chain at each size" : ""));
  // The range is read off the first and last points, which relies on `points` being in ascending
  // order of size.
  if (!latency.points.empty()) {
    text += field_line("Sizes", std::to_string(latency.points.size()) + ", " +
                                    format_bytes(latency.points.front().size_bytes) + " to " +
                                    format_bytes(latency.points.back().size_bytes) + ", " +
                                    std::to_string(latency.steps_per_octave) + " per doubling");
  }
  // The good result is assumed until a point contradicts it. The loop stops at the first size
  // whose cycle was not whole, so one line names the smallest failing size rather than listing
  // them all.
  std::string cycles = "passed at every size: back at the start after exactly one load per line";
  for (const LatencyPoint& point : latency.points) {
    if (!point.cycle.whole) {
      cycles =
          cycle_text(point.cycle, point.lines) + " (at " + format_bytes(point.size_bytes) + ")";
      break;
    }
  }
  text += field_line("Cycle check", latency.points.empty() ? "not run" : cycles);
  // One check per size, in the order of the points. The binding shown below is the first point's,
  // with first_touch standing in when nothing was measured; the page text gets the whole list.
  std::vector<topology::PlacementCheck> checks;
  for (const LatencyPoint& point : latency.points) checks.push_back(point.placement);
  text += field_line(
      "Placement",
      memory_placement_text(latency.placement, checks.empty() ? topology::BindStatus::first_touch
                                                              : checks.front().binding));
  text += field_line("Pages", lowest_pages_text(checks));
  text += internal::measured_lines(caches_as_measured(latency),
                                   "from the knees of 1 chain's median ns per load");
  const Timekeeping& time = latency.timekeeping;
  text += field_line("Clock", internal::clock_line_text(time.clock_name, time.clock_resolution_s,
                                                        latency.sampling.resolutions_per_sample));
  text += field_line("Samples", samples_line(latency.sampling, "chain count and size"));
  if (!latency.points.empty() && latency.points.front().trials.size() > 1) {
    // The pointers refer to samples inside `latency.points`, so both loops must bind by reference:
    // a copied point or chain would leave them dangling once its iteration ended.
    std::vector<std::pair<std::string, const engine::KernelSamples*>> all;
    for (const LatencyPoint& point : latency.points) {
      for (const ChainSamples& chain : point.chains) {
        all.emplace_back(std::to_string(chain.chains) + chains_word(chain.chains) + " at " +
                             format_bytes(point.size_bytes),
                         &chain.samples);
      }
    }
    text +=
        field_line("Trials", internal::trials_line(latency.points.front().trials, "chain counts",
                                                   "lines allocated and linked afresh") +
                                 ", each trial the whole sweep in turn");
    text += field_line("Run-to-run", "at most " + internal::largest_run_to_run(all));
  }
  text += field_line("Disturbance", internal::disturbance_text(time.sources));
  // The last point is the largest working set, and its huge pages stand for the sweep, so the line
  // also says at which size they were counted.
  if (!latency.points.empty()) {
    const LatencyPoint& last = latency.points.back();
    text += field_line("Huge pages",
                       huge_pages_line(last.huge_page_bytes, last.size_bytes, latency.context) +
                           ", at " + format_bytes(last.size_bytes));
  }
  if (const std::string where = internal::where_text(latency.context); !where.empty()) {
    text += field_line("Run", where);
  }
  // A non-empty reason is the only mark of a sweep that stopped early; there is no separate flag
  // in `Latency`.
  if (!latency.incomplete.empty()) {
    text += field_line("INCOMPLETE", std::to_string(latency.points.size()) + " of " +
                                         std::to_string(latency.planned_points) +
                                         " sizes measured, then: " + latency.incomplete);
  }
  text += field_line("Date", latency.date);
  return text;
}

// "Per level ...": one line per level, the sizes measured within it and ns per load.
std::string levels_text(const Latency& latency) {
  std::string text =
      "\nPer level (the topology's caches, one instance each; of 1 chain, the median of the "
      "medians\nof the sizes within each, and the lowest to the highest):\n";
  struct Row {
    std::string name, bounds, measured, figures;
  };
  // Rows are collected first and printed afterwards, because the column widths are known only when
  // the longest entry has been seen.
  std::vector<Row> rows;
  // Columns at least this wide, and wider where an entry would touch the next.
  std::size_t bounds_width = 22;
  std::size_t measured_width = 28;
  for (const LevelSummary& level : latency_levels(latency)) {
    // Zero bytes means memory, which has no upper bound, so that case is tested first; a zero
    // `below` then means the first cache. Caches of 32 KiB and 1 MiB give "up to" 32 KiB, 32 KiB
    // "to" 1 MiB, and "beyond" 1 MiB.
    Row row{level.level.name,
            level.level.bytes == 0 ? "beyond " + format_bytes(level.below)
            : level.below == 0
                ? "up to " + format_bytes(level.level.bytes)
                : format_bytes(level.below) + " to " + format_bytes(level.level.bytes),
            "", "no size measured"};
    // A level without sizes keeps the "no size measured" set above and an empty `measured`, so its
    // zero-valued medians are never printed as if they were figures.
    if (level.sizes > 0) {
      const bool one = level.sizes == 1;
      row.measured = one ? format_bytes(level.first) + ", 1 size"
                         : format_bytes(level.first) + " to " + format_bytes(level.last) + ", " +
                               std::to_string(level.sizes) + " sizes";
      row.figures =
          fixed(level.median_ns, 2) + " ns" +
          (one ? ""
               : " (" + fixed(level.lowest_ns, 2) + " to " + fixed(level.highest_ns, 2) + ")") +
          (level.unreliable == 0 ? "" : ", " + std::to_string(level.unreliable) + " unreliable");
      // The two extra characters keep a gap after the longest entry: one of 30 characters widens
      // the column from 28 to 32.
      measured_width = std::max(measured_width, row.measured.size() + 2);
    }
    bounds_width = std::max(bounds_width, row.bounds.size() + 2);
    rows.push_back(row);
  }
  for (const Row& row : rows) {
    // An empty `measured` is left out instead of padded, so "no size measured" starts right after
    // the bounds column.
    text += "  " + pad(row.name, 8, false) + pad(row.bounds, bounds_width, false) +
            (row.measured.empty() ? "" : pad(row.measured, measured_width, false)) + row.figures +
            "\n";
  }
  return text;
}

// Prints one row per size. The main figures come from the first entry of `point.chains`, the
// --chains count; with more than one chain, the second entry, the 1-chain run, fills the two extra
// columns. Marks met on the way are gathered and explained under the table.
std::string latency_table(const Latency& latency) {
  std::string text = latency_header(latency);
  const bool more = latency.chains > 1;
  text += "\nns per load, " + std::to_string(latency.chains) + chains_word(latency.chains) +
          (more ? " (and the median of 1 chain, and the loads in flight)" : "") + "\n";
  text += pad("Size", 10, false) + pad("Best", 9, true) + pad("Median", 10, true) +
          pad("Worst", 10, true) + pad("Loads/sample", 14, true) + pad("Samples", 9, true);
  if (more) text += pad("1 chain", 10, true) + pad("In flight", 11, true);
  text += "\n";
  internal::Marks marks;
  bool implausible = false;  // a figure of loads in flight marked "!"
  for (const LatencyPoint& point : latency.points) {
    // A point without chains has no figures to show, and front() on the empty vector would be
    // undefined.
    if (point.chains.empty()) continue;
    const engine::KernelSamples& samples = point.chains.front().samples;
    const LatencySummary s = summarize_latency(samples);
    // `marks` is carried through every row, so that the notes below the table can explain the
    // marks that were used.
    const char* mark = internal::mark(samples, engine::summarize(samples), 0.0, 1, marks);
    text += pad(format_bytes(point.size_bytes), 10, false) + pad(fixed(s.best_ns, 2), 9, true) +
            pad(fixed(s.median_ns, 2) + mark, 10, true) + pad(fixed(s.worst_ns, 2), 10, true) +
            pad(std::to_string(loads_per_sample(point.chains.front())), 14, true) +
            pad(std::to_string(s.counted), 9, true);
    // The size is tested as well as `more`, since a point may hold a single entry; its row then
    // ends before the two extra columns.
    if (more && point.chains.size() > 1) {
      const engine::KernelSamples& one = point.chains[1].samples;
      const char* one_mark = internal::mark(one, engine::summarize(one), 0.0, 1, marks);
      const bool plausible = in_flight_plausible(point.chains);
      // Sticky: one implausible row is enough to print the "!" note, which appears once after the
      // table.
      implausible = implausible || !plausible;
      // A plausible figure gets a trailing space where an implausible one gets "!", so the digits
      // line up in both cases.
      text += pad(fixed(summarize_latency(one).median_ns, 2) + one_mark, 10, true) +
              pad(fixed(loads_in_flight(point.chains), 2) + (plausible ? " " : "!"), 11, true);
    }
    text += "\n";
  }
  // The ns are per load of one chain, not per load of all chains. With 4 chains at 100 ns and 1
  // chain at 80 ns, the loads in flight are 4 x 80 / 100 = 3.2.
  text +=
      "\nns per load = a sample's seconds / the loads each chain made in it, one after "
      "another (every\naddress the value of the load before); in flight = chains x ns of 1 "
      "chain / ns of them.\n";
  text += internal::marks_text(marks, "that size");
  if (implausible) {
    text += "! not loads in flight: outside 1 to " + std::to_string(latency.chains) +
            ", the two chain counts' figures were disturbed or\n  measured with the lines in "
            "different caches.\n";
  }
  if (!latency.points.empty()) text += levels_text(latency);
  return text;
}

// Writes one line per chain count and size, where the table folds both counts into one row. The
// order of the values below must match the header's column names.
std::string latency_csv(const Latency& latency) {
  std::string text =
      "size_bytes,chains,best_ns,median_ns,worst_ns,spread_fraction,loads_per_sample,samples,"
      "clean_samples,unreliable,loads_in_flight,loads_in_flight_implausible,cycle_whole,"
      "caches_measured,complete\n";
  // These last two columns describe the whole sweep, so they are built once and repeated on each
  // line. The levels go through csv_field() because they are free text inside a comma-separated
  // line.
  const std::string complete =
      internal::csv_field(measured_levels_text(caches_as_measured(latency), "; ")) + "," +
      (latency.incomplete.empty() ? "true" : "false");
  for (const LatencyPoint& point : latency.points) {
    for (const ChainSamples& chain : point.chains) {
      const LatencySummary s = summarize_latency(chain.samples);
      // A single chain has one load in flight by definition. In a sweep of 4 chains the 1-chain
      // line therefore says 1.000 and is not flagged implausible, while the 4-chain line carries
      // the ratio of the two.
      const double in_flight = chain.chains == 1 ? 1.0 : loads_in_flight(point.chains);
      text += std::to_string(point.size_bytes) + "," + std::to_string(chain.chains) + "," +
              fixed(s.best_ns, 3) + "," + fixed(s.median_ns, 3) + "," + fixed(s.worst_ns, 3) + "," +
              fixed(s.spread, 4) + "," + std::to_string(loads_per_sample(chain)) + "," +
              std::to_string(s.counted) + "," + std::to_string(s.clean) + "," +
              (chain.samples.unreliable ? "true" : "false") + "," + fixed(in_flight, 3) + "," +
              (chain.chains == 1 || in_flight_plausible(point.chains) ? "false" : "true") + "," +
              (point.cycle.whole ? "true" : "false") + "," + complete + "\n";
    }
  }
  return text;
}

}  // namespace

// Builds strictly growing upper bounds, which latency_levels() turns into adjoining ranges. It
// takes the caches in the order the machine lists them and does not sort.
std::vector<MemoryLevel> memory_levels(const Machine& machine) {
  std::vector<MemoryLevel> levels;
  for (const topology::Cache& cache : machine.caches) {
    // A cache of 0 bytes is skipped because 0 is reserved for memory. One no larger than the last
    // kept would cover an empty range: of 32 KiB, 1 MiB and 512 KiB, the third is dropped.
    if (cache.bytes == 0 || (!levels.empty() && cache.bytes <= levels.back().bytes)) continue;
    levels.push_back({cache.name, cache.bytes});
  }
  // Memory is added unconditionally, so the list is never empty and its last entry has no upper
  // bound.
  levels.push_back({"memory", 0});
  return levels;
}

// Walks the levels from smallest to largest and, for each, scans all points for those in its
// range. Only 1-chain figures count, so a sweep with --chains above 1 is summarized from its
// additional 1-chain runs.
std::vector<LevelSummary> latency_levels(const Latency& latency) {
  std::vector<LevelSummary> summary;
  std::uint64_t below = 0;
  for (const MemoryLevel& level : memory_levels(latency.machine)) {
    LevelSummary found;
    found.level = level;
    found.below = below;
    std::vector<double> medians;
    for (const LatencyPoint& point : latency.points) {
      // Each range excludes its lower bound and includes its upper one, so no size falls in two
      // levels. With caches of 32 KiB and 1 MiB, a 32 KiB set belongs to the first and a 48 KiB
      // set to the second.
      if (point.size_bytes <= below || (level.bytes != 0 && point.size_bytes > level.bytes)) {
        continue;
      }
      for (const ChainSamples& chain : point.chains) {
        if (chain.chains != 1) continue;
        const double ns = summarize_latency(chain.samples).median_ns;
        // `first` is set once and `last` is overwritten each time, which gives the smallest and
        // largest only because the points come by ascending size.
        if (found.sizes == 0) found.first = point.size_bytes;
        found.last = point.size_bytes;
        ++found.sizes;
        found.unreliable += chain.samples.unreliable ? 1 : 0;
        medians.push_back(ns);
      }
    }
    // Without this test, front(), back() and the indexing would read an empty vector. The figures
    // then stay 0.0, and `sizes` of 0 tells a reader to ignore them.
    if (!medians.empty()) {
      std::sort(medians.begin(), medians.end());
      const std::size_t n = medians.size();
      // An even count averages the two middle values: 4, 5, 7 and 9 ns give (5 + 7) / 2 = 6 ns. An
      // odd count takes the middle one, index 1 of three.
      found.median_ns = n % 2 == 1 ? medians[n / 2] : (medians[n / 2 - 1] + medians[n / 2]) / 2.0;
      found.lowest_ns = medians.front();
      found.highest_ns = medians.back();
    }
    // Levels without a measured size are kept too, so the result matches memory_levels() entry for
    // entry.
    summary.push_back(found);
    below = level.bytes;
  }
  return summary;
}

// Reduces the sweep to one curve point per 1-chain run, its size and median, and hands that to the
// knee search. It is computed anew at each call, from the points alone, so the table, CSV, JSON
// and warnings agree.
std::vector<MeasuredLevel> caches_as_measured(const Latency& latency) {
  std::vector<sizing::CurvePoint> curve;
  for (const LatencyPoint& point : latency.points) {
    for (const ChainSamples& chain : point.chains) {
      if (chain.chains == 1) {
        curve.push_back({point.size_bytes, summarize_latency(chain.samples).median_ns});
      }
    }
  }
  return measured_levels(latency.machine, 1, curve, sizing::latency_knees());
}

// True for a sweep without points, as all_of() is on an empty range; to_json() adds its own test
// for that. A cycle left at its defaults counts as not whole.
bool cycles_whole(const Latency& latency) {
  return std::all_of(latency.points.begin(), latency.points.end(),
                     [](const LatencyPoint& point) { return point.cycle.whole; });
}

namespace internal {

// Writes both the raw samples and the figures derived from them. read_latency_point() takes back
// only the raw part, so the derived keys serve other readers of the JSON and cannot disagree with
// the samples after a round trip.
Json latency_point_json(const LatencyPoint& point) {
  Json chains = Json::array();
  for (const ChainSamples& chain : point.chains) {
    const LatencySummary s = summarize_latency(chain.samples);
    Json entry = {{"chains", chain.chains},
                  {"chain_loads_per_pass", chain.samples.bytes_per_pass},
                  {"passes_per_sample", chain.samples.passes_per_sample},
                  {"loads_per_sample", loads_per_sample(chain)},
                  {"best_ns", s.best_ns},
                  {"median_ns", s.median_ns},
                  {"worst_ns", s.worst_ns},
                  {"spread_fraction", s.spread}};
    // The key for the samples' loads must stay the same as the one read_latency_point() passes to
    // read_samples().
    internal::put_samples(entry, chain.samples, "samples_chain_loads");
    chains.push_back(std::move(entry));
  }
  Json entry = {{"size_bytes", point.size_bytes},
                {"lines", point.lines},
                {"cycle", internal::cycle_json(point.cycle)}};
  // Null means the amount is not known, which differs from a known 0; latency_warnings() warns
  // only about the latter.
  entry["huge_page_bytes"] = point.huge_page_bytes ? Json(*point.huge_page_bytes) : Json(nullptr);
  entry["placement_check"] = internal::placement_check_json(point.placement);
  entry["loads_in_flight"] = point.chains.size() > 1 ? loads_in_flight(point.chains) : 1.0;
  entry["loads_in_flight_implausible"] = !in_flight_plausible(point.chains);
  // Trials are written only when there were several, and the reader accepts their absence, leaving
  // `trials` empty.
  if (point.trials.size() > 1) {
    entry["runs"] = point.trials.size();
    entry["trials"] = trials_json(point.trials);
  }
  entry["chains"] = chains;
  return entry;
}

// Fills `point` field by field. The readers for the point and its chains are built on the same
// `error` string, so a failure at either depth reaches the caller with its path. On false, `point`
// may be partly filled.
bool read_latency_point(const Json& object, const std::string& path, LatencyPoint& point,
                        std::string& error) {
  FieldReader point_in(object, path, error);
  point_in.whole("size_bytes", point.size_bytes);
  point_in.whole("lines", point.lines);
  if (const Json* cycle = point_in.field("cycle")) {
    read_cycle(point_in, *cycle, point.cycle, error);
  }
  // Null, like any value that is not an unsigned number, leaves the optional empty instead of
  // failing the read.
  if (point_in.has("huge_page_bytes") && object.at("huge_page_bytes").is_number_unsigned()) {
    point.huge_page_bytes = object.at("huge_page_bytes").get<std::uint64_t>();
  }
  read_placement_check(point_in, point.placement, error);
  // ok() comes first so that an earlier error is not overwritten, and has() guards at(), which
  // throws on a missing key. The point's path is put in front of the message, giving for example
  // "points[3]." and then the detail.
  if (point_in.ok() && point_in.has("trials") &&
      !trials_from_json(object.at("trials"), point.trials, error)) {
    error = path + "." + error;
    return false;
  }
  // A null pointer means no usable array; the loop condition tests it before touching size(). The
  // trials had to be read earlier, since each chain's samples are checked against their number.
  const Json* chains = point_in.array("chains");
  for (std::size_t k = 0; chains != nullptr && k < chains->size() && point_in.ok(); ++k) {
    FieldReader chain_in(chains->at(k), point_in.path("chains") + "[" + std::to_string(k) + "]",
                         error);
    ChainSamples chain;
    chain_in.whole("chains", chain.chains);
    chain_in.whole("chain_loads_per_pass", chain.samples.bytes_per_pass);
    chain_in.whole("passes_per_sample", chain.samples.passes_per_sample);
    read_samples(chain_in, "samples_chain_loads", chain.samples);
    if (const std::string problem = trials_problem(point.trials.size(), chain.samples);
        point_in.ok() && !problem.empty()) {
      chain_in.fail("samples_s", problem);
    }
    point.chains.push_back(std::move(chain));
  }
  return point_in.ok();
}

}  // namespace internal

// Builds the document that from_json() reads; a key renamed here must be renamed there as well.
// Some entries, such as "cycles_whole" and "caches_measured", are computed from the points and are
// not read back.
Json to_json(const Latency& latency) {
  Json points = Json::array();
  for (const LatencyPoint& point : latency.points) {
    points.push_back(internal::latency_point_json(point));
  }
  Json json = {
      {"schema", "memband-latency/" + std::to_string(kLatencySchemaVersion)},
      {"program", {{"name", "memband"}, {"version", latency.version}}},
      {"context", internal::context_json(latency.context)},
      {"machine", internal::machine_json(latency.machine)},
      {"date", latency.date},
      {"threads", latency.worker_pus.size()},
  };
  internal::put_placement(json, latency.placement);
  json["worker_pus"] = latency.worker_pus;
  json["chase"] = internal::chase_json(latency.chase);
  json["chains"] = latency.chains;
  json["steps_per_octave"] = latency.steps_per_octave;
  json["timing"] = engine::timing_name(latency.sampling.timing);
  internal::put_sampling(json, latency.sampling, latency.timekeeping);
  // An empty sweep must not claim whole cycles, though cycles_whole() alone would return true for
  // it.
  json["cycles_whole"] = cycles_whole(latency) && !latency.points.empty();
  json["complete"] = latency.incomplete.empty();
  // The reason is present only beside "complete": false, which is the one case where from_json()
  // asks for it.
  if (!latency.incomplete.empty()) json["incomplete_reason"] = latency.incomplete;
  json["planned_points"] = latency.planned_points;
  json["caches_measured"] = {{"from", "1 chain's median ns per load"},
                             {"levels", measured_levels_json(caches_as_measured(latency))}};
  json["points"] = points;
  return json;
}

// Checks the shape and schema first, then reads the head, the settings and the points. A false
// return leaves `latency` with whatever was read up to the error, so callers should use it only on
// true.
bool from_json(const Json& json, Latency& latency, std::string& error) {
  error.clear();
  // Starting from defaults keeps values of an earlier report, above all its points, from mixing
  // with the new ones.
  latency = Latency{};
  FieldReader in(json, "", error);
  if (!json.is_object()) return in.fail("report", "not a JSON object");
  if (schema_version(json, "memband-latency/") != kLatencySchemaVersion) {
    return in.fail("schema", "not memband-latency/1");
  }
  internal::read_head(in, json, latency.version, latency.context, latency.machine, latency.date,
                      latency.placement, latency.worker_pus, error);
  if (const Json* chase = in.field("chase")) internal::read_chase(in, *chase, latency.chase, error);
  in.whole("chains", latency.chains);
  in.whole("steps_per_octave", latency.steps_per_octave);
  internal::read_timing(in, latency.sampling.timing);
  internal::read_sampling(in, latency.sampling, latency.timekeeping, error);
  // `complete` is only a local: in the struct, completeness is an empty `incomplete`, so the flag
  // just decides whether a reason has to be read.
  bool complete = true;
  in.boolean("complete", complete);
  if (!complete) in.text("incomplete_reason", latency.incomplete);
  in.whole("planned_points", latency.planned_points);
  const Json* points = in.array("points");
  // Stops at the first bad point, so that `error` keeps naming the first problem and later points
  // cannot replace it.
  for (std::size_t i = 0; points != nullptr && i < points->size() && in.ok(); ++i) {
    LatencyPoint point;
    internal::read_latency_point(points->at(i), "points[" + std::to_string(i) + "]", point, error);
    latency.points.push_back(std::move(point));
  }
  return in.ok();
}

// Collects the warnings in a fixed order: unreliable samples and huge pages, then cache levels
// that behave unlike their report, then placement. Both chain counts of a size are looked at, each
// under its own label.
std::vector<std::string> latency_warnings(const Latency& latency) {
  std::string unreliable;
  std::string cause;
  bool huge_missing = false;
  for (const LatencyPoint& point : latency.points) {
    for (const ChainSamples& chain : point.chains) {
      add_unreliable(unreliable, cause,
                     format_bytes(point.size_bytes) + ", " + std::to_string(chain.chains) +
                         chains_word(chain.chains),
                     chain.samples);
    }
    // A working set smaller than one huge page cannot fill one, so it is not counted as missing
    // any. An unknown amount does not count either, because an empty optional never equals 0.
    huge_missing = huge_missing ||
                   (point.size_bytes >= kHugePage && point.huge_page_bytes == std::uint64_t{0});
  }
  std::vector<std::string> warnings =
      warnings_of(unreliable, cause, latency.sampling, huge_missing, latency.context);
  for (const std::string& warning : measured_level_warnings(caches_as_measured(latency))) {
    warnings.push_back("warning: " + warning);
  }
  // The first size placed short, so that a sweep warns in a few lines.
  for (const LatencyPoint& point : latency.points) {
    const std::vector<std::string> misplaced = placement_warning_lines(
        point.placement, " (first at " + format_bytes(point.size_bytes) + ")");
    // Sizes whose pages lie as asked give no lines and are passed over; the first that does give
    // some ends the search.
    if (misplaced.empty()) continue;
    warnings.insert(warnings.end(), misplaced.begin(), misplaced.end());
    break;
  }
  return warnings;
}

// The table and CSV builders are passed as functions, so only the one that `format` calls for
// needs to run.
std::string text(const Latency& latency, Format format) {
  return internal::in_format(latency, format, latency_table, latency_csv);
}

}  // namespace memband::report
