// The JSON layout of a run, written and read in one place.
#include <cmath>
#include <limits>

#include "report/internal/text.hpp"
#include "report/report.hpp"

namespace memband::report {

namespace {

using nlohmann::json;

// Reads the fields of one object, keeping the first error with the field's path.
class FieldReader {
 public:
  FieldReader(const json& object, std::string path, std::string& error)
      : object_(object), path_(std::move(path)), error_(error) {}

  bool ok() const { return error_.empty(); }

  // The field `key`, or nullptr (and an error) when it is missing.
  const json* field(const char* key) {
    if (!ok()) return nullptr;
    if (!object_.is_object() || !object_.contains(key)) {
      fail(key, "missing");
      return nullptr;
    }
    return &object_.at(key);
  }

  bool text(const char* key, std::string& out) {
    const json* value = field(key);
    if (value == nullptr) return false;
    if (!value->is_string()) return fail(key, "not a string");
    out = value->get<std::string>();
    return true;
  }

  template <class Whole>
  bool whole(const char* key, Whole& out) {
    const json* value = field(key);
    if (value == nullptr) return false;
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > Whole(-1)) {
      return fail(key, "not a whole number in range");
    }
    out = static_cast<Whole>(value->get<std::uint64_t>());
    return true;
  }

  // A finite number, at least 0.
  bool number(const char* key, double& out) {
    const json* value = field(key);
    if (value == nullptr) return false;
    if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < 0) {
      return fail(key, "not a finite number of at least 0");
    }
    out = value->get<double>();
    return true;
  }

  // Any double, JSON's null (how a NaN is written) read as a NaN.
  bool value(const char* key, double& out) {
    const json* value = field(key);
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
    const json* value = field(key);
    if (value == nullptr) return false;
    if (!value->is_boolean()) return fail(key, "not true or false");
    out = value->get<bool>();
    return true;
  }

  // The array `key`, or nullptr (and an error).
  const json* array(const char* key) {
    const json* value = field(key);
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
  const json& object_;
  std::string path_;
  std::string& error_;
};

bool read_machine(const json& object, Machine& machine, std::string& error) {
  FieldReader in(object, "machine", error);
  in.text("processor", machine.processor);
  in.whole("memory_bytes", machine.memory_bytes);
  in.whole("numa_nodes", machine.numa_nodes);
  in.whole("cores", machine.cores);
  in.whole("pus", machine.pus);
  in.text("allowed_cpus", machine.allowed_cpus);
  if (const json* caches = in.array("caches")) {
    for (std::size_t i = 0; i < caches->size() && in.ok(); ++i) {
      FieldReader cache_in(caches->at(i), "machine.caches[" + std::to_string(i) + "]", error);
      topology::Cache cache;
      cache_in.text("name", cache.name);
      cache_in.whole("bytes", cache.bytes);
      cache_in.whole("instances", cache.instances);
      machine.caches.push_back(std::move(cache));
    }
  }
  return in.ok();
}

bool read_worker_pus(FieldReader& in, const json& list,
                     std::vector<std::vector<unsigned>>& worker_pus) {
  for (const json& pus : list) {
    std::vector<unsigned> entry;
    if (!pus.is_array()) return in.fail("worker_pus", "not a list of lists");
    for (const json& pu : pus) {
      if (!pu.is_number_unsigned() || pu.get<std::uint64_t>() > 1u << 20) {
        return in.fail("worker_pus", "not a list of processing unit numbers");
      }
      entry.push_back(pu.get<unsigned>());
    }
    worker_pus.push_back(std::move(entry));
  }
  return true;
}

bool read_kernels(FieldReader& in, const json& list, std::vector<engine::KernelSamples>& kernels,
                  std::string& error) {
  for (std::size_t i = 0; i < list.size() && in.ok(); ++i) {
    FieldReader kernel_in(list.at(i), in.path("kernels") + "[" + std::to_string(i) + "]", error);
    engine::KernelSamples samples;
    std::string name;
    if (kernel_in.text("kernel", name) && !engine::kernel_from_name(name, samples.kernel)) {
      return kernel_in.fail("kernel", "unknown kernel '" + name + "'");
    }
    kernel_in.whole("bytes_per_pass", samples.bytes_per_pass);
    kernel_in.whole("passes_per_sample", samples.passes_per_sample);
    if (const json* times = kernel_in.array("samples_s")) {
      for (const json& time : *times) {
        if (!time.is_number() || !(time.get<double>() > 0.0) ||
            !std::isfinite(time.get<double>())) {
          return kernel_in.fail("samples_s", "a sample that is not a positive number of seconds");
        }
        samples.samples_s.push_back(time.get<double>());
      }
    }
    kernels.push_back(std::move(samples));
  }
  return in.ok();
}

}  // namespace

nlohmann::json to_json(const Run& run) {
  const Machine& machine = run.machine;
  json caches = json::array();
  for (const topology::Cache& cache : machine.caches) {
    caches.push_back(
        {{"name", cache.name}, {"bytes", cache.bytes}, {"instances", cache.instances}});
  }
  json kernels = json::array();
  for (const engine::KernelSamples& samples : run.result.kernels) {
    const engine::Summary s = engine::summarize(samples);
    kernels.push_back({{"kernel", engine::kernel_name(samples.kernel)},
                       {"words_per_element", engine::words_per_element(samples.kernel)},
                       {"bytes_per_pass", samples.bytes_per_pass},
                       {"passes_per_sample", samples.passes_per_sample},
                       {"best_gbps", s.best_gbps},
                       {"median_gbps", s.median_gbps},
                       {"worst_gbps", s.worst_gbps},
                       {"spread", s.spread},
                       {"implausible", engine::implausible(s.best_gbps, run.result.worker_pus.size())},
                       {"samples_s", samples.samples_s}});
  }
  json validation = {{"ran", run.result.validated}, {"passed", internal::passed(run.result)}};
  if (run.result.mismatch) {
    const engine::Mismatch& m = *run.result.mismatch;
    validation["mismatch"] = {{"kernel", m.kernel},
                              {"array", m.array},
                              {"index", m.index},
                              {"expected", m.expected},
                              {"actual", m.actual}};
  }
  return {
      {"schema", "memband/" + std::to_string(kSchemaVersion)},
      {"program", {{"name", "memband"}, {"version", run.version}}},
      {"machine",
       {{"processor", machine.processor},
        {"memory_bytes", machine.memory_bytes},
        {"numa_nodes", machine.numa_nodes},
        {"cores", machine.cores},
        {"pus", machine.pus},
        {"allowed_cpus", machine.allowed_cpus},
        {"caches", caches}}},
      {"threads", run.result.worker_pus.size()},
      {"bind", run.bind},
      {"worker_pus", run.result.worker_pus},
      {"kernel_set", run.kernel_set.name},
      {"stores", stores_name(run.kernel_set.stores)},
      {"array_bytes", run.array_bytes},
      {"array_elements", run.elements},
      {"clock", {{"name", run.result.clock_name}, {"resolution_s", run.result.clock_resolution_s}}},
      {"resolutions_per_sample", run.resolutions_per_sample},
      {"repetitions", run.repetitions},
      {"min_time_s", run.min_time_s},
      {"validated", internal::passed(run.result)},
      {"validation", validation},
      {"kernels", kernels},
  };
}

bool from_json(const nlohmann::json& object, Run& run, std::string& error) {
  error.clear();
  run = Run{};
  FieldReader in(object, "", error);
  if (!object.is_object()) return in.fail("report", "not a JSON object");
  if (object.contains("program")) {
    FieldReader(object.at("program"), "program", error).text("version", run.version);
  }
  if (const json* machine = in.field("machine")) read_machine(*machine, run.machine, error);
  in.text("bind", run.bind);
  if (const json* pus = in.array("worker_pus")) read_worker_pus(in, *pus, run.result.worker_pus);
  in.text("kernel_set", run.kernel_set.name);
  std::string stores;
  if (in.text("stores", stores)) {
    if (stores == stores_name(kernels::Stores::streaming)) {
      run.kernel_set.stores = kernels::Stores::streaming;
    } else if (stores == stores_name(kernels::Stores::cached)) {
      run.kernel_set.stores = kernels::Stores::cached;
    } else {
      in.fail("stores", "neither non-temporal nor cached");
    }
  }
  in.whole("array_bytes", run.array_bytes);
  in.whole("array_elements", run.elements);
  if (const json* clock = in.field("clock")) {
    FieldReader clock_in(*clock, "clock", error);
    clock_in.text("name", run.result.clock_name);
    clock_in.number("resolution_s", run.result.clock_resolution_s);
  }
  in.number("resolutions_per_sample", run.resolutions_per_sample);
  in.whole("repetitions", run.repetitions);
  in.number("min_time_s", run.min_time_s);
  if (const json* validation = in.field("validation")) {
    FieldReader validation_in(*validation, "validation", error);
    validation_in.boolean("ran", run.result.validated);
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
  if (const json* kernels = in.array("kernels")) read_kernels(in, *kernels, run.result.kernels, error);
  return in.ok();
}

}  // namespace memband::report
