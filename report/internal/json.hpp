// The JSON pieces that the documents' layouts share: a reader of one object's fields that
// keeps the first error with its path, the machine, context, placement and sampling, a
// run's object, and a chase's pieces; only the report library includes this.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "report/latency.hpp"
#include "report/run.hpp"

namespace memband::report::internal {

// Reads the fields of one object, keeping the first error with the field's path.
class FieldReader {
 public:
  FieldReader(const Json& object, std::string path, std::string& error)
      : object_(object), path_(std::move(path)), error_(error) {}

  bool ok() const { return error_.empty(); }
  bool has(const char* key) const { return object_.is_object() && object_.contains(key); }

  // The field `key`, or nullptr (and an error) when it is missing.
  const Json* field(const char* key) {
    if (!ok()) return nullptr;
    if (!has(key)) {
      fail(key, "missing");
      return nullptr;
    }
    return &object_.at(key);
  }

  bool text(const char* key, std::string& out) {
    const Json* value = field(key);
    if (value == nullptr) return false;
    if (!value->is_string()) return fail(key, "not a string");
    out = value->get<std::string>();
    return true;
  }

  template <class Whole>
  bool whole(const char* key, Whole& out) {
    const Json* value = field(key);
    if (value == nullptr) return false;
    if (!value->is_number_unsigned() ||
        value->get<std::uint64_t>() > std::numeric_limits<Whole>::max()) {
      return fail(key, "not a whole number in range");
    }
    out = static_cast<Whole>(value->get<std::uint64_t>());
    return true;
  }

  // A finite number, at least 0.
  bool number(const char* key, double& out) {
    const Json* value = field(key);
    if (value == nullptr) return false;
    if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < 0) {
      return fail(key, "not a finite number of at least 0");
    }
    out = value->get<double>();
    return true;
  }

  // Any double, JSON's null (how a NaN is written) read as a NaN.
  bool value(const char* key, double& out) {
    const Json* value = field(key);
    if (value == nullptr) return false;
    if (value->is_null()) {
      out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (!value->is_number()) return fail(key, "not a number");
    out = value->get<double>();
    return true;
  }

  bool boolean(const char* key, bool& out) {
    const Json* value = field(key);
    if (value == nullptr) return false;
    if (!value->is_boolean()) return fail(key, "not true or false");
    out = value->get<bool>();
    return true;
  }

  // The array `key`, or nullptr (and an error).
  const Json* array(const char* key) {
    const Json* value = field(key);
    if (value != nullptr && !value->is_array()) {
      fail(key, "not an array");
      return nullptr;
    }
    return value;
  }

  // The array `key` of numbers up to 2^20 (nodes, processing units), appended to `out`; `what`
  // names them in the error ("node numbers").
  bool numbers(const char* key, std::vector<unsigned>& out, const char* what) {
    const Json* list = array(key);
    if (list == nullptr) return false;
    for (const Json& item : *list) {
      if (!item.is_number_unsigned() || item.get<std::uint64_t>() > std::uint64_t{1} << 20) {
        return fail(key, std::string("not a list of ") + what);
      }
      out.push_back(item.get<unsigned>());
    }
    return true;
  }

  std::string path(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

  bool fail(const char* key, const std::string& what) {
    if (ok()) error_ = path(key) + ": " + what;
    return false;
  }

 private:
  const Json& object_;
  std::string path_;
  std::string& error_;
};

// A document in `format`: its JSON (to_json()), or what `table` or `csv` make of it.
template <class Document>
std::string in_format(const Document& document, Format format,
                      std::string (*table)(const Document&), std::string (*csv)(const Document&)) {
  switch (format) {
    case Format::json:
      return json_text(to_json(document)) + "\n";
    case Format::csv:
      return csv(document);
    case Format::table:
      break;
  }
  return table(document);
}

// "nt" or "cached" (`streaming` names the first: "non-temporal" in the first layout) into
// `stores`; false for any other word.
bool stores_from_word(const std::string& word, const char* streaming, kernels::Stores& stores);

Json machine_json(const Machine& machine);
bool read_machine(const Json& object, Machine& machine, std::string& error);
// The fields "nodes" and "distances" of a machine's object.
bool read_nodes(FieldReader& in, Machine& machine, std::string& error);

// The field "timing": "step" or "window".
bool read_timing(FieldReader& in, engine::Timing& timing);

// The sampling of a report and what timed it, put into its object: the clock, the
// resolutions per sample, repetitions, min and max time, the disturbance sources; and read
// from it the same way (but for the timing, which a report puts where it puts it).
void put_sampling(Json& json, const engine::Sampling& sampling, const Timekeeping& timekeeping);
void read_sampling(FieldReader& in, engine::Sampling& sampling, Timekeeping& timekeeping,
                   std::string& error);

// The field "worker_pus": per worker, its processing units.
bool read_worker_pus(FieldReader& in, std::vector<std::vector<unsigned>>& worker_pus);
Json context_json(const RunContext& context);
// The context is what a user reads to compare runs; a report without one (version 1) or
// with fields this reader does not know reads as far as it goes.
void read_context(const Json& object, RunContext& context);

// The placement's fields ("bind", "cpu_node", "memory_node"), put at the place of the
// layout's choosing, and read.
void put_placement(Json& json, const Placement& placement);
bool read_placement(FieldReader& in, Placement& placement);

// Where the pages went: the object of the field "placement_check" (the binding, whether it
// was checked or why not, and per array its pages by node), and read from the field of
// `in`'s object (a report without one reads as not checked).
Json placement_check_json(const topology::PlacementCheck& check);
bool read_placement_check(FieldReader& in, topology::PlacementCheck& check, std::string& error);

// The run of `object`, of JSON layout `version`; "schema", "program", "context" and
// "machine" where they are (a series point or a job's rank has some of them).
bool read_run(const Json& object, int version, Run& run, std::string& error);

// A chase's samples as JSON: the counts, the unreliable flag and its cause, the accounting,
// and every sample's seconds, units (under `units_key`: "samples_loads", "samples_bytes")
// and disturbed flag; and read back the same way into `samples` (which keeps its kernel).
void put_samples(Json& json, const engine::KernelSamples& samples, const char* units_key);
// The accounting and the samples of put_samples(), without the counts and unreliable flag
// before them.
void put_accounting(Json& json, const engine::KernelSamples& samples, const char* units_key);
bool read_samples(FieldReader& in, const char* units_key, engine::KernelSamples& samples);
// With several trials put_accounting() adds "trial_samples", each trial's median
// ("trial_median_gbps" for bytes, else "trial_median_ns") and "run_to_run_fraction"; this
// reads the counts back, where there are any, into samples.trials.
bool read_trial_samples(FieldReader& in, engine::KernelSamples& samples);

// The ns a load of a figure in loads a nanosecond, as engine::summarize() gives a chase's.
double latency_ns(double loads_per_ns);

// The chase setup and its cycle, put into and read from a report's object.
Json chase_json(const ChaseSetup& chase);
void read_chase(FieldReader& in, const Json& object, ChaseSetup& chase, std::string& error);
Json cycle_json(const ChaseCycle& cycle);
void read_cycle(FieldReader& in, const Json& object, ChaseCycle& cycle, std::string& error);

// One size of a chase as a latency sweep's points and a matrix's cells give it: its size,
// lines, cycle, huge pages, placement check and every chain count's samples; and read back
// from the object at `path`.
Json latency_point_json(const LatencyPoint& point);
bool read_latency_point(const Json& object, const std::string& path, LatencyPoint& point,
                        std::string& error);

// What every latency and loaded report starts with, read back.
void read_head(FieldReader& in, const Json& json, std::string& version, RunContext& context,
               Machine& machine, std::string& date, Placement& placement,
               std::vector<std::vector<unsigned>>& worker_pus, std::string& error);

}  // namespace memband::report::internal
