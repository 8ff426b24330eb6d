// The loaded run's report: latency against the bandwidth the other workers draw, its JSON
// layout written and read, its table and CSV, its warnings.
#include <cmath>

#include "report/internal/json.hpp"
#include "report/internal/sizing.hpp"
#include "report/internal/text.hpp"
#include "report/loaded.hpp"

namespace memband::report {

namespace {

using internal::field_line;
using internal::FieldReader;
using internal::fixed;
using internal::pad;

// The load as a run of the load workers, for what the reports say of its size.
Run load_run(const Loaded& loaded) {
  // Only the size, the residency check and the load workers' PUs are filled in. That is enough for
  // the sizing lines, the size columns of the CSV, the residency JSON and the sizing warnings; the
  // other members keep their defaults, so no figures can be taken from this Run.
  Run run;
  run.size_bytes = loaded.load_size_bytes;
  run.elements = loaded.load_elements;
  run.size_found = loaded.load_size_found;
  run.result.residency = loaded.residency;
  if (!loaded.worker_pus.empty()) {
    // The first entry is the latency worker, which is no part of the load. The check for an empty
    // list matters, as begin() + 1 would step past its end.
    run.result.worker_pus.assign(loaded.worker_pus.begin() + 1, loaded.worker_pus.end());
  }
  return run;
}

// Whether the load kernel writes an array: a kernel that only reads has no stores to speak of.
bool load_stores(const Loaded& loaded) {
  engine::Kernel kernel;
  // The order of the two tests matters: `kernel` is filled only when the name is known. An unknown
  // name counts as a kernel that stores.
  return !engine::kernel_from_name(loaded.load_kernel, kernel) || kernel.spec().writes != 0;
}

// The kernel set and its stores, as the Load line and the JSON give them.
std::string load_set_text(const Loaded& loaded) {
  return load_stores(loaded) ? internal::kernel_set_text(loaded.kernel_set)
                             : loaded.kernel_set.name + ", no stores";
}

// "3 (core): the chase on PU 0, 2 loading (triad) on PUs 1,2", or "..., not pinned: the
// chase and 2 loading (triad)".
std::string threads_line(const Loaded& loaded) {
  const std::vector<std::vector<unsigned>>& pus = loaded.worker_pus;
  // The chase takes the first place, so 3 workers are 1 chase and 2 loading. Without the test for
  // an empty list the unsigned subtraction would wrap to a huge count.
  const std::size_t load = pus.empty() ? 0 : pus.size() - 1;
  const std::string chase_pus = pus.empty() ? "" : pinning_text({pus.front()});
  // A chase without load workers gives an empty text here, the same as load workers that are not
  // pinned.
  const std::string load_pus =
      load == 0 ? "" : pinning_text(std::vector<std::vector<unsigned>>(pus.begin() + 1, pus.end()));
  const std::string head =
      std::to_string(pus.size()) + " (" + loaded.placement.bind + ")" +
      (loaded.placement.cpu_node ? " of NUMA node " + std::to_string(*loaded.placement.cpu_node)
                                 : "");
  const std::string loading = std::to_string(load) + " loading (" + loaded.load_kernel + ")";
  // An empty PU text stands for "not pinned". When both are empty it is said once for all workers;
  // when only one is, the line below says it of that side alone.
  if (chase_pus.empty() && load_pus.empty()) return head + ", not pinned: the chase and " + loading;
  return head + ": the chase " + (chase_pus.empty() ? "not pinned" : "on PU " + chase_pus) + ", " +
         loading + (load_pus.empty() ? ", not pinned" : " on PUs " + load_pus);
}

using internal::chase_text;
using internal::clock_line_text;
using internal::cycle_text;
using internal::disturbance_text;
using internal::huge_pages_line;
using internal::machine_lines;
using internal::Marks;
using internal::marks_text;
using internal::samples_line;
using internal::where_text;

// Builds the header field by field, then one row per measured delay, then the notes. Lines that
// depend on the run, such as trials, where it ran or an early stop, appear only when there is
// something to say. The marks are gathered while the rows are written, so their explanation can
// only follow the rows.
std::string loaded_table(const Loaded& loaded) {
  std::string text = "memband " + loaded.version +
                     ": loaded latency, one worker's load-to-use wait while the others load "
                     "the memory\n\n";
  text += machine_lines(loaded.machine, threads_line(loaded));
  text += field_line("Chase", format_bytes(loaded.chase_bytes) + ", " + chase_text(loaded.chase));
  text += field_line("Cycle check", cycle_text(loaded.cycle, loaded.lines));
  const Run load_as_run = load_run(loaded);
  // A size that was found is given in its own words and closed with a semicolon; a size that was
  // given is stated per array. Both lead into the same sentence about the delay.
  text += field_line(
      "Load", loaded.load_kernel + " (" + load_set_text(loaded) + ") over " +
                  (loaded.load_size_found ? loaded.load_size_found->words(format_bytes) + ";"
                                          : format_bytes(loaded.load_size_bytes) + " per array,") +
                  " after each " + std::to_string(loaded.block_elements) +
                  " elements of each array a delay of spin iterations (about a "
                  "processor cycle each)");
  text += internal::sizing_lines(load_as_run);
  std::string delays;
  for (const std::uint64_t delay : loaded.delays) {
    delays += (delays.empty() ? "" : ", ") + std::to_string(delay);
  }
  text += field_line("Delays", delays);
  text += internal::placement_lines(loaded.placement, loaded.placement_check);
  const Timekeeping& time = loaded.timekeeping;
  text += field_line("Clock", clock_line_text(time.clock_name, time.clock_resolution_s,
                                              loaded.sampling.resolutions_per_sample));
  text += field_line("Samples", samples_line(loaded.sampling, "delay"));
  // One trial has no run-to-run spread, so these two lines need at least two.
  if (loaded.trials.size() > 1) {
    // Holds pointers to the samples inside loaded.points, not copies; they stay valid because
    // `loaded` is const here and outlives the vector.
    std::vector<std::pair<std::string, const engine::KernelSamples*>> all;
    for (const LoadedPoint& point : loaded.points) {
      all.emplace_back("the chase at delay " + std::to_string(point.delay), &point.latency);
    }
    text += field_line("Trials", internal::trials_line(loaded.trials, "delays",
                                                       "a chase and load arrays of its own"));
    text += field_line("Run-to-run", "at most " + internal::largest_run_to_run(all));
  }
  text += field_line("Timing", "window: every worker works until the sample's time is up");
  text += field_line("Disturbance", disturbance_text(time.sources));
  text += field_line("Huge pages",
                     huge_pages_line(loaded.huge_page_bytes, loaded.chase_bytes, loaded.context));
  if (const std::string where = where_text(loaded.context); !where.empty()) {
    text += field_line("Run", where);
  }
  if (!loaded.incomplete.empty()) {
    // Points are added as they are measured while `delays` holds the whole plan, so a run stopped
    // after 3 of 5 delays reads "3 of 5 delays measured".
    text += field_line("INCOMPLETE", std::to_string(loaded.points.size()) + " of " +
                                         std::to_string(loaded.delays.size()) +
                                         " delays measured, then: " + loaded.incomplete);
  }
  text += field_line("Date", loaded.date);
  text += "\n" + pad("Delay", 8, false) + pad("Load GB/s", 11, true) + pad("Median ns", 11, true) +
          pad("Best ns", 10, true) + pad("Worst ns", 10, true) + pad("Samples", 9, true) +
          pad("Disturbed", 11, true) + "\n";
  // One set of marks for all rows, so that the notes under the table cover each mark used in it.
  Marks marks;
  for (const LoadedPoint& point : loaded.points) {
    const latency::LatencySummary s = latency::summarize_latency(point.latency);
    const engine::Summary load = engine::summarize(point.bandwidth);
    // The mark is worked out from the chase's samples, not the load's, which is why it stands
    // beside the median ns and the GB/s column carries none.
    const char* mark =
        internal::mark(point.latency, engine::summarize(point.latency), 0.0, 1, marks);
    // Disturbed samples are those counted but not clean: 20 counted with 17 clean shows 3.
    text += pad(std::to_string(point.delay), 8, false) + pad(fixed(load.median_gbps, 2), 11, true) +
            pad(fixed(s.median_ns, 2) + mark, 11, true) + pad(fixed(s.best_ns, 2), 10, true) +
            pad(fixed(s.worst_ns, 2), 10, true) + pad(std::to_string(s.counted), 9, true) +
            pad(std::to_string(s.counted - s.clean), 11, true) + "\n";
  }
  text +=
      "\nLoad GB/s = 10^9 bytes a second that the load workers moved together, counted as "
      "memband counts\nthem (words x 8 x elements), over each window; ns = the chase's own "
      "seconds in a window (its\nfirst load to its last, without the wait for the load "
      "workers' last blocks) / its loads (median).\n";
  text += marks_text(marks, "that delay");
  return text;
}

// Writes one row per measured delay. The load's name and thread count, its size columns and
// `complete` repeat on each row, so the rows of several runs can be joined and still be told
// apart. Header and row are two separate lists of columns and must be changed together.
std::string loaded_csv(const Loaded& loaded) {
  std::string text =
      "delay,load_kernel,load_threads,load_gbps,median_ns,best_ns,worst_ns,spread_fraction,"
      "samples,clean_samples,unreliable,complete" +
      internal::size_csv_header(load_run(loaded)) + "\n";
  // The size columns follow `complete` with no comma written here, in the header as in the rows,
  // so the two helpers have to supply the separator and agree on the columns. Both get the same
  // load_run().
  const std::string sized = internal::size_csv_values(load_run(loaded));
  const std::size_t load = loaded.worker_pus.empty() ? 0 : loaded.worker_pus.size() - 1;
  // A property of the run, not of the delay: a run that stopped early has "false" on its good rows
  // too.
  const char* complete = loaded.incomplete.empty() ? "true" : "false";
  for (const LoadedPoint& point : loaded.points) {
    const latency::LatencySummary s = latency::summarize_latency(point.latency);
    text += std::to_string(point.delay) + "," + loaded.load_kernel + "," + std::to_string(load) +
            "," + fixed(engine::summarize(point.bandwidth).median_gbps, 3) + "," +
            fixed(s.median_ns, 3) + "," + fixed(s.best_ns, 3) + "," + fixed(s.worst_ns, 3) + "," +
            fixed(s.spread, 4) + "," + std::to_string(s.counted) + "," + std::to_string(s.clean) +
            "," + (point.latency.unreliable ? "true" : "false") + "," + complete + sized + "\n";
  }
  return text;
}

}  // namespace

// Writes both the summary figures, for whoever reads the JSON, and the raw samples they come from.
// read_points() rebuilds a point from the samples, so a change to the names of the sample arrays
// has to be made on both sides.
Json to_json(const Loaded& loaded) {
  Json points = Json::array();
  for (const LoadedPoint& point : loaded.points) {
    const latency::LatencySummary s = latency::summarize_latency(point.latency);
    const engine::Summary load = engine::summarize(point.bandwidth);
    Json entry = {{"delay", point.delay},
                  {"load_gbps", load.median_gbps},
                  {"load_best_gbps", load.best_gbps},
                  {"load_worst_gbps", load.worst_gbps},
                  {"best_ns", s.best_ns},
                  {"median_ns", s.median_ns},
                  {"worst_ns", s.worst_ns},
                  {"spread_fraction", s.spread}};
    // The windows' seconds and counts; the chase's own seconds beside them.
    internal::put_samples(entry, point.bandwidth, "samples_bytes");
    // Entry k of these two arrays belongs to the same window as entry k of the samples written
    // from point.bandwidth. read_chase_samples() relies on that and refuses arrays of another
    // length.
    Json loads = Json::array();
    Json chase_seconds = Json::array();
    for (const engine::Sample& sample : point.latency.samples) {
      loads.push_back(sample.bytes);
      chase_seconds.push_back(sample.seconds);
    }
    entry["samples_loads"] = loads;
    entry["samples_chase_s"] = chase_seconds;
    // A single trial writes neither field, so a reader has to take their absence as "one trial".
    if (point.latency.trials.size() > 1) {
      // The chase's figures of each trial, and its run-to-run spread, over the load's.
      const engine::Summary chase = engine::summarize(point.latency);
      Json medians = Json::array();
      for (const double median : chase.trial_median_gbps) {
        // In the chase's samples `bytes` holds loads, so the summary's rates are loads over time;
        // latency_ns() turns each into the ns per load that the field's name promises.
        medians.push_back(internal::latency_ns(median));
      }
      entry["trial_median_ns"] = medians;
      entry["run_to_run_fraction"] = chase.run_to_run;
    }
    points.push_back(std::move(entry));
  }
  // The load's own count leaves out the chase, while "threads" below counts all workers: 4 workers
  // give "threads" 4 and a load of 3.
  const std::size_t load_threads = loaded.worker_pus.empty() ? 0 : loaded.worker_pus.size() - 1;
  Json json = {
      {"schema", "memband-loaded/" + std::to_string(kLoadedSchemaVersion)},
      {"program", {{"name", "memband"}, {"version", loaded.version}}},
      {"context", internal::context_json(loaded.context)},
      {"machine", internal::machine_json(loaded.machine)},
      {"date", loaded.date},
      {"threads", loaded.worker_pus.size()},
  };
  internal::put_placement(json, loaded.placement);
  json["worker_pus"] = loaded.worker_pus;
  json["latency_worker"] = {
      {"size_bytes", loaded.chase_bytes},
      {"lines", loaded.lines},
      {"chase", internal::chase_json(loaded.chase)},
      {"cycle", internal::cycle_json(loaded.cycle)},
      {"huge_page_bytes", loaded.huge_page_bytes ? Json(*loaded.huge_page_bytes) : Json(nullptr)}};
  json["placement_check"] = internal::placement_check_json(loaded.placement_check);
  // For a kernel that only reads, "stores" is "none" whatever the kernel set would use.
  // read_load() accepts that word and then leaves the kernel set's stores at their default.
  json["load"] = {{"kernel", loaded.load_kernel},
                  {"threads", load_threads},
                  {"kernel_set", loaded.kernel_set.name},
                  {"stores", load_stores(loaded) ? stores_word(loaded.kernel_set.stores) : "none"},
                  {"size_bytes", loaded.load_size_bytes},
                  {"elements", loaded.load_elements},
                  {"block_elements", loaded.block_elements},
                  {"delay_unit", "spin iterations"}};
  if (loaded.load_size_found) {
    json["load"]["size_found"] = internal::growth_json(*loaded.load_size_found);
  }
  // Absent, not null, when the arrays were not checked; the reader tests for the field before it
  // reads it.
  if (loaded.residency) json["load"]["residency"] = internal::residency_json(load_run(loaded));
  json["delays"] = loaded.delays;
  json["timing"] = engine::timing_name(loaded.sampling.timing);
  internal::put_sampling(json, loaded.sampling, loaded.timekeeping);
  // Completeness is held as an empty `incomplete` text. The reason is written only for an
  // incomplete run, and from_json() asks for it only then.
  json["complete"] = loaded.incomplete.empty();
  if (!loaded.incomplete.empty()) json["incomplete_reason"] = loaded.incomplete;
  // Together with the length of "points" this tells how far the run got: 5 planned and 3 points
  // means it stopped after the third.
  json["planned_points"] = loaded.delays.size();
  if (loaded.trials.size() > 1) {
    json["runs"] = loaded.trials.size();
    json["trials"] = trials_json(loaded.trials);
  }
  json["points"] = points;
  return json;
}

namespace {

// The latency worker's object: its lines, chase, cycle and huge pages.
void read_latency_worker(const Json& worker, Loaded& loaded, std::string& error) {
  // All the readers share one `error`, so a failure in this object also shows to the caller, which
  // has no return value to go by.
  FieldReader worker_in(worker, "latency_worker", error);
  worker_in.whole("size_bytes", loaded.chase_bytes);
  worker_in.whole("lines", loaded.lines);
  if (const Json* chase = worker_in.field("chase")) {
    internal::read_chase(worker_in, *chase, loaded.chase, error);
  }
  if (const Json* cycle = worker_in.field("cycle")) {
    internal::read_cycle(worker_in, *cycle, loaded.cycle, error);
  }
  // Null, as to_json() writes it for an unknown figure, leaves the optional unset. A 0 is kept as
  // a value, and the difference counts: loaded_warnings() warns on 0 but not on unset.
  if (worker_in.has("huge_page_bytes") && worker.at("huge_page_bytes").is_number_unsigned()) {
    loaded.huge_page_bytes = worker.at("huge_page_bytes").get<std::uint64_t>();
  }
}

// The load's object: its kernel, kernel set and stores, sizes and blocks.
void read_load(const Json& load, Loaded& loaded, std::string& error) {
  FieldReader load_in(load, "load", error);
  load_in.text("kernel", loaded.load_kernel);
  engine::Kernel kernel;
  // Looked up only while nothing has failed, so a kernel field that could not be read is not
  // reported a second time as an unknown name.
  if (load_in.ok() && !engine::kernel_from_name(loaded.load_kernel, kernel)) {
    load_in.fail("kernel", "unknown kernel '" + loaded.load_kernel + "'");
  }
  load_in.text("kernel_set", loaded.kernel_set.name);
  std::string stores;
  if (load_in.text("stores", stores)) {
    // "none" is tested first because it names no kind of store; any other word has to be one that
    // stores_from_word() knows.
    if (stores != "none" &&
        !internal::stores_from_word(stores, stores_word(kernels::Stores::streaming),
                                    loaded.kernel_set.stores)) {
      load_in.fail("stores", "neither nt, cached nor none");
    }
  }
  load_in.whole("size_bytes", loaded.load_size_bytes);
  load_in.whole("elements", loaded.load_elements);
  load_in.whole("block_elements", loaded.block_elements);
  // Comes after "size_bytes", since read_growth() is handed the size just read.
  if (load_in.ok() && load_in.has("size_found")) {
    sizing::Growth growth;
    // Read into a local first, so that the optional is set only from a growth that was read whole.
    if (internal::read_growth(load_in, load.at("size_found"), loaded.load_size_bytes, growth,
                              error)) {
      loaded.load_size_found = std::move(growth);
    }
  }
  if (load_in.ok() && load_in.has("residency")) {
    engine::ReadCheck check;
    if (internal::read_residency(load_in, load.at("residency"), check, error)) {
      loaded.residency = check;
    }
  }
}

// The chase's loads and own seconds of every window of a point, into `latency`, which
// holds the windows; false when they are damaged.
bool read_chase_samples(FieldReader& point_in, engine::KernelSamples& latency) {
  const Json* loads = point_in.array("samples_loads");
  if (loads == nullptr) return false;
  // Reports written before the chase timed itself give the windows' seconds only.
  const Json* seconds =
      point_in.has("samples_chase_s") ? point_in.array("samples_chase_s") : nullptr;
  // A null `seconds` may mean that the field is absent, which is allowed, or that it is there and
  // is no array. This check keeps the second case from passing as the first.
  if (!point_in.ok()) return false;
  // Both lengths are checked before the loop, which indexes all three lists by the same k. With 20
  // windows, 20 loads and 19 seconds the error names samples_chase_s; with 19 loads and 19 seconds
  // it names samples_loads.
  if (loads->size() != latency.samples.size() ||
      (seconds != nullptr && seconds->size() != loads->size())) {
    return point_in.fail(seconds != nullptr && seconds->size() != loads->size() ? "samples_chase_s"
                                                                                : "samples_loads",
                         "not as many as samples_s");
  }
  for (std::size_t k = 0; k < loads->size(); ++k) {
    const Json& count = loads->at(k);
    // The negated comparison also refuses NaN, which a plain "< 0" would let through. A count of 0
    // is accepted.
    if (!count.is_number() || !(count.get<double>() >= 0.0)) {
      return point_in.fail("samples_loads", "a count that is not a number of at least 0");
    }
    // Replaces the load workers' bytes, copied in with the windows, by the chase's own loads.
    latency.samples[k].bytes = count.get<double>();
    // Without times of its own the chase keeps the window's seconds, which are already in the
    // sample.
    if (seconds == nullptr) continue;
    const Json& time = seconds->at(k);
    // Zero is refused here, unlike for the counts, because rates are formed by dividing by the
    // seconds.
    if (!time.is_number() || !std::isfinite(time.get<double>()) || !(time.get<double>() > 0.0)) {
      return point_in.fail("samples_chase_s", "a sample that is not a positive number of seconds");
    }
    latency.samples[k].seconds = time.get<double>();
  }
  return true;
}

// Every delay's point; false when one is damaged.
bool read_points(FieldReader& in, Loaded& loaded, std::string& error) {
  // The result of the lookup can be ignored, as read_load() has already failed on an unknown name
  // and the loop below runs only while nothing has failed.
  engine::Kernel kernel;
  (void)engine::kernel_from_name(loaded.load_kernel, kernel);
  const Json* points = in.array("points");
  for (std::size_t i = 0; points != nullptr && i < points->size() && in.ok(); ++i) {
    FieldReader point_in(points->at(i), "points[" + std::to_string(i) + "]", error);
    LoadedPoint point;
    point_in.whole("delay", point.delay);
    point.bandwidth.kernel = kernel;
    if (!internal::read_samples(point_in, "samples_bytes", point.bandwidth)) return false;
    // Needs loaded.trials to be filled already: the samples are held against the number of trials
    // in the report.
    if (const std::string problem = trials_problem(loaded.trials.size(), point.bandwidth);
        !problem.empty()) {
      return point_in.fail("samples_s", problem);
    }
    // The copy gives the chase the same windows and trials as the load. It has to be made after
    // read_samples() has filled `bandwidth` and before read_chase_samples(), which overwrites the
    // bytes and seconds of the copy only.
    point.latency = point.bandwidth;
    if (!read_chase_samples(point_in, point.latency)) return false;
    loaded.points.push_back(std::move(point));
  }
  return in.ok();
}

}  // namespace

// Resets `loaded` before anything is read, so a failed read leaves a partly filled value that must
// not be used. The order of the steps counts: the load's kernel and the trials are needed by
// read_points(), which therefore comes last, and its result is the result of the whole read.
bool from_json(const Json& json, Loaded& loaded, std::string& error) {
  error.clear();
  loaded = Loaded{};
  FieldReader in(json, "", error);
  if (!json.is_object()) return in.fail("report", "not a JSON object");
  // Tested before the fields, so that a report of another kind or version is named as such and not
  // by the first field it lacks.
  if (schema_version(json, "memband-loaded/") != kLoadedSchemaVersion) {
    return in.fail("schema", "not memband-loaded/1");
  }
  internal::read_head(in, json, loaded.version, loaded.context, loaded.machine, loaded.date,
                      loaded.placement, loaded.worker_pus, error);
  if (const Json* worker = in.field("latency_worker")) read_latency_worker(*worker, loaded, error);
  if (const Json* load = in.field("load")) read_load(*load, loaded, error);
  internal::read_placement_check(in, loaded.placement_check, error);
  if (const Json* delays = in.array("delays")) {
    for (const Json& delay : *delays) {
      // Refuses negative numbers and fractions as well as text, since the list holds unsigned
      // counts of iterations.
      if (!delay.is_number_unsigned()) return in.fail("delays", "not a list of whole numbers");
      loaded.delays.push_back(delay.get<std::uint64_t>());
    }
  }
  internal::read_timing(in, loaded.sampling.timing);
  internal::read_sampling(in, loaded.sampling, loaded.timekeeping, error);
  bool complete = true;
  in.boolean("complete", complete);
  // A report that is not complete has to say why; the text then being non-empty is what marks the
  // run as incomplete in the other functions.
  if (!complete) in.text("incomplete_reason", loaded.incomplete);
  // Read before the points, whose samples are checked against the number of trials.
  if (in.ok() && in.has("trials") && !trials_from_json(json.at("trials"), loaded.trials, error)) {
    return false;
  }
  return read_points(in, loaded, error);
}

std::vector<std::string> loaded_warnings(const Loaded& loaded) {
  std::string unreliable;
  std::string cause;
  for (const LoadedPoint& point : loaded.points) {
    // Adds to the same two texts for each delay, so several unreliable delays are handed on
    // together and not as separate warnings.
    internal::add_unreliable(unreliable, cause, "delay " + std::to_string(point.delay),
                             point.latency);
  }
  // The huge page condition compares an optional with 0: it holds only when the figure is known
  // and is zero. An unknown figure raises no warning, nor does a chase smaller than one huge page.
  std::vector<std::string> warnings = internal::warnings_of(
      unreliable, cause, loaded.sampling,
      loaded.chase_bytes >= internal::kHugePage && loaded.huge_page_bytes == std::uint64_t{0},
      loaded.context);
  // The sizing warnings are about the load's arrays, so they are asked of the load as a Run, and
  // the placement warnings come after them.
  for (std::string& warning : sizing_warnings(load_run(loaded))) {
    warnings.push_back(std::move(warning));
  }
  const std::vector<std::string> misplaced = placement_warning_lines(loaded.placement_check);
  warnings.insert(warnings.end(), misplaced.begin(), misplaced.end());
  return warnings;
}

std::string text(const Loaded& loaded, Format format) {
  return internal::in_format(loaded, format, loaded_table, loaded_csv);
}

}  // namespace memband::report
