// The JSON pieces that the documents' layouts share.
#include <cmath>
#include <string_view>

#include "report/internal/json.hpp"

namespace memband::report::internal {

bool stores_from_word(const std::string& word, const char* streaming, kernels::Stores& stores) {
  if (word == streaming) {
    stores = kernels::Stores::streaming;
  } else if (word == stores_word(kernels::Stores::cached)) {
    stores = kernels::Stores::cached;
  } else {
    return false;
  }
  return true;
}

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

bool read_timing(FieldReader& in, engine::Timing& timing) {
  std::string name;
  if (!in.text("timing", name)) return false;
  if (!engine::timing_from_name(name, timing)) return in.fail("timing", "neither step nor window");
  return true;
}

void put_sampling(Json& json, const engine::Sampling& sampling, const Timekeeping& timekeeping) {
  json["clock"] = {{"name", timekeeping.clock_name},
                   {"resolution_s", timekeeping.clock_resolution_s}};
  json["resolutions_per_sample"] = sampling.resolutions_per_sample;
  json["repetitions"] = sampling.repetitions;
  json["min_time_s"] = sampling.min_time_s;
  json["max_time_s"] = sampling.max_time_s;
  const engine::DisturbanceSources& sources = timekeeping.sources;
  json["disturbance_sources"] = {{"context_switches", sources.context_switches},
                                 {"run_queue_wait", sources.run_queue_wait},
                                 {"steal", sources.steal}};
}

void read_sampling(FieldReader& in, engine::Sampling& sampling, Timekeeping& timekeeping,
                   std::string& error) {
  if (const Json* clock = in.field("clock")) {
    FieldReader clock_in(*clock, in.path("clock"), error);
    clock_in.text("name", timekeeping.clock_name);
    clock_in.number("resolution_s", timekeeping.clock_resolution_s);
  }
  in.number("resolutions_per_sample", sampling.resolutions_per_sample);
  in.whole("repetitions", sampling.repetitions);
  in.number("min_time_s", sampling.min_time_s);
  in.number("max_time_s", sampling.max_time_s);
  if (const Json* sources = in.field("disturbance_sources")) {
    FieldReader sources_in(*sources, in.path("disturbance_sources"), error);
    sources_in.boolean("context_switches", timekeeping.sources.context_switches);
    sources_in.boolean("run_queue_wait", timekeeping.sources.run_queue_wait);
    sources_in.boolean("steal", timekeeping.sources.steal);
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

void put_samples(Json& json, const engine::KernelSamples& samples, const char* units_key) {
  const engine::Summary s = engine::summarize(samples);
  json["samples"] = s.counted;
  json["clean_samples"] = s.clean;
  json["disturbed_samples"] = s.counted - s.clean;
  json["unreliable"] = samples.unreliable;
  if (samples.unreliable) json["unreliable_cause"] = samples.unreliable_cause;
  put_accounting(json, samples, units_key);
}

void put_accounting(Json& json, const engine::KernelSamples& samples, const char* units_key) {
  json["involuntary_switches"] = samples.seen.involuntary_switches;
  json["run_queue_wait_s"] = samples.seen.run_queue_wait_s;
  json["steal_s"] = samples.seen.steal_s;
  Json seconds = Json::array();
  Json units = Json::array();
  Json disturbed = Json::array();
  for (const engine::Sample& sample : samples.samples) {
    seconds.push_back(sample.seconds);
    units.push_back(sample.bytes);
    disturbed.push_back(sample.disturbed);
  }
  json["samples_s"] = seconds;
  json[units_key] = units;
  json["disturbed"] = disturbed;
  if (samples.trials.size() < 2) return;
  // Several trials: how many samples each, its median and how far the medians lie apart.
  const engine::Summary s = engine::summarize(samples);
  const bool bandwidth = std::string_view(units_key) == "samples_bytes";
  Json medians = Json::array();
  for (const double median : s.trial_median_gbps) {
    medians.push_back(bandwidth ? median : latency_ns(median));
  }
  json["trial_samples"] = samples.trials;
  json[bandwidth ? "trial_median_gbps" : "trial_median_ns"] = medians;
  json["run_to_run_fraction"] = s.run_to_run;
}

double latency_ns(double loads_per_ns) { return loads_per_ns > 0.0 ? 1.0 / loads_per_ns : 0.0; }

bool read_trial_samples(FieldReader& in, engine::KernelSamples& samples) {
  if (!in.has("trial_samples")) return true;
  const Json* counts = in.array("trial_samples");
  if (counts == nullptr) return false;
  for (const Json& count : *counts) {
    if (!count.is_number_integer() || count.get<std::int64_t>() < 0) {
      return in.fail("trial_samples", "not a list of counts");
    }
    samples.trials.push_back(static_cast<std::size_t>(count.get<std::int64_t>()));
  }
  return true;
}

bool read_samples(FieldReader& in, const char* units_key, engine::KernelSamples& samples) {
  in.boolean("unreliable", samples.unreliable);
  if (in.has("unreliable_cause")) in.text("unreliable_cause", samples.unreliable_cause);
  in.whole("involuntary_switches", samples.seen.involuntary_switches);
  in.number("run_queue_wait_s", samples.seen.run_queue_wait_s);
  in.number("steal_s", samples.seen.steal_s);
  const Json* seconds = in.array("samples_s");
  const Json* units = in.array(units_key);
  const Json* disturbed = in.array("disturbed");
  if (!in.ok()) return false;
  if (units->size() != seconds->size() || disturbed->size() != seconds->size()) {
    return in.fail("samples_s", std::string("not as many as ") + units_key + " and disturbed");
  }
  for (std::size_t i = 0; i < seconds->size(); ++i) {
    const Json& time = seconds->at(i);
    const Json& count = units->at(i);
    if (!time.is_number() || !std::isfinite(time.get<double>()) || !(time.get<double>() > 0.0)) {
      return in.fail("samples_s", "a sample that is not a positive number of seconds");
    }
    if (!count.is_number() || !std::isfinite(count.get<double>()) || count.get<double>() < 0.0) {
      return in.fail(units_key, "a count that is not a finite number of at least 0");
    }
    if (!disturbed->at(i).is_boolean()) return in.fail("disturbed", "not true or false");
    samples.samples.push_back(
        {time.get<double>(), count.get<double>(), disturbed->at(i).get<bool>()});
  }
  return read_trial_samples(in, samples);
}

Json chase_json(const ChaseSetup& chase) {
  return {{"pattern", chase.pattern},
          {"seed", chase.seed},
          {"line_bytes", chase.line_bytes},
          {"line_bytes_source", chase.line_bytes_known ? "topology" : "assumed"}};
}

void read_chase(FieldReader& in, const Json& object, ChaseSetup& chase, std::string& error) {
  FieldReader chase_in(object, in.path("chase"), error);
  if (chase_in.text("pattern", chase.pattern) && chase.pattern != "random" &&
      chase.pattern != "random-in-page") {
    chase_in.fail("pattern", "neither random nor random-in-page");
  }
  chase_in.whole("seed", chase.seed);
  chase_in.whole("line_bytes", chase.line_bytes);
  std::string source;
  if (chase_in.text("line_bytes_source", source)) {
    if (source != "topology" && source != "assumed") {
      chase_in.fail("line_bytes_source", "neither topology nor assumed");
    }
    chase.line_bytes_known = source == "topology";
  }
}

Json cycle_json(const ChaseCycle& cycle) {
  return {{"checked", cycle.checked}, {"whole", cycle.whole}, {"loads", cycle.loads}};
}

void read_cycle(FieldReader& in, const Json& object, ChaseCycle& cycle, std::string& error) {
  FieldReader cycle_in(object, in.path("cycle"), error);
  cycle_in.boolean("checked", cycle.checked);
  cycle_in.boolean("whole", cycle.whole);
  cycle_in.whole("loads", cycle.loads);
}

void read_head(FieldReader& in, const Json& json, std::string& version, RunContext& context,
               Machine& machine, std::string& date, Placement& placement,
               std::vector<std::vector<unsigned>>& worker_pus, std::string& error) {
  if (in.has("program")) FieldReader(json.at("program"), "program", error).text("version", version);
  if (in.has("context")) read_context(json.at("context"), context);
  if (const Json* found = in.field("machine")) read_machine(*found, machine, error);
  in.text("date", date);
  read_placement(in, placement);
  read_worker_pus(in, worker_pus);
}

void put_placement(Json& json, const Placement& placement) { json["bind"] = placement.bind; }

bool read_placement(FieldReader& in, Placement& placement) {
  return in.text("bind", placement.bind);
}

}  // namespace memband::report::internal
