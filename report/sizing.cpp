// How a run was sized, in its reports: the size found by measurement, the residency check,
// each kernel's stores.
#include "report/internal/sizing.hpp"

#include <algorithm>
#include <cmath>

#include "report/internal/text.hpp"

namespace memband::report {

// The run's own set stands in for a kernel without an entry, so an empty kernel_sets means that
// all kernels share run.kernel_set.
const KernelSet& kernel_set_of(const Run& run, std::size_t k) {
  return k < run.kernel_sets.size() ? run.kernel_sets[k] : run.kernel_set;
}

// The verdict is worked out from the two sets of samples at each call and not kept in the run.
// That is why read_residency() restores only samples: the rates and the verdict in the JSON are
// derived again from them.
std::optional<sizing::Residency> residency_of(const Run& run) {
  if (!run.result.residency) return std::nullopt;
  return sizing::check_residency(engine::quick_read_gbps(run.result.residency->quarter),
                                 engine::quick_read_gbps(run.result.residency->whole),
                                 run.size_bytes, format_bytes);
}

namespace internal {

namespace {

// "read over one array by the run's 15 workers at 5 sizes, 128 MiB to 2.0 GiB, and 3.9 GiB
// past the memory bound; 2.12 s of a 3 s budget; its samples are not the run's".
std::string probe_text(const sizing::Growth& growth, std::size_t workers) {
  std::string text = "read over one array by the run's " + std::to_string(workers) +
                     (workers == 1 ? " worker" : " workers");
  // With no points there is no "at" phrase, and points[0] must not be touched; the failure clause
  // below then reads "failing at" and not "then failing at". With several points the range is
  // given from the first to the last as stored, without sorting.
  const std::size_t n = growth.points.size();
  if (n == 1) text += " at " + format_bytes(growth.points[0].bytes);
  if (n > 1) {
    text += " at " + std::to_string(n) + " sizes, " + format_bytes(growth.points[0].bytes) +
            " to " + format_bytes(growth.points[n - 1].bytes);
  }
  if (growth.past) text += ", and " + format_bytes(growth.past->bytes) + " past the memory bound";
  if (growth.bound == sizing::Bound::probe_failed) {
    text += (n == 0 ? ", failing at " : ", then failing at ") + format_bytes(growth.failed_bytes);
  }
  return text + "; " + fixed(growth.seconds, 2) + " s of a " + seconds_figure(growth.budget_s) +
         " s budget; its samples are not the run's";
}

}  // namespace

// Leaves before the division when the reads gave no figure. The excess is how much faster the
// quarter was read than the whole: 12 GB/s against 10 gives (12 / 10 - 1) * 100 = 20 %. It is
// printed only for a partly cached run; otherwise the text names the threshold the run stayed
// within.
std::string residency_text(const sizing::Residency& residency, std::uint64_t size) {
  if (!residency.measured) return "not measured: the reads gave no figure";
  const double excess = (residency.quarter_gbps / residency.whole_gbps - 1.0) * 100.0;
  return "read " + sizing::figure_text(residency.quarter_gbps) +
         " GB/s over a quarter of the arrays (" + format_bytes(size / 4) + " each), " +
         sizing::figure_text(residency.whole_gbps) + " over the whole (" + format_bytes(size) +
         " each): " +
         (residency.partly_cached ? sizing::figure_text(excess) + " % faster, partly held in caches"
                                  : "within " + fixed(sizing::kResidencyExcess * 100.0, 0) + " %");
}

namespace {

Json point_json(const sizing::ProbePoint& point) {
  return {{"size_bytes", point.bytes}, {"read_gbps", point.gbps}, {"seconds", point.seconds}};
}

// The reader gathers the outcome of all three fields, so one look at ok() at the end is enough;
// callers keep the point only when this returns true.
bool read_point(const Json& object, const std::string& path, sizing::ProbePoint& point,
                std::string& error) {
  FieldReader in(object, path, error);
  in.whole("size_bytes", point.bytes);
  in.number("read_gbps", point.gbps);
  in.number("seconds", point.seconds);
  return in.ok();
}

// The "gbps" member is derived from the samples for whoever reads the JSON; read_check_samples()
// does not take it back.
Json samples_json(const engine::KernelSamples& samples) {
  Json json = {{"bytes_per_pass", samples.bytes_per_pass},
               {"passes_per_sample", samples.passes_per_sample},
               {"gbps", engine::quick_read_gbps(samples)}};
  put_samples(json, samples, "samples_bytes");
  return json;
}

// False when `key` is absent from the parent. The kernel is not in the JSON, since a residency
// check only ever reads, so it is set here by name.
bool read_check_samples(FieldReader& parent, const Json& object, const char* key,
                        engine::KernelSamples& samples, std::string& error) {
  const Json* part = parent.field(key);
  if (part == nullptr) return false;
  FieldReader in(*part, parent.path(key), error);
  samples.kernel = engine::kernel_named("read");
  in.whole("bytes_per_pass", samples.bytes_per_pass);
  in.whole("passes_per_sample", samples.passes_per_sample);
  (void)object;
  return read_samples(in, "samples_bytes", samples);
}

}  // namespace

// Three wordings: a size without a probe behind it, a size found by the probe, and an aggregate
// over ranks. The last is recognised by the found size differing from the run's size per array.
std::string size_text(const Run& run) {
  const std::string arrays = "3 arrays (" + std::to_string(run.elements) + " doubles each)";
  if (!run.size_found) return format_bytes(run.size_bytes) + " per array, " + arrays;
  // A job's aggregate holds every rank's arrays, each rank's of the size found.
  if (run.size_found->chosen_bytes != run.size_bytes) {
    return format_bytes(run.size_bytes) + " per array over all ranks, each rank " +
           run.size_found->words(format_bytes) + "; " + arrays;
  }
  return run.size_found->words(format_bytes) + "; " + arrays;
}

// Each line appears only when the run has something to say, so a run with a given size, no
// residency check and no warnings yields an empty text.
std::string sizing_lines(const Run& run) {
  std::string text;
  if (run.size_found) {
    text += field_line("Size probe", probe_text(*run.size_found, run.result.worker_pus.size()));
  }
  if (const std::optional<sizing::Residency> residency = residency_of(run)) {
    text += field_line("Residency", residency_text(*residency, run.size_bytes));
  }
  for (const std::string& warning : report::sizing_warnings(run)) {
    // The label already says "Warning", so the prefix is cut off. This relies on sizing_warnings()
    // starting each of its texts with exactly "warning: "; a text without it would lose its first
    // nine characters.
    text += field_line("Warning", warning.substr(std::string("warning: ").size()));
  }
  return text;
}

// Starts with the run's set and adds a clause for each differing set. If copy and scale share
// another set, the clause is "; copy, scale: " followed by that set and "from their own
// footprint".
std::string kernel_sets_text(const Run& run) {
  std::string text = kernel_set_text(run.kernel_set);
  // Kernels of one set other than the run's together, in run order.
  std::vector<std::pair<KernelSet, std::string>> others;
  // Sets and kernels are matched by index, and the loop ends with the shorter list, because the
  // name is taken from result.kernels.
  for (std::size_t k = 0; k < run.kernel_sets.size() && k < run.result.kernels.size(); ++k) {
    const KernelSet& set = run.kernel_sets[k];
    // Two sets are the same only when both name and stores agree, here and in the search below:
    // the same name with other stores gets its own clause.
    if (set.name == run.kernel_set.name && set.stores == run.kernel_set.stores) continue;
    const char* name = engine::kernel_name(run.result.kernels[k].kernel);
    // A linear search over a vector keeps the sets in the order in which the kernels first used
    // them, which a sorted map would lose.
    auto found = std::find_if(others.begin(), others.end(), [&](const auto& other) {
      return other.first.name == set.name && other.first.stores == set.stores;
    });
    if (found == others.end()) {
      others.push_back({set, name});
    } else {
      found->second += std::string(", ") + name;
    }
  }
  for (const auto& [set, names] : others) {
    // Names are joined with ", " above, so a comma tells that the set belongs to more than one
    // kernel.
    const bool one = names.find(',') == std::string::npos;
    text += "; " + names + ": " + kernel_set_text(set) + ", from " + (one ? "its" : "their") +
            " own footprint";
  }
  return text;
}

// "words" and "warning" are finished sentences for the reader of the JSON; read_growth() ignores
// them and restores the fields they are made from. "past" is written as null when there was no
// such probe, so the member is there either way.
Json growth_json(const sizing::Growth& growth) {
  Json points = Json::array();
  for (const sizing::ProbePoint& point : growth.points) points.push_back(point_json(point));
  Json json = {{"size_bytes", growth.chosen_bytes},
               {"words", growth.words(format_bytes)},
               {"bound", sizing::bound_name(growth.bound)},
               {"warning", growth.warning(format_bytes)},
               {"seconds", growth.seconds},
               {"budget_s", growth.budget_s},
               {"probes", points},
               {"past", growth.past ? point_json(*growth.past) : Json(nullptr)}};
  // These two members exist only for a failed probe, and read_growth() asks for them under the
  // same condition; the two conditions have to change together.
  if (growth.bound == sizing::Bound::probe_failed) {
    json["failed_size_bytes"] = growth.failed_bytes;
    json["probe_error"] = growth.probe_error;
  }
  return json;
}

// `chosen_bytes` is the caller's fallback for an object without "size_bytes". The growth is reset
// first, so points of an earlier use do not stay in front of the ones appended here.
bool read_growth(FieldReader& parent, const Json& object, std::uint64_t chosen_bytes,
                 sizing::Growth& growth, std::string& error) {
  FieldReader in(object, parent.path("size_found"), error);
  growth = sizing::Growth{};
  growth.chosen_bytes = chosen_bytes;
  if (in.has("size_bytes")) in.whole("size_bytes", growth.chosen_bytes);
  std::string bound;
  if (in.text("bound", bound)) {
    bool known = false;
    // The word is compared with what bound_name() gives, the function growth_json() writes with,
    // so both sides share one spelling. A new Bound has to be added to this list too, or its
    // reports are refused on reading.
    for (const sizing::Bound b : {sizing::Bound::none, sizing::Bound::memory, sizing::Bound::time,
                                  sizing::Bound::probe_failed}) {
      if (bound == sizing::bound_name(b)) {
        growth.bound = b;
        known = true;
      }
    }
    if (!known) in.fail("bound", "not memory, time, probe or \"\"");
  }
  in.number("seconds", growth.seconds);
  in.number("budget_s", growth.budget_s);
  if (const Json* probes = in.array("probes")) {
    // Only a point that was read whole is added, and its path carries the index, as in
    // "probes[2]", so that an error names the right entry.
    for (std::size_t i = 0; i < probes->size() && in.ok(); ++i) {
      sizing::ProbePoint point;
      if (read_point(probes->at(i), in.path("probes") + "[" + std::to_string(i) + "]", point,
                     error)) {
        growth.points.push_back(point);
      }
    }
  }
  // Null means that no probe went past the bound, as growth_json() writes it; growth.past then
  // stays empty.
  if (const Json* past = in.field("past"); past != nullptr && !past->is_null()) {
    sizing::ProbePoint point;
    if (read_point(*past, in.path("past"), point, error)) growth.past = point;
  }
  if (growth.bound == sizing::Bound::probe_failed) {
    in.whole("failed_size_bytes", growth.failed_bytes);
    in.text("probe_error", growth.probe_error);
  }
  return in.ok();
}

// The run must hold a residency check: both the optional from residency_of() and
// run.result.residency are dereferenced without a test. The quarter size uses the same
// whole-number division as residency_text().
Json residency_json(const Run& run) {
  const sizing::Residency residency = *residency_of(run);
  return {{"quarter_gbps", residency.quarter_gbps},
          {"whole_gbps", residency.whole_gbps},
          {"quarter_size_bytes", run.size_bytes / 4},
          {"excess_threshold", sizing::kResidencyExcess},
          {"partly_cached", residency.partly_cached},
          {"quarter", samples_json(run.result.residency->quarter)},
          {"whole", samples_json(run.result.residency->whole)}};
}

bool read_residency(FieldReader& parent, const Json& object, engine::ReadCheck& check,
                    std::string& error) {
  FieldReader in(object, parent.path("residency"), error);
  // The whole is read only once the quarter was read successfully.
  return read_check_samples(in, object, "quarter", check.quarter, error) &&
         read_check_samples(in, object, "whole", check.whole, error);
}

// Writes nothing when all kernels share the run's set, which read_kernel_sets() takes as a reason
// to leave the run alone. `kernels` must be in run order, since the index alone links an entry to
// its set.
void put_kernel_sets(Json& kernels, const Run& run) {
  if (run.kernel_sets.empty()) return;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    const KernelSet& set = kernel_set_of(run, k);
    kernels[k]["kernel_set"] = set.name;
    kernels[k]["stores"] = stores_word(set.stores);
  }
}

// All or nothing: the sets are collected apart and moved into the run only after the last kernel
// was read. A kernel without "kernel_set" ends the reading without an error, and one that fails
// ends it with one; in both cases run.kernel_sets keeps what it had.
void read_kernel_sets(const Json& kernels, Run& run, std::string& error) {
  std::vector<KernelSet> sets;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    const Json& kernel = kernels.at(k);
    if (!kernel.is_object() || !kernel.contains("kernel_set")) return;
    FieldReader in(kernel, "kernels[" + std::to_string(k) + "]", error);
    KernelSet set;
    std::string stores;
    in.text("kernel_set", set.name);
    if (in.text("stores", stores) &&
        !stores_from_word(stores, stores_word(kernels::Stores::streaming), set.stores)) {
      in.fail("stores", "neither nt nor cached");
    }
    if (!in.ok()) return;
    sets.push_back(set);
  }
  run.kernel_sets = std::move(sets);
}

// Tests the same condition as size_csv_values(), so the header and the rows gain two columns
// together or none. Both texts begin with a comma because they continue a line.
std::string size_csv_header(const Run& run) {
  return run.size_found ? ",size_found,size_warning" : "";
}

std::string size_csv_values(const Run& run) {
  // Without a size found the row gets no empty fields, to match the header.
  if (!run.size_found) return "";
  return "," + csv_field(run.size_found->words(format_bytes)) + "," +
         csv_field(run.size_found->warning(format_bytes));
}

}  // namespace internal

// Gives at most two warnings, the found size's before the residency's. A found size whose own
// warning is empty adds none, and neither does a residency check that was not partly cached.
std::vector<std::string> sizing_warnings(const Run& run) {
  std::vector<std::string> warnings;
  if (run.size_found) {
    if (const std::string warning = run.size_found->warning(format_bytes); !warning.empty()) {
      // A job's aggregate holds every rank's arrays: the size is each rank's.
      const bool each = run.size_found->chosen_bytes != run.size_bytes;
      warnings.push_back("warning: the default size (" +
                         format_bytes(run.size_found->chosen_bytes) + " per array" +
                         (each ? " on each rank" : "") + "): " + warning);
    }
  }
  if (const std::optional<sizing::Residency> residency = residency_of(run);
      residency && residency->partly_cached) {
    warnings.push_back("warning: " + residency->warning +
                       ": the figures may include cache hits; a larger --size tells");
  }
  return warnings;
}

namespace internal {

// Text with a comma, quote or line break is put in quotes, and quotes inside are doubled: a,"b
// becomes "a,""b". Other text is returned unchanged.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace internal

}  // namespace memband::report
