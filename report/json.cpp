// The JSON pieces that the documents' layouts share.
#include <charconv>
#include <cmath>
#include <string_view>

#include "report/internal/json.hpp"

namespace memband::report::internal {

// The word for streaming stores differs between callers and is passed in, while the one for cached
// stores comes from stores_word(). With any other word, stores keeps its value and the caller has
// to report the error.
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

// Writes the keys that read_machine() and read_nodes() look up, so a key renamed here must be
// renamed there too, with older reports still in mind.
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
  Json nodes = Json::array();
  for (const Node& node : machine.nodes) {
    nodes.push_back({{"node", node.node},
                     {"cores", node.cores},
                     {"pus", node.pus},
                     {"memory_bytes", node.memory_bytes}});
  }
  // Both keys are written even when the lists are empty. The reader checks the size of distances
  // against nodes, so the two belong together.
  json["nodes"] = nodes;
  json["distances"] = machine.distances;
  return json;
}

// Appends to the lists of machine, which must therefore come in empty. The nested readers get the
// same error string, and the full path given to each tells which entry a message is about.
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
    // in.ok() is asked before each entry, so reading stops at the first bad one instead of going
    // on to later caches.
    for (std::size_t i = 0; i < caches->size() && in.ok(); ++i) {
      FieldReader cache_in(caches->at(i), "machine.caches[" + std::to_string(i) + "]", error);
      topology::Cache cache;
      cache_in.text("name", cache.name);
      cache_in.whole("bytes", cache.bytes);
      cache_in.whole("instances", cache.instances);
      machine.caches.push_back(std::move(cache));
    }
  }
  // Reports before the nodes were recorded have neither.
  if (in.has("nodes")) read_nodes(in, machine, error);
  return in.ok();
}

// Reads nodes before distances, because the matrix is checked against the number of nodes read.
// Like read_machine(), it appends and expects empty lists.
bool read_nodes(FieldReader& in, Machine& machine, std::string& error) {
  if (const Json* nodes = in.array("nodes")) {
    for (std::size_t i = 0; i < nodes->size() && in.ok(); ++i) {
      FieldReader node_in(nodes->at(i), in.path("nodes") + "[" + std::to_string(i) + "]", error);
      Node node;
      node_in.whole("node", node.node);
      node_in.whole("cores", node.cores);
      node_in.whole("memory_bytes", node.memory_bytes);
      if (!node_in.numbers("pus", node.pus, "processing unit numbers")) return false;
      machine.nodes.push_back(std::move(node));
    }
  }
  if (const Json* distances = in.array("distances")) {
    for (const Json& row : *distances) {
      std::vector<std::uint64_t> values;
      // Each row needs one number per node. With two nodes, [[10,21],[21,10]] is accepted and
      // [[10],[21]] fails here at its first row.
      if (!row.is_array() || row.size() != machine.nodes.size()) {
        return in.fail("distances", "not one row of a number per node for each node");
      }
      for (const Json& value : row) {
        // The type is checked before get(), which would convert a fraction or a negative number
        // without complaint.
        if (!value.is_number_unsigned()) return in.fail("distances", "not whole numbers");
        values.push_back(value.get<std::uint64_t>());
      }
      machine.distances.push_back(std::move(values));
    }
    // Catches a matrix with too few or too many rows, such as [[10,21]] for two nodes, whose only
    // row passed the check above. An empty matrix is accepted and means that no distances are
    // recorded.
    if (!machine.distances.empty() && machine.distances.size() != machine.nodes.size()) {
      return in.fail("distances", "not one row for each node");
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
  // An unset quota is written as null rather than left out; read_context() takes only a number, so
  // null reads back as unset.
  json["cpu_quota"] = context.cpu_quota ? Json(*context.cpu_quota) : Json(nullptr);
  return json;
}

// Deliberately lenient, unlike the other readers: it takes no error string, and a field that is
// absent or of another type leaves the member as it was. A report therefore never fails to load
// over its context.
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
      // Filters word by word: ["a", 3, "b"] gives "a" and "b". The load averages below are
      // filtered in the same way.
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

// Fails on an absent or unknown name, so timing is only to be used when this returns true.
bool read_timing(FieldReader& in, engine::Timing& timing) {
  std::string name;
  if (!in.text("timing", name)) return false;
  if (!engine::timing_from_name(name, timing)) return in.fail("timing", "neither step nor window");
  return true;
}

// Spreads two structs over one object: the sampling rules lie flat in json, while the clock and
// the disturbance sources from timekeeping get objects of their own. read_sampling() undoes
// exactly this.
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

// Returns nothing; a failure shows only in error and in.ok(), which the caller has to check before
// using the values.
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

// Adds an entry per worker, and an empty inner list stays an entry, because the length of the
// outer list serves as the number of threads elsewhere.
bool read_worker_pus(FieldReader& in, std::vector<std::vector<unsigned>>& worker_pus) {
  const Json* list = in.array("worker_pus");
  if (list == nullptr) return false;
  for (const Json& pus : *list) {
    std::vector<unsigned> entry;
    if (!pus.is_array()) return in.fail("worker_pus", "not a list of lists");
    for (const Json& pu : pus) {
      // The type test comes first so that get() sees only unsigned numbers, and the limit is
      // checked at 64 bits before the narrowing to unsigned below. 1048576 (1 << 20) still passes,
      // 1048577 does not.
      if (!pu.is_number_unsigned() || pu.get<std::uint64_t>() > 1u << 20) {
        return in.fail("worker_pus", "not a list of processing unit numbers");
      }
      entry.push_back(pu.get<unsigned>());
    }
    worker_pus.push_back(std::move(entry));
  }
  return true;
}

// Adds the counts that summarize() derives, then the raw samples through put_accounting(). With 10
// samples counted and 7 clean, disturbed_samples is 3. The cause is written only for unreliable
// samples, which is why read_samples() treats it as optional.
void put_samples(Json& json, const engine::KernelSamples& samples, const char* units_key) {
  const engine::Summary s = engine::summarize(samples);
  json["samples"] = s.counted;
  json["clean_samples"] = s.clean;
  json["disturbed_samples"] = s.counted - s.clean;
  json["unreliable"] = samples.unreliable;
  if (samples.unreliable) json["unreliable_cause"] = samples.unreliable_cause;
  put_accounting(json, samples, units_key);
}

// units_key names the array of what each sample moved and also decides the form of the trials'
// medians below. The three arrays run parallel, one element per sample in order, and
// read_samples() rejects them if their lengths differ.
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
  // One trial has no spread between trials, so its report carries none of the trial fields, and
  // read_trial_samples() accepts their absence.
  if (samples.trials.size() < 2) return;
  // Several trials: how many samples each, its median and how far the medians lie apart.
  const engine::Summary s = engine::summarize(samples);
  // Wrapped in a string_view to compare the characters; comparing two const char* would compare
  // addresses. Any key other than "samples_bytes" is taken to count loads, so the medians are then
  // turned into nanoseconds.
  const bool bandwidth = std::string_view(units_key) == "samples_bytes";
  Json medians = Json::array();
  for (const double median : s.trial_median_gbps) {
    // For latency, the median named gbps is in loads per nanosecond, as its unit follows from what
    // the samples count.
    medians.push_back(bandwidth ? median : latency_ns(median));
  }
  json["trial_samples"] = samples.trials;
  json[bandwidth ? "trial_median_gbps" : "trial_median_ns"] = medians;
  json["run_to_run_fraction"] = s.run_to_run;
}

// The reciprocal of a rate: 0.0125 loads per ns gives 80 ns a load. A rate of 0 gives 0 instead of
// a division by zero, so a result of 0 stands for no figure, not for a fast one.
double latency_ns(double loads_per_ns) { return loads_per_ns > 0.0 ? 1.0 / loads_per_ns : 0.0; }

// Absence is no error, since put_accounting() leaves the field out for fewer than two trials;
// samples.trials then stays as it was.
bool read_trial_samples(FieldReader& in, engine::KernelSamples& samples) {
  if (!in.has("trial_samples")) return true;
  const Json* counts = in.array("trial_samples");
  if (counts == nullptr) return false;
  for (const Json& count : *counts) {
    // Read as signed so that a negative count is seen and refused, before the cast to size_t would
    // turn it into a huge one.
    if (!count.is_number_integer() || count.get<std::int64_t>() < 0) {
      return in.fail("trial_samples", "not a list of counts");
    }
    samples.trials.push_back(static_cast<std::size_t>(count.get<std::int64_t>()));
  }
  return true;
}

// Reads back only the raw data. The counts and medians that put_samples() wrote beside it are
// skipped, because summarize() works them out again from the samples. Samples are appended, so the
// list must come in empty.
bool read_samples(FieldReader& in, const char* units_key, engine::KernelSamples& samples) {
  in.boolean("unreliable", samples.unreliable);
  if (in.has("unreliable_cause")) in.text("unreliable_cause", samples.unreliable_cause);
  in.whole("involuntary_switches", samples.seen.involuntary_switches);
  in.number("run_queue_wait_s", samples.seen.run_queue_wait_s);
  in.number("steal_s", samples.seen.steal_s);
  const Json* seconds = in.array("samples_s");
  const Json* units = in.array(units_key);
  const Json* disturbed = in.array("disturbed");
  // Must come before the pointers are used: array() gives null for a field that is missing or not
  // an array.
  if (!in.ok()) return false;
  if (units->size() != seconds->size() || disturbed->size() != seconds->size()) {
    return in.fail("samples_s", std::string("not as many as ") + units_key + " and disturbed");
  }
  for (std::size_t i = 0; i < seconds->size(); ++i) {
    const Json& time = seconds->at(i);
    const Json& count = units->at(i);
    // Zero seconds are refused because a rate divides by the time. Writing the test as !(x > 0.0)
    // refuses everything not above zero in one go.
    if (!time.is_number() || !std::isfinite(time.get<double>()) || !(time.get<double>() > 0.0)) {
      return in.fail("samples_s", "a sample that is not a positive number of seconds");
    }
    // Unlike the time, a count of 0 is allowed.
    if (!count.is_number() || !std::isfinite(count.get<double>()) || count.get<double>() < 0.0) {
      return in.fail(units_key, "a count that is not a finite number of at least 0");
    }
    if (!disturbed->at(i).is_boolean()) return in.fail("disturbed", "not true or false");
    samples.samples.push_back(
        {time.get<double>(), count.get<double>(), disturbed->at(i).get<bool>()});
  }
  return read_trial_samples(in, samples);
}

// Writes line_bytes_known as a word, "topology" or "assumed", which read_chase() turns back into
// the flag.
Json chase_json(const ChaseSetup& chase) {
  return {{"pattern", chase.pattern},
          {"seed", chase.seed},
          {"line_bytes", chase.line_bytes},
          {"line_bytes_source", chase.line_bytes_known ? "topology" : "assumed"}};
}

void read_chase(FieldReader& in, const Json& object, ChaseSetup& chase, std::string& error) {
  FieldReader chase_in(object, in.path("chase"), error);
  // The value is compared only if the field was read, so a missing pattern is reported as such and
  // not as an unknown one. As nothing is returned, the caller learns of failures through error.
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
    // Reached only when the field was read as text; otherwise the flag keeps the value the caller
    // set.
    chase.line_bytes_known = source == "topology";
  }
}

Json cycle_json(const ChaseCycle& cycle) {
  return {{"checked", cycle.checked}, {"whole", cycle.whole}, {"loads", cycle.loads}};
}

// The counterpart of cycle_json(), with all three fields required. Failures are left in error
// under the path of cycle.
void read_cycle(FieldReader& in, const Json& object, ChaseCycle& cycle, std::string& error) {
  FieldReader cycle_in(object, in.path("cycle"), error);
  cycle_in.boolean("checked", cycle.checked);
  cycle_in.boolean("whole", cycle.whole);
  cycle_in.whole("loads", cycle.loads);
}

// Reads the fields that open a report. The results of the single readers are dropped because all
// but read_context() report into error, so the caller must check that once afterwards.
void read_head(FieldReader& in, const Json& json, std::string& version, RunContext& context,
               Machine& machine, std::string& date, Placement& placement,
               std::vector<std::vector<unsigned>>& worker_pus, std::string& error) {
  // The program and the context are optional, while the machine, date, binding and worker_pus are
  // required.
  if (in.has("program")) FieldReader(json.at("program"), "program", error).text("version", version);
  if (in.has("context")) read_context(json.at("context"), context);
  if (const Json* found = in.field("machine")) read_machine(*found, machine, error);
  in.text("date", date);
  read_placement(in, placement);
  read_worker_pus(in, worker_pus);
}

// cpu_node becomes a number or null, whereas memory_node is written as the text that was asked
// for, which may be a word such as interleave.
void put_placement(Json& json, const Placement& placement) {
  json["bind"] = placement.bind;
  json["cpu_node"] = placement.cpu_node ? Json(*placement.cpu_node) : Json(nullptr);
  json["memory_node"] = placement.memory;
}

bool read_placement(FieldReader& in, Placement& placement) {
  if (!in.text("bind", placement.bind)) return false;
  // Reports before --cpu-node and --memory-node had neither: every core, first touch.
  if (in.has("cpu_node") && !in.field("cpu_node")->is_null()) {
    // Read into a local first, so that placement.cpu_node stays unset when the number is bad.
    unsigned node = 0;
    if (!in.whole("cpu_node", node)) return false;
    placement.cpu_node = node;
  }
  if (in.has("memory_node")) {
    if (!in.text("memory_node", placement.memory)) return false;
    // Parsed only to check the text; the parsed form is dropped, since Placement keeps the text
    // itself.
    topology::MemoryPlacement memory;
    if (!topology::parse_memory_placement(placement.memory, memory)) {
      return in.fail("memory_node", "neither local, interleave nor a node's number");
    }
  }
  return true;
}

// share and placed are worked out from the counts for readers of the JSON. read_placement_check()
// does not read them back, so they cannot contradict the counts once loaded.
Json placement_check_json(const topology::PlacementCheck& check) {
  Json arrays = Json::array();
  for (const topology::ArrayPages& pages : check.arrays) {
    Json on_node = Json::object();
    // JSON object keys are strings, so node 0 with 12 pages becomes "0": 12; the reader parses the
    // number back out of the key.
    for (const auto& [node, count] : pages.on_node) on_node[std::to_string(node)] = count;
    Json array = {{"array", pages.array},     {"intended_nodes", pages.intended},
                  {"sampled", pages.sampled}, {"on_intended", pages.on_intended},
                  {"share", pages.share()},   {"placed", pages.placed()},
                  {"on_node", on_node},       {"not_present", pages.not_present},
                  {"failed", pages.failed},   {"unanswered", pages.unanswered}};
    // An error code means something only when a page's query failed, so it is left out otherwise,
    // and the reader treats it as optional.
    if (pages.failed > 0) array["first_error"] = pages.first_failure;
    arrays.push_back(std::move(array));
  }
  // There is no separate flag in PlacementCheck: an empty not_checked means that the check was
  // made, and checked is derived from that.
  Json json = {{"binding", topology::bind_status_name(check.binding)},
               {"checked", check.not_checked.empty()}};
  if (!check.not_checked.empty()) json["not_checked"] = check.not_checked;
  json["arrays"] = arrays;
  return json;
}

namespace {

bool binding_from_name(const std::string& name, topology::BindStatus& binding) {
  using topology::BindStatus;
  // Compares against the names the writer uses, so the two cannot drift apart. A status added to
  // BindStatus must be added to this list too, or reports that carry it will be refused.
  for (const BindStatus status :
       {BindStatus::first_touch, BindStatus::strict, BindStatus::not_strict,
        BindStatus::unavailable, BindStatus::failed}) {
    if (name == topology::bind_status_name(status)) {
      binding = status;
      return true;
    }
  }
  return false;
}

}  // namespace

bool read_placement_check(FieldReader& in, topology::PlacementCheck& check, std::string& error) {
  // Starts afresh so that nothing of an earlier check survives, whichever way the function
  // returns.
  check = topology::PlacementCheck{};
  // Reports before the pages were checked say nothing of them.
  if (!in.has("placement_check")) {
    check.not_checked = "the report does not say";
    return true;
  }
  // Nothing more is read after an earlier field's error.
  const Json* placement = in.field("placement_check");
  if (placement == nullptr) return false;
  const Json& object = *placement;
  FieldReader check_in(object, in.path("placement_check"), error);
  std::string binding;
  if (check_in.text("binding", binding) && !binding_from_name(binding, check.binding)) {
    return check_in.fail("binding", "not a binding memband names");
  }
  // Stays false if the field cannot be read.
  bool checked = false;
  check_in.boolean("checked", checked);
  check.not_checked.clear();
  if (!checked) {
    // An empty reason is refused because, in PlacementCheck, it would say that the check was made
    // and so contradict checked being false.
    if (check_in.text("not_checked", check.not_checked) && check.not_checked.empty()) {
      return check_in.fail("not_checked", "empty, yet the placement was not checked");
    }
  }
  const Json* arrays = check_in.array("arrays");
  if (arrays == nullptr) return false;
  // The reverse contradiction: page counts need a check that took place, so an unchecked placement
  // must have an empty list.
  if (!checked && !arrays->empty()) {
    return check_in.fail("arrays", "figures of a placement that was not checked");
  }
  for (std::size_t i = 0; i < arrays->size() && check_in.ok(); ++i) {
    FieldReader array_in(arrays->at(i), check_in.path("arrays") + "[" + std::to_string(i) + "]",
                         error);
    topology::ArrayPages pages;
    array_in.text("array", pages.array);
    array_in.numbers("intended_nodes", pages.intended, "node numbers");
    array_in.whole("sampled", pages.sampled);
    array_in.whole("on_intended", pages.on_intended);
    array_in.whole("not_present", pages.not_present);
    array_in.whole("failed", pages.failed);
    array_in.whole("unanswered", pages.unanswered);
    if (array_in.has("first_error")) array_in.whole("first_error", pages.first_failure);
    if (const Json* on_node = array_in.field("on_node")) {
      if (!on_node->is_object()) return array_in.fail("on_node", "not an object");
      for (const auto& [node, count] : on_node->items()) {
        std::uint64_t number = 0;
        // from_chars() stops at the first character that is no digit and still reports success, so
        // the end is compared too: "1x" parses as 1 but is refused, and an empty key fails with an
        // error status. The limit of 1 << 20 keeps the later cast to unsigned from losing digits.
        const auto [end, status] = std::from_chars(node.data(), node.data() + node.size(), number);
        if (status != std::errc{} || end != node.data() + node.size() || number > 1u << 20 ||
            !count.is_number_unsigned()) {
          return array_in.fail("on_node", "not counts by node number");
        }
        pages.on_node[static_cast<unsigned>(number)] = count.get<std::uint64_t>();
      }
    }
    // Pages on the intended nodes are a part of those sampled, so 5 of 4 cannot be right. Asked
    // only when the fields were read, so that an earlier error is not replaced by this one.
    if (array_in.ok() && pages.on_intended > pages.sampled) {
      return array_in.fail("on_intended", "more than the pages sampled");
    }
    // An entry with a failed field is still added, but the loop then ends and false is returned;
    // the caller must not use check in that case.
    check.arrays.push_back(std::move(pages));
  }
  return check_in.ok();
}

}  // namespace memband::report::internal
