// The JSON layouts of a run, a series and a job, written and read in one place. Version 2
// is written; versions 1 and 2 are read.
#include <cmath>
#include <limits>

#include "report/internal/json.hpp"
#include "report/internal/text.hpp"
#include "report/report.hpp"

namespace memband::report {

namespace internal {

Json machine_json(const Machine& machine) {
  Json caches = Json::array();
  for (const topology::Cache& cache : machine.caches) {
    caches.push_back(
        {{"name", cache.name}, {"bytes", cache.bytes}, {"instances", cache.instances}});
  }
  Json json = {{"processor", machine.processor},
               {"memory_bytes", machine.memory_bytes},
               {"numa_nodes", machine.numa_nodes},
               {"cores", machine.cores},
               {"pus", machine.pus},
               {"allowed_cpus", machine.allowed_cpus},
               {"caches", caches}};
  // Only where the figures are not this machine's, so that a real machine's is as before.
  if (!machine.topology_source.empty()) json["topology_source"] = machine.topology_source;
  return json;
}

bool read_machine(const Json& object, Machine& machine, std::string& error) {
  FieldReader in(object, "machine", error);
  in.text("processor", machine.processor);
  in.whole("memory_bytes", machine.memory_bytes);
  in.whole("numa_nodes", machine.numa_nodes);
  in.whole("cores", machine.cores);
  in.whole("pus", machine.pus);
  in.text("allowed_cpus", machine.allowed_cpus);
  if (in.has("topology_source")) in.text("topology_source", machine.topology_source);
  if (const Json* caches = in.array("caches")) {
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

Json context_json(const RunContext& context) {
  Json json = {{"date_utc", context.date_utc},
               {"host", context.host},
               {"command_line", context.command_line},
               {"kernel_release", context.kernel_release},
               {"load_average", context.load_average},
               {"transparent_hugepages", context.transparent_hugepages},
               {"governor", context.governor}};
  json["cpu_quota"] = context.cpu_quota ? Json(*context.cpu_quota) : Json(nullptr);
  return json;
}

void read_context(const Json& object, RunContext& context) {
  if (!object.is_object()) return;
  const auto text = [&object](const char* key, std::string& out) {
    if (object.contains(key) && object.at(key).is_string()) out = object.at(key).get<std::string>();
  };
  text("date_utc", context.date_utc);
  text("host", context.host);
  text("kernel_release", context.kernel_release);
  text("transparent_hugepages", context.transparent_hugepages);
  text("governor", context.governor);
  if (object.contains("command_line") && object.at("command_line").is_array()) {
    for (const Json& word : object.at("command_line")) {
      if (word.is_string()) context.command_line.push_back(word.get<std::string>());
    }
  }
  if (object.contains("load_average") && object.at("load_average").is_array()) {
    for (const Json& load : object.at("load_average")) {
      if (load.is_number()) context.load_average.push_back(load.get<double>());
    }
  }
  if (object.contains("cpu_quota") && object.at("cpu_quota").is_number()) {
    context.cpu_quota = object.at("cpu_quota").get<double>();
  }
}

bool read_worker_pus(FieldReader& in, std::vector<std::vector<unsigned>>& worker_pus) {
  const Json* list = in.array("worker_pus");
  if (list == nullptr) return false;
  for (const Json& pus : *list) {
    std::vector<unsigned> entry;
    if (!pus.is_array()) return in.fail("worker_pus", "not a list of lists");
    for (const Json& pu : pus) {
      if (!pu.is_number_unsigned() || pu.get<std::uint64_t>() > 1u << 20) {
        return in.fail("worker_pus", "not a list of processing unit numbers");
      }
      entry.push_back(pu.get<unsigned>());
    }
    worker_pus.push_back(std::move(entry));
  }
  return true;
}

}  // namespace internal

namespace {

using internal::context_json;
using internal::FieldReader;
using internal::machine_json;
using internal::read_context;
using internal::read_machine;

bool read_kernels(FieldReader& in, const Json& list, int version,
                  std::vector<engine::KernelSamples>& kernels, std::string& error) {
  for (std::size_t i = 0; i < list.size() && in.ok(); ++i) {
    FieldReader kernel_in(list.at(i), in.path("kernels") + "[" + std::to_string(i) + "]", error);
    engine::KernelSamples samples;
    std::string name;
    if (kernel_in.text("kernel", name) && !engine::kernel_from_name(name, samples.kernel)) {
      return kernel_in.fail("kernel", "unknown kernel '" + name + "'");
    }
    kernel_in.whole("bytes_per_pass", samples.bytes_per_pass);
    kernel_in.whole("passes_per_sample", samples.passes_per_sample);
    const Json* times = kernel_in.array("samples_s");
    if (times == nullptr) return false;
    const double step_bytes = static_cast<double>(samples.bytes_per_pass) *
                              static_cast<double>(samples.passes_per_sample);
    const Json* bytes = version >= 2 ? kernel_in.array("samples_bytes") : nullptr;
    const Json* disturbed = version >= 2 ? kernel_in.array("disturbed") : nullptr;
    if (!kernel_in.ok()) return false;
    if ((bytes != nullptr && bytes->size() != times->size()) ||
        (disturbed != nullptr && disturbed->size() != times->size())) {
      return kernel_in.fail("samples_s", "not as many as samples_bytes and disturbed");
    }
    for (std::size_t k = 0; k < times->size(); ++k) {
      const Json& time = times->at(k);
      engine::Sample sample{0.0, step_bytes, false};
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
    if (version >= 2) {
      kernel_in.boolean("unreliable", samples.unreliable);
      if (kernel_in.has("unreliable_cause")) {
        kernel_in.text("unreliable_cause", samples.unreliable_cause);
      }
      kernel_in.whole("involuntary_switches", samples.seen.involuntary_switches);
      kernel_in.number("run_queue_wait_s", samples.seen.run_queue_wait_s);
      kernel_in.number("steal_s", samples.seen.steal_s);
    }
    kernels.push_back(std::move(samples));
  }
  return in.ok();
}

// The run of `object`, of JSON layout `version`; "schema", "program", "context" and
// "machine" where they are.
bool read_run(const Json& object, int version, Run& run, std::string& error) {
  FieldReader in(object, "", error);
  if (!object.is_object()) return in.fail("report", "not a JSON object");
  if (in.has("program")) {
    FieldReader(object.at("program"), "program", error).text("version", run.version);
  }
  if (in.has("context")) read_context(object.at("context"), run.context);
  if (in.has("machine")) read_machine(object.at("machine"), run.machine, error);
  in.text("bind", run.bind);
  internal::read_worker_pus(in, run.result.worker_pus);
  in.text("kernel_set", run.kernel_set.name);
  std::string stores;
  if (in.text("stores", stores)) {
    const char* streaming = version >= 2 ? stores_word(kernels::Stores::streaming) : "non-temporal";
    if (stores == streaming) {
      run.kernel_set.stores = kernels::Stores::streaming;
    } else if (stores == stores_word(kernels::Stores::cached)) {
      run.kernel_set.stores = kernels::Stores::cached;
    } else {
      in.fail("stores", std::string("neither ") + streaming + " nor cached");
    }
  }
  in.whole(version >= 2 ? "size_bytes" : "array_bytes", run.size_bytes);
  in.whole(version >= 2 ? "elements" : "array_elements", run.elements);
  if (version >= 2) {
    in.text("timing", run.timing);
    in.number("max_time_s", run.max_time_s);
    if (in.has("huge_page_bytes") && object.at("huge_page_bytes").is_number_unsigned()) {
      run.result.huge_page_bytes = object.at("huge_page_bytes").get<std::uint64_t>();
    }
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
  in.number("resolutions_per_sample", run.resolutions_per_sample);
  in.whole("repetitions", run.repetitions);
  in.number("min_time_s", run.min_time_s);
  if (const Json* validation = in.field("validation")) {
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
  if (const Json* kernels = in.array("kernels")) {
    read_kernels(in, *kernels, version, run.result.kernels, error);
  }
  return in.ok();
}

// "memband/2" gives 2 for the prefix "memband/"; 0 for any other text.
int schema_version(const Json& json, const std::string& prefix) {
  if (!json.is_object() || !json.contains("schema") || !json.at("schema").is_string()) return 0;
  const std::string schema = json.at("schema").get<std::string>();
  if (schema.rfind(prefix, 0) != 0) return 0;
  const std::string number = schema.substr(prefix.size());
  return number == "1" ? 1 : number == "2" ? 2 : 0;
}

}  // namespace

const char* stores_word(kernels::Stores stores) {
  return stores == kernels::Stores::streaming ? "nt" : "cached";
}

ReportKind report_kind(const Json& json, int& version) {
  if ((version = schema_version(json, "memband/")) != 0) return ReportKind::run;
  if ((version = schema_version(json, "memband-series/")) != 0) return ReportKind::series;
  if ((version = schema_version(json, "memband_mpi/")) != 0) return ReportKind::job;
  return ReportKind::unknown;
}

std::string json_text(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json to_json(const Run& run) {
  Json kernels = Json::array();
  for (const engine::KernelSamples& samples : run.result.kernels) {
    const engine::Summary s = engine::summarize(samples);
    Json seconds = Json::array();
    Json bytes = Json::array();
    Json disturbed = Json::array();
    for (const engine::Sample& sample : samples.samples) {
      seconds.push_back(sample.seconds);
      bytes.push_back(sample.bytes);
      disturbed.push_back(sample.disturbed);
    }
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
    kernel["involuntary_switches"] = samples.seen.involuntary_switches;
    kernel["run_queue_wait_s"] = samples.seen.run_queue_wait_s;
    kernel["steal_s"] = samples.seen.steal_s;
    kernel["samples_s"] = seconds;
    kernel["samples_bytes"] = bytes;
    kernel["disturbed"] = disturbed;
    kernels.push_back(std::move(kernel));
  }
  Json validation = {{"ran", run.result.validated}, {"passed", internal::passed(run.result)}};
  if (run.result.mismatch) {
    const engine::Mismatch& m = *run.result.mismatch;
    validation["mismatch"] = {{"kernel", m.kernel},
                              {"array", m.array},
                              {"index", m.index},
                              {"expected", m.expected},
                              {"actual", m.actual}};
  }
  const engine::DisturbanceSources& sources = run.result.sources;
  Json json = {
      {"schema", "memband/" + std::to_string(kSchemaVersion)},
      {"program", {{"name", "memband"}, {"version", run.version}}},
      {"context", context_json(run.context)},
      {"machine", machine_json(run.machine)},
      {"threads", run.result.worker_pus.size()},
      {"bind", run.bind},
      {"worker_pus", run.result.worker_pus},
      {"kernel_set", run.kernel_set.name},
      {"stores", stores_word(run.kernel_set.stores)},
      {"timing", run.timing},
      {"size_bytes", run.size_bytes},
      {"elements", run.elements},
  };
  json["huge_page_bytes"] =
      run.result.huge_page_bytes ? Json(*run.result.huge_page_bytes) : Json(nullptr);
  json["clock"] = {{"name", run.result.clock_name},
                   {"resolution_s", run.result.clock_resolution_s}};
  json["resolutions_per_sample"] = run.resolutions_per_sample;
  json["repetitions"] = run.repetitions;
  json["min_time_s"] = run.min_time_s;
  json["max_time_s"] = run.max_time_s;
  json["disturbance_sources"] = {{"context_switches", sources.context_switches},
                                 {"run_queue_wait", sources.run_queue_wait},
                                 {"steal", sources.steal}};
  json["validated"] = internal::passed(run.result);
  json["validation"] = validation;
  json["kernels"] = kernels;
  return json;
}

bool from_json(const Json& json, Run& run, std::string& error) {
  error.clear();
  run = Run{};
  int version = 0;
  if (report_kind(json, version) != ReportKind::run) version = kSchemaVersion;
  return read_run(json, version, run, error);
}

Json to_json(const Series& series) {
  Json points = Json::array();
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    Json point = to_json(point_run(series, i));
    for (const char* shared : {"schema", "program", "context", "machine"}) point.erase(shared);
    points.push_back(std::move(point));
  }
  Json json = {
      {"schema", "memband-series/" + std::to_string(kSeriesSchemaVersion)},
      {"series", series_name(series.kind)},
      {"program", {{"name", "memband"}, {"version", series.version}}},
      {"context", context_json(series.context)},
      {"machine", machine_json(series.machine)},
      {"date", series.date},
      {"bind", series.bind},
      {"threads", series.points.empty() ? 0 : series.points.back().result.worker_pus.size()},
  };
  if (series.kind == SeriesKind::sweep) json["steps_per_octave"] = series.steps_per_octave;
  json["repetitions"] = series.repetitions;
  json["min_time_s"] = series.min_time_s;
  json["max_time_s"] = series.max_time_s;
  json["timing"] = series.timing;
  json["resolutions_per_sample"] = series.resolutions_per_sample;
  json["validated"] = series_passed(series);
  json["complete"] = series.incomplete.empty();
  if (!series.incomplete.empty()) json["incomplete_reason"] = series.incomplete;
  json["planned_points"] = series.planned_points;
  json["points"] = points;
  return json;
}

bool from_json(const Json& json, Series& series, std::string& error) {
  error.clear();
  series = Series{};
  int version = 0;
  if (report_kind(json, version) != ReportKind::series) version = kSeriesSchemaVersion;
  FieldReader in(json, "", error);
  if (!json.is_object()) return in.fail("report", "not a JSON object");
  std::string kind;
  if (in.text("series", kind)) {
    if (kind == series_name(SeriesKind::sweep)) {
      series.kind = SeriesKind::sweep;
    } else if (kind == series_name(SeriesKind::scaling)) {
      series.kind = SeriesKind::scaling;
    } else {
      in.fail("series", "neither sweep nor scaling");
    }
  }
  if (in.has("program")) {
    FieldReader(json.at("program"), "program", error).text("version", series.version);
  }
  if (in.has("context")) read_context(json.at("context"), series.context);
  if (const Json* machine = in.field("machine")) read_machine(*machine, series.machine, error);
  in.text("date", series.date);
  in.text("bind", series.bind);
  if (series.kind == SeriesKind::sweep) in.whole("steps_per_octave", series.steps_per_octave);
  in.whole("repetitions", series.repetitions);
  in.number("min_time_s", series.min_time_s);
  in.number("resolutions_per_sample", series.resolutions_per_sample);
  if (version >= 2) {
    in.number("max_time_s", series.max_time_s);
    in.text("timing", series.timing);
    bool complete = true;
    in.boolean("complete", complete);
    if (!complete) in.text("incomplete_reason", series.incomplete);
    in.whole("planned_points", series.planned_points);
  }
  if (const Json* points = in.array("points")) {
    for (std::size_t i = 0; i < points->size() && in.ok(); ++i) {
      Run run;
      std::string point_error;
      if (!read_run(points->at(i), version, run, point_error)) {
        return in.fail("points", "[" + std::to_string(i) + "]." + point_error);
      }
      series.points.push_back({run.size_bytes, run.elements, run.kernel_set, run.result});
    }
  }
  if (version < 2) series.planned_points = series.points.size();
  return in.ok();
}

Json to_json(const Job& job) {
  Json whole = to_json(job.aggregate);
  whole["schema"] = "memband_mpi/" + std::to_string(kJobSchemaVersion);
  whole["program"]["name"] = "memband_mpi";
  whole["ranks"] = job.ranks.size();
  Json per_rank = Json::array();
  for (const RankRun& rank : job.ranks) {
    Json own = to_json(rank.run);
    own["rank"] = rank.rank;
    own["host"] = rank.host;
    per_rank.push_back(std::move(own));
  }
  whole["per_rank"] = per_rank;
  return whole;
}

bool from_json(const Json& json, Job& job, std::string& error) {
  error.clear();
  job = Job{};
  int version = 0;
  if (report_kind(json, version) != ReportKind::job) version = kJobSchemaVersion;
  if (!read_run(json, version, job.aggregate, error)) return false;
  FieldReader in(json, "", error);
  if (const Json* ranks = in.array("per_rank")) {
    for (std::size_t i = 0; i < ranks->size() && in.ok(); ++i) {
      RankRun rank;
      const std::string path = "per_rank[" + std::to_string(i) + "]";
      FieldReader rank_in(ranks->at(i), path, error);
      rank_in.whole("rank", rank.rank);
      rank_in.text("host", rank.host);
      std::string rank_error;
      if (rank_in.ok() && !read_run(ranks->at(i), version, rank.run, rank_error)) {
        error = path + "." + rank_error;
      }
      if (!error.empty()) return false;
      job.ranks.push_back(std::move(rank));
    }
  }
  return in.ok();
}

}  // namespace memband::report
