// The JSON pieces that the report layouts share: a reader of one object's fields that
// keeps the first error with its path, and the machine and context objects; only the
// report library includes this.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "report/report.hpp"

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

Json machine_json(const Machine& machine);
bool read_machine(const Json& object, Machine& machine, std::string& error);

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

}  // namespace memband::report::internal
