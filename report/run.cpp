// The report of one run: its table, JSON and CSV, its JSON read back, its warnings.
#include <algorithm>
#include <cmath>

#include "report/internal/json.hpp"
#include "report/internal/sizing.hpp"
#include "report/internal/text.hpp"
#include "report/run.hpp"

namespace memband::report {

namespace {

using internal::context_json;
using internal::FieldReader;
using internal::machine_json;
using internal::read_context;
using internal::read_machine;

// Turns the "kernels" array into KernelSamples, appended in the list's order. The nested reader
// gets the same `error` string as `in`, which is how a fault inside one kernel also ends the loop
// and makes the final in.ok() false. On failure, kernels read before the fault stay in `kernels`,
// so a caller must go by the result and not by the vector.
bool read_kernels(FieldReader& in, const Json& list, int version,
                  std::vector<engine::KernelSamples>& kernels, std::string& error) {
  for (std::size_t i = 0; i < list.size() && in.ok(); ++i) {
    // The reader's path carries the index, so that an error about the third kernel points into
    // "kernels[2]" and not just at "kernels".
    FieldReader kernel_in(list.at(i), in.path("kernels") + "[" + std::to_string(i) + "]", error);
    engine::KernelSamples samples;
    std::string name;
    // The name is looked up only when text() could read it; a missing name is left for the ok()
    // check further down, so that it is not reported as an unknown kernel.
    if (kernel_in.text("kernel", name) && !engine::kernel_from_name(name, samples.kernel)) {
      return kernel_in.fail("kernel", "unknown kernel '" + name + "'");
    }
    kernel_in.whole("bytes_per_pass", samples.bytes_per_pass);
    kernel_in.whole("passes_per_sample", samples.passes_per_sample);
    const Json* times = kernel_in.array("samples_s");
    if (times == nullptr) return false;
    // The bytes of one sample when the file doesn't list them per sample: 1000 bytes per pass and
    // 4 passes give 4000 for each. Both factors become double before the product, so large counts
    // can't wrap around as integers would.
    const double step_bytes = static_cast<double>(samples.bytes_per_pass) *
                              static_cast<double>(samples.passes_per_sample);
    // A null pointer here has two meanings: a version 1 layout, which is read without these
    // arrays, or a version 2 layout where the array is missing. The ok() check below tells them
    // apart by stopping the second case; after it, null means version 1.
    const Json* bytes = version >= 2 ? kernel_in.array("samples_bytes") : nullptr;
    const Json* disturbed = version >= 2 ? kernel_in.array("disturbed") : nullptr;
    if (!kernel_in.ok()) return false;
    // The three arrays run in parallel, one entry per sample, and the loop below indexes them all
    // by the position in samples_s. 20 times with 19 flags are refused here, before at(k) could go
    // out of range and throw.
    if ((bytes != nullptr && bytes->size() != times->size()) ||
        (disturbed != nullptr && disturbed->size() != times->size())) {
      return kernel_in.fail("samples_s", "not as many as samples_bytes and disturbed");
    }
    for (std::size_t k = 0; k < times->size(); ++k) {
      const Json& time = times->at(k);
      // What a version 1 sample keeps apart from its time: the computed step_bytes and no
      // disturbance, so that it counts as clean.
      engine::Sample sample{0.0, step_bytes, false};
      // The type is tested first because get<double>() throws on a string or null. Writing the
      // last test as !(x > 0.0) refuses zero and negative times alike.
      if (!time.is_number() || !std::isfinite(time.get<double>()) || !(time.get<double>() > 0.0)) {
        return kernel_in.fail("samples_s", "a sample that is not a positive number of seconds");
      }
      sample.seconds = time.get<double>();
      if (bytes != nullptr) {
        const Json& b = bytes->at(k);
        if (!b.is_number() || !std::isfinite(b.get<double>()) || !(b.get<double>() > 0.0)) {
          return kernel_in.fail("samples_bytes", "a sample that moved no bytes");
        }
        sample.bytes = b.get<double>();
      }
      if (disturbed != nullptr) {
        if (!disturbed->at(k).is_boolean()) return kernel_in.fail("disturbed", "not true or false");
        sample.disturbed = disturbed->at(k).get<bool>();
      }
      samples.samples.push_back(sample);
    }
    // Version 1 is read without these fields; its samples keep the defaults that KernelSamples
    // starts with.
    if (version >= 2) {
      kernel_in.boolean("unreliable", samples.unreliable);
      // Optional, since to_json() writes a cause only for a kernel marked unreliable.
      if (kernel_in.has("unreliable_cause")) {
        kernel_in.text("unreliable_cause", samples.unreliable_cause);
      }
      kernel_in.whole("involuntary_switches", samples.seen.involuntary_switches);
      kernel_in.number("run_queue_wait_s", samples.seen.run_queue_wait_s);
      kernel_in.number("steal_s", samples.seen.steal_s);
      if (!internal::read_trial_samples(kernel_in, samples)) return false;
    }
    kernels.push_back(std::move(samples));
  }
  return in.ok();
}

}  // namespace

namespace internal {

// Builds the table from top to bottom: the setup lines, one row per kernel, the footer, then the
// trials. The figures come from engine::summarize() on the stored samples, as they do for JSON and
// CSV, so the three formats agree up to rounding.
std::string run_table(const Run& run, const std::string& title) {
  std::string text = title + "\n\n";
  text += internal::machine_lines(run.machine,
                                  internal::threads_text(run.result.worker_pus, run.placement));
  text += field_line("Kernels", internal::kernel_sets_text(run));
  text += field_line("Size", internal::size_text(run));
  text += internal::sizing_lines(run);
  text += internal::placement_lines(run.placement, run.result.placement);
  const engine::Sampling& sampling = run.sampling;
  text +=
      field_line("Clock", internal::clock_line_text(run.result, sampling.resolutions_per_sample));
  text += field_line("Samples",
                     "at least " + std::to_string(sampling.repetitions) + " clean and " +
                         internal::seconds_figure(sampling.min_time_s) +
                         " s per kernel after a warm-up; up to " +
                         internal::sampling_bound_text(sampling.max_time_s, sampling.repetitions) +
                         " for clean ones");
  text += field_line("Validation", internal::validation_text(run.result));
  // One trial has nothing to compare, so the trials line, the run-to-run column and the closing
  // trials table all hang on this one flag; header and rows would no longer line up if one of them
  // used another test.
  const bool trials = run.trials.size() > 1;
  if (trials) text += field_line("Trials", internal::trials_line(run.trials, "kernels"));
  text += internal::context_lines(run);
  text += "\n";
  // The widths given to pad() below are the header's: "  Best GB/s" is 11 characters and so is its
  // column. "  Samples" is 9, but its figure is padded to 8, because the mark after the spread
  // takes the remaining one. A new column needs its heading and its pad() changed together.
  text += "Kernel  Best GB/s  Median GB/s  Worst GB/s  Spread  Samples  Disturbed  Passes/sample";
  text += trials ? "  Run-to-run\n" : "\n";
  // Filled by mark() row after row and handed to table_footer() after the loop, so the footer can
  // explain the marks that the rows used; it has to come after the last row.
  internal::Marks marks;
  // Holds pointers into run.result.kernels, which is const here and outlives the call, so they
  // stay valid until trials_table() has used them.
  std::vector<std::pair<std::string, const engine::KernelSamples*>> columns;
  for (const engine::KernelSamples& samples : run.result.kernels) {
    const engine::Summary s = engine::summarize(samples);
    const char* mark = internal::mark(samples, s, s.best_gbps, run.result.worker_pus.size(), marks);
    // Spread and run-to-run are fractions, shown as percentages: 0.034 becomes "3.4%". The
    // disturbed count is what is left of the counted samples after the clean ones.
    text += pad(engine::kernel_name(samples.kernel), 6, false) +
            pad(fixed(s.best_gbps, 2), 11, true) + pad(fixed(s.median_gbps, 2), 13, true) +
            pad(fixed(s.worst_gbps, 2), 12, true) + pad(fixed(100.0 * s.spread, 1) + "%", 8, true) +
            mark + pad(std::to_string(s.counted), 8, true) +
            pad(std::to_string(s.counted - s.clean), 11, true) +
            pad(std::to_string(samples.passes_per_sample), 15, true);
    text += trials ? pad(fixed(100.0 * s.run_to_run, 1) + "%", 12, true) + "\n" : "\n";
    columns.emplace_back(engine::kernel_name(samples.kernel), &samples);
  }
  text += internal::table_footer(marks, "the run");
  if (trials) {
    text +=
        "Of several trials: best and worst of all their clean samples, the median of the trials'\n"
        "medians, the median of their spreads; run-to-run: the standard deviation of the\n"
        "logarithms of the trials' medians (about the relative one), how far the run moved\n"
        "from trial to trial.\n";
    text += internal::trials_table(run.trials, columns, false);
  }
  return text;
}

// Returns the line without its newline, so that a caller can add headings for the columns it
// passes to csv_rows(). The names must stay in the order of the values there, and the two trial
// columns depend on the same test, trials.size() > 1, in both functions.
std::string csv_header(const Run& run) {
  return std::string(
             "kernel,threads,size_bytes,kernel_set,stores,timing,samples,clean_samples,"
             "disturbed_samples,passes_per_sample,best_gbps,median_gbps,worst_gbps,"
             "spread_fraction,unreliable,implausible,validated") +
         (run.trials.size() > 1 ? ",runs,run_to_run_fraction" : "") + size_csv_header(run);
}

// One line per kernel, in the run's order. `suffix` is the same text on each row, while `more`
// computes a text from the row's own samples. Both are appended as they are, so they have to bring
// their own leading comma, and the caller's heading must name their columns.
std::string csv_rows(const Run& run, const std::string& suffix,
                     const std::function<std::string(const engine::KernelSamples&)>& more) {
  std::string text;
  const auto flag = [](bool value) { return value ? ",true" : ",false"; };
  for (std::size_t k = 0; k < run.result.kernels.size(); ++k) {
    const engine::KernelSamples& samples = run.result.kernels[k];
    const engine::Summary s = engine::summarize(samples);
    // The set is looked up by the kernel's index, since kernels of one run can have different
    // sets; k must therefore be the position in run.result.kernels.
    const KernelSet& set = kernel_set_of(run, k);
    // The values follow csv_header() name by name. The last flag, under "validated", is passed(),
    // the outcome for the whole run repeated on each row, and not result.validated, which JSON
    // gives as "ran". `more` is tested first because calling an empty std::function throws.
    text += std::string(engine::kernel_name(samples.kernel)) + "," +
            std::to_string(run.result.worker_pus.size()) + "," + std::to_string(run.size_bytes) +
            "," + set.name + "," + stores_word(set.stores) + "," +
            engine::timing_name(run.sampling.timing) + "," + std::to_string(s.counted) + "," +
            std::to_string(s.clean) + "," + std::to_string(s.counted - s.clean) + "," +
            std::to_string(samples.passes_per_sample) + "," + fixed(s.best_gbps, 3) + "," +
            fixed(s.median_gbps, 3) + "," + fixed(s.worst_gbps, 3) + "," + fixed(s.spread, 4) +
            flag(samples.unreliable) +
            flag(engine::implausible(s.best_gbps, run.result.worker_pus.size())) +
            flag(passed(run.result)) +
            (run.trials.size() > 1
                 ? "," + std::to_string(run.trials.size()) + "," + fixed(s.run_to_run, 4)
                 : std::string()) +
            size_csv_values(run) + suffix + (more ? more(samples) : "") + "\n";
  }
  return text;
}

// Fills `run` from one object in the layout of `version`, which decides the field names and which
// fields are expected. Reading mostly goes on after a fault and the outcome is settled by in.ok()
// at the end, so `run` can be partly filled when this returns false. The order matters in places:
// size_bytes comes before size_found, and trials and kernels come before the check that compares
// them.
bool read_run(const Json& object, int version, Run& run, std::string& error) {
  FieldReader in(object, "", error);
  if (!object.is_object()) return in.fail("report", "not a JSON object");
  // These three may be absent, as in a point of a series; `run` then keeps what it had.
  if (in.has("program")) {
    FieldReader(object.at("program"), "program", error).text("version", run.version);
  }
  if (in.has("context")) read_context(object.at("context"), run.context);
  if (in.has("machine")) read_machine(object.at("machine"), run.machine, error);
  read_placement(in, run.placement);
  internal::read_worker_pus(in, run.result.worker_pus);
  in.text("kernel_set", run.kernel_set.name);
  std::string stores;
  if (in.text("stores", stores)) {
    // Version 1 spells streaming stores "non-temporal", version 2 the shorter word of
    // stores_word(). The expected word goes into the error too, so that the message suits the
    // file's version.
    const char* streaming = version >= 2 ? stores_word(kernels::Stores::streaming) : "non-temporal";
    if (!internal::stores_from_word(stores, streaming, run.kernel_set.stores)) {
      in.fail("stores", std::string("neither ") + streaming + " nor cached");
    }
  }
  // The same two figures under the names of either layout: "array_bytes" and "array_elements" in
  // version 1.
  in.whole(version >= 2 ? "size_bytes" : "array_bytes", run.size_bytes);
  in.whole(version >= 2 ? "elements" : "array_elements", run.elements);
  if (version >= 2) {
    internal::read_timing(in, run.sampling.timing);
    in.number("max_time_s", run.sampling.max_time_s);
    // to_json() writes null when the figure isn't known. Null is not an unsigned number, so the
    // optional stays empty, which is different from 0: run_warnings() takes 0 as "none were given"
    // and an empty value as no evidence.
    if (in.has("huge_page_bytes") && object.at("huge_page_bytes").is_number_unsigned()) {
      run.result.huge_page_bytes = object.at("huge_page_bytes").get<std::uint64_t>();
    }
    internal::read_placement_check(in, run.result.placement, error);
    if (const Json* sources = in.field("disturbance_sources")) {
      FieldReader sources_in(*sources, "disturbance_sources", error);
      sources_in.boolean("context_switches", run.result.sources.context_switches);
      sources_in.boolean("run_queue_wait", run.result.sources.run_queue_wait);
      sources_in.boolean("steal", run.result.sources.steal);
    }
  }
  if (const Json* clock = in.field("clock")) {
    FieldReader clock_in(*clock, "clock", error);
    clock_in.text("name", run.result.clock_name);
    clock_in.number("resolution_s", run.result.clock_resolution_s);
  }
  in.number("resolutions_per_sample", run.sampling.resolutions_per_sample);
  in.whole("repetitions", run.sampling.repetitions);
  in.number("min_time_s", run.sampling.min_time_s);
  if (const Json* validation = in.field("validation")) {
    FieldReader validation_in(*validation, "validation", error);
    validation_in.boolean("ran", run.result.validated);
    // "mismatch" is there just when validation found a wrong value, so its absence is no error.
    if (validation_in.ok() && validation->contains("mismatch")) {
      FieldReader m_in(validation->at("mismatch"), "validation.mismatch", error);
      engine::Mismatch m;
      m_in.text("kernel", m.kernel);
      m_in.text("array", m.array);
      m_in.whole("index", m.index);
      m_in.value("expected", m.expected);
      m_in.value("actual", m.actual);
      run.result.mismatch = m;
    }
  }
  // Read before the kernels because the check at the end of this function needs the number of
  // trials.
  if (version >= 2 && in.has("trials") &&
      !trials_from_json(object.at("trials"), run.trials, error)) {
    return false;
  }
  if (const Json* kernels = in.array("kernels")) {
    read_kernels(in, *kernels, version, run.result.kernels, error);
    // The sets belong to kernels already in `run`, so they are read after read_kernels() and not
    // at all when something before them failed.
    if (in.ok()) read_kernel_sets(*kernels, run, error);
  }
  if (in.ok() && in.has("size_found")) {
    sizing::Growth growth;
    // Read into a local first, so that run.size_found stays empty when the object is faulty.
    // run.size_bytes is passed along and must have been read by now.
    if (read_growth(in, object.at("size_found"), run.size_bytes, growth, error)) {
      run.size_found = std::move(growth);
    }
  }
  if (in.ok() && in.has("residency")) {
    engine::ReadCheck check;
    if (read_residency(in, object.at("residency"), check, error)) run.result.residency = check;
  }
  // Compares each kernel's samples with the number of trials. A problem is written straight into
  // `error`, without fail(), with the kernel's path before it, as in "kernels[2]." and the rest;
  // in.ok() in the condition then stops the loop, so a later kernel can't replace the message.
  for (std::size_t k = 0; in.ok() && k < run.result.kernels.size(); ++k) {
    const std::string problem = trials_problem(run.trials.size(), run.result.kernels[k]);
    if (!problem.empty()) error = in.path("kernels") + "[" + std::to_string(k) + "]." + problem;
  }
  return in.ok();
}

}  // namespace internal

// Json keeps insertion order, so the order of the statements is the order of the fields in the
// file. The summary figures, such as best_gbps, are written for readers of the file:
// read_kernels() takes the samples and not these, and the figures are worked out again from the
// samples. Changing one by hand in a file doesn't change the report made from it.
Json to_json(const Run& run) {
  Json kernels = Json::array();
  for (const engine::KernelSamples& samples : run.result.kernels) {
    const engine::Summary s = engine::summarize(samples);
    Json kernel = {{"kernel", engine::kernel_name(samples.kernel)},
                   {"words_per_element", engine::words_per_element(samples.kernel)},
                   {"bytes_per_pass", samples.bytes_per_pass},
                   {"passes_per_sample", samples.passes_per_sample},
                   {"best_gbps", s.best_gbps},
                   {"median_gbps", s.median_gbps},
                   {"worst_gbps", s.worst_gbps},
                   {"spread_fraction", s.spread},
                   {"samples", s.counted},
                   {"clean_samples", s.clean},
                   {"disturbed_samples", s.counted - s.clean},
                   {"unreliable", samples.unreliable}};
    if (samples.unreliable) kernel["unreliable_cause"] = samples.unreliable_cause;
    kernel["implausible"] = engine::implausible(s.best_gbps, run.result.worker_pus.size());
    internal::put_accounting(kernel, samples, "samples_bytes");
    kernels.push_back(std::move(kernel));
  }
  // Adds to the finished array, and must come before json["kernels"] takes its copy of it below.
  internal::put_kernel_sets(kernels, run);
  // "ran" and "passed" are kept apart so that a run whose validation was skipped can be told from
  // one that failed it.
  Json validation = {{"ran", run.result.validated}, {"passed", internal::passed(run.result)}};
  if (run.result.mismatch) {
    const engine::Mismatch& m = *run.result.mismatch;
    validation["mismatch"] = {{"kernel", m.kernel},
                              {"array", m.array},
                              {"index", m.index},
                              {"expected", m.expected},
                              {"actual", m.actual}};
  }
  Json json = {
      {"schema", "memband/" + std::to_string(kSchemaVersion)},
      {"program", {{"name", "memband"}, {"version", run.version}}},
      {"context", context_json(run.context)},
      {"machine", machine_json(run.machine)},
      {"threads", run.result.worker_pus.size()},
  };
  internal::put_placement(json, run.placement);
  json["worker_pus"] = run.result.worker_pus;
  json["kernel_set"] = run.kernel_set.name;
  json["stores"] = stores_word(run.kernel_set.stores);
  json["timing"] = engine::timing_name(run.sampling.timing);
  json["size_bytes"] = run.size_bytes;
  json["elements"] = run.elements;
  if (run.size_found) json["size_found"] = internal::growth_json(*run.size_found);
  if (run.result.residency) json["residency"] = internal::residency_json(run);
  // Both branches are wrapped in Json because the conditional operator needs one common type. Null
  // stands for an unknown figure, 0 for a known absence of huge pages.
  json["huge_page_bytes"] =
      run.result.huge_page_bytes ? Json(*run.result.huge_page_bytes) : Json(nullptr);
  json["placement_check"] = internal::placement_check_json(run.result.placement);
  internal::put_sampling(
      json, run.sampling,
      {run.result.clock_name, run.result.clock_resolution_s, run.result.sources});
  json["validated"] = internal::passed(run.result);
  json["validation"] = validation;
  if (run.trials.size() > 1) {
    json["runs"] = run.trials.size();
    json["trials"] = trials_json(run.trials);
  }
  json["kernels"] = kernels;
  return json;
}

// Merges the results of several trials into one and describes each trial in `trials`. Whatever
// isn't merged below, such as the worker placement and the clock, is the first trial's. No results
// give a default Result and no trials.
engine::Result join_trials(std::span<const engine::Result> results, std::vector<Trial>& trials) {
  trials.clear();
  if (results.empty()) return {};
  engine::Result joined = results.front();
  // The kernels are rebuilt further down from the samples of all trials; keeping the copied ones
  // would list the first trial's twice.
  joined.kernels.clear();
  for (const engine::Result& result : results) {
    Trial trial;
    // The order is recorded per trial because trials may run their kernels in different orders,
    // while the joined result lists them in the first trial's.
    for (const engine::KernelSamples& samples : result.kernels) {
      trial.order.emplace_back(engine::kernel_name(samples.kernel));
    }
    trial.allocation = result.allocation;
    trial.arrays_live = result.arrays_live;
    trial.huge_page_bytes = result.huge_page_bytes;
    trial.passed = internal::passed(result);
    trials.push_back(std::move(trial));
    // A source counts as available for the joined result as soon as one trial had it.
    joined.sources.context_switches |= result.sources.context_switches;
    joined.sources.run_queue_wait |= result.sources.run_queue_wait;
    joined.sources.steal |= result.sources.steal;
    // The joined figure is the smallest of the trials': 6 MiB and 4 MiB give 4 MiB. One trial
    // without a figure makes the joined one unknown, and it stays so, because a later known figure
    // meets an empty optional and neither branch then applies.
    if (result.huge_page_bytes && joined.huge_page_bytes) {
      joined.huge_page_bytes = std::min(*joined.huge_page_bytes, *result.huge_page_bytes);
    } else if (!result.huge_page_bytes) {
      joined.huge_page_bytes.reset();
    }
    // Validated only if it ran in all trials, while the first mismatch found is the one kept; one
    // bad trial is thus enough to spoil the joined result.
    joined.validated = joined.validated && result.validated;
    if (!joined.mismatch) joined.mismatch = result.mismatch;
  }
  std::vector<topology::PlacementCheck> checks;
  for (const engine::Result& result : results) checks.push_back(result.placement);
  joined.placement = topology::merged_checks(checks);
  for (const engine::KernelSamples& first : results.front().kernels) {
    std::vector<engine::KernelSamples> of_kernel;
    for (const engine::Result& result : results) {
      for (const engine::KernelSamples& samples : result.kernels) {
        // Matched by kernel and not by position, since the position can differ from trial to
        // trial. The samples are gathered in trial order.
        if (samples.kernel == first.kernel) of_kernel.push_back(samples);
      }
    }
    joined.kernels.push_back(engine::join_trials(of_kernel));
  }
  // A single trial is the run itself. Clearing it leaves `trials` either empty or with at least
  // two entries, which suits the size() > 1 tests in the writers.
  if (results.size() == 1) trials.clear();
  return joined;
}

// `error` and `run` are reset first: a message left from an earlier call would look like a failure
// of this one, and fields absent from the JSON would keep the old run's values.
bool from_json(const Json& json, Run& run, std::string& error) {
  error.clear();
  run = Run{};
  int version = 0;
  // An object that report_kind() doesn't take for a run, such as a series point without "schema",
  // is read in the current layout; a run's own version 1 or 2 is kept.
  if (report_kind(json, version) != ReportKind::run) version = kSchemaVersion;
  return internal::read_run(json, version, run, error);
}

namespace {

std::string run_table_text(const Run& run) {
  return internal::run_table(run, "memband " + run.version + ": memory bandwidth");
}

std::string run_csv(const Run& run) {
  return internal::csv_header(run) + "\n" + internal::csv_rows(run, "");
}

}  // namespace

// The table and CSV functions are handed over uncalled, so that in_format() chooses by `format`.
std::string text(const Run& run, Format format) {
  return internal::in_format(run, format, run_table_text, run_csv);
}

// Gathers the warnings in a fixed order: implausible figures, unreliable ones, misplaced memory or
// workers, huge pages, sizing. The first two name their kernels in one line each, so that a fault
// shared by four kernels doesn't give four warnings.
std::vector<std::string> run_warnings(const Run& run) {
  std::vector<std::string> warnings;
  const std::size_t workers = run.result.worker_pus.size();
  std::string implausible;
  std::string unreliable;
  std::string cause;
  for (const engine::KernelSamples& samples : run.result.kernels) {
    const engine::Summary s = engine::summarize(samples);
    if (engine::implausible(s.best_gbps, workers)) {
      implausible += std::string(implausible.empty() ? "" : ", ") +
                     engine::kernel_name(samples.kernel) + " at " +
                     internal::fixed(s.best_gbps, 2) + " GB/s";
    }
    if (samples.unreliable) {
      unreliable += std::string(unreliable.empty() ? "" : ", ") +
                    engine::kernel_name(samples.kernel) + " (" + std::to_string(s.clean) + " of " +
                    std::to_string(s.counted) + " clean)";
      // Only the first unreliable kernel's cause is kept, and it stands at the end of the line for
      // all those named.
      if (cause.empty()) cause = samples.unreliable_cause;
    }
  }
  if (!implausible.empty()) {
    warnings.push_back("warning: " + implausible + " is more than " + std::to_string(workers) +
                       (workers == 1 ? " worker" : " workers") + " can move (" +
                       internal::fixed(engine::kMaxGbpsPerWorker, 0) + " GB/s each at most); the " +
                       engine::clock_text(run.result.clock_name) +
                       " is likely wrong, and the figure with it");
  }
  if (!unreliable.empty()) {
    warnings.push_back(
        "warning: unreliable figures for " + unreliable + ": fewer than " +
        std::to_string(run.sampling.repetitions) + " clean samples within " +
        internal::sampling_bound_text(run.sampling.max_time_s, run.sampling.repetitions) +
        ", the cause: " + cause);
  }
  const std::vector<std::string> misplaced = placement_warning_lines(run.result.placement);
  warnings.insert(warnings.end(), misplaced.begin(), misplaced.end());
  // Huge pages were asked for arrays large enough to take them, and none came.
  using internal::kHugePage;
  const std::string& thp = run.context.transparent_hugepages;
  // Comparing the optional with 0 is false when it is empty, so an unknown figure gives no
  // warning. The setting is tested because with any other value, such as "never", getting no huge
  // pages is what the system was told to do.
  if (run.size_bytes >= kHugePage && run.result.huge_page_bytes == std::uint64_t{0} &&
      (thp == "always" || thp == "madvise")) {
    warnings.push_back(
        "warning: huge pages were asked for the arrays and none were given "
        "(transparent huge pages: " +
        thp + "); the figures may be lower for it");
  }
  for (std::string& warning : sizing_warnings(run)) warnings.push_back(std::move(warning));
  return warnings;
}

}  // namespace memband::report
