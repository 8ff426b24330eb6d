#include <charconv>
#include <cmath>

#include "report/internal/text.hpp"
#include "report/report.hpp"

namespace memband::report {

namespace {

using internal::fixed;
using internal::pad;
using internal::passed;
using internal::seconds_text;
using internal::stores_name;
using internal::validation_text;
using engine::KernelSamples;
using engine::Summary;

class TableWriter final : public Writer {
 public:
  bool write(const Run& run, Sink& sink) const override {
    const topology::Topology& topo = run.topology;
    std::string text = "memband " + run.version + ": memory bandwidth\n\n";
    const auto line = [&](const char* label, const std::string& value) {
      text += pad(std::string(label) + ":", 16, false) + value + "\n";
    };
    line("Processor", topo.processor_model.empty() ? "(not reported)" : topo.processor_model);
    const std::string pins = pinning_text(run.result.worker_pus);
    line("Threads",
         std::to_string(run.result.worker_pus.size()) +
             (pins.empty() ? ", not pinned" : ", pinned (" + run.bind + ") to PUs " + pins));
    line("NUMA nodes", std::to_string(topo.numa_nodes));
    std::string caches;
    for (const topology::Cache& cache : topo.caches) {
      if (!caches.empty()) caches += ", ";
      caches +=
          cache.name + " " + format_bytes(cache.bytes) + " x " + std::to_string(cache.instances);
    }
    line("Caches", caches.empty() ? "(not reported)" : caches);
    line("Memory", format_bytes(topo.memory_bytes));
    line("Kernels", std::string(run.implementation != nullptr ? run.implementation->name : "") +
                        ", " + stores_name(run.implementation) + " stores");
    line("Arrays", "3 x " + format_bytes(run.array_bytes) + " (" + std::to_string(run.elements) +
                       " doubles each)");
    line("Clock", engine::clock_text(run.result.clock_name) + ", resolution " +
                      seconds_text(run.result.clock_resolution_s) +
                      "; a sample lasts at least " + fixed(run.resolutions_per_sample, 0) +
                      " resolutions");
    line("Samples", "after one warm-up, at least " + std::to_string(run.repetitions) +
                        " and at least " + fixed(run.min_time_s, 3) + " s per kernel");
    line("Validation", validation_text(run.result));
    text += "\n";
    text += "Kernel  Best GB/s  Median GB/s  Worst GB/s  Spread  Samples  Passes/sample\n";
    bool marked = false;
    for (const KernelSamples& samples : run.result.kernels) {
      const Summary s = engine::summarize(samples);
      const bool wide = s.wide_spread();
      marked = marked || wide;
      text += pad(engine::kernel_name(samples.kernel), 6, false) +
              pad(fixed(s.best_gbps, 2), 11, true) + pad(fixed(s.median_gbps, 2), 13, true) +
              pad(fixed(s.worst_gbps, 2), 12, true) +
              pad(fixed(100.0 * s.spread, 1) + "%", 8, true) + (wide ? "*" : " ") +
              pad(std::to_string(samples.samples_s.size()), 8, true) +
              pad(std::to_string(samples.passes_per_sample), 15, true) + "\n";
    }
    text += internal::table_footer(marked, "the run");
    return sink.write(text) && sink.finish();
  }
};

class JsonWriter final : public Writer {
 public:
  bool write(const Run& run, Sink& sink) const override {
    return sink.write(to_json(run).dump(2) + "\n") && sink.finish();
  }
};

class CsvWriter final : public Writer {
 public:
  bool write(const Run& run, Sink& sink) const override {
    std::string text =
        "kernel,threads,array_bytes,kernel_set,stores,samples,passes_per_sample,best_gbps,"
        "median_gbps,worst_gbps,spread,validated\n";
    for (const KernelSamples& samples : run.result.kernels) {
      const Summary s = engine::summarize(samples);
      text += std::string(engine::kernel_name(samples.kernel)) + "," +
              std::to_string(run.result.worker_pus.size()) + "," + std::to_string(run.array_bytes) +
              "," + (run.implementation != nullptr ? run.implementation->name : "") + "," +
              stores_name(run.implementation) + "," + std::to_string(samples.samples_s.size()) +
              "," + std::to_string(samples.passes_per_sample) + "," + fixed(s.best_gbps, 3) + "," +
              fixed(s.median_gbps, 3) + "," + fixed(s.worst_gbps, 3) + "," + fixed(s.spread, 4) +
              "," + (passed(run.result) ? "true" : "false") + "\n";
    }
    return sink.write(text) && sink.finish();
  }
};

}  // namespace

bool format_from_name(std::string_view name, Format& format) {
  const struct {
    const char* name;
    Format format;
  } formats[] = {{"table", Format::table}, {"json", Format::json}, {"csv", Format::csv}};
  for (const auto& entry : formats) {
    if (name == entry.name) {
      format = entry.format;
      return true;
    }
  }
  return false;
}

nlohmann::json to_json(const Run& run) {
  using nlohmann::json;
  const topology::Topology& topo = run.topology;
  json caches = json::array();
  for (const topology::Cache& cache : topo.caches) {
    caches.push_back(
        {{"name", cache.name}, {"bytes", cache.bytes}, {"instances", cache.instances}});
  }
  json kernels = json::array();
  for (const KernelSamples& samples : run.result.kernels) {
    const Summary s = engine::summarize(samples);
    kernels.push_back({{"kernel", engine::kernel_name(samples.kernel)},
                       {"words_per_element", engine::words_per_element(samples.kernel)},
                       {"bytes_per_pass", samples.bytes_per_pass},
                       {"passes_per_sample", samples.passes_per_sample},
                       {"best_gbps", s.best_gbps},
                       {"median_gbps", s.median_gbps},
                       {"worst_gbps", s.worst_gbps},
                       {"spread", s.spread},
                       {"samples_s", samples.samples_s}});
  }
  json validation = {{"ran", run.result.validated}, {"passed", passed(run.result)}};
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
       {{"processor", topo.processor_model},
        {"memory_bytes", topo.memory_bytes},
        {"numa_nodes", topo.numa_nodes},
        {"cores", topo.cores.size()},
        {"pus", topo.pu_count()},
        {"allowed_cpus", topo.allowed_cpus},
        {"caches", caches}}},
      {"threads", run.result.worker_pus.size()},
      {"bind", run.bind},
      {"worker_pus", run.result.worker_pus},
      {"kernel_set", run.implementation != nullptr ? run.implementation->name : ""},
      {"stores", stores_name(run.implementation)},
      {"array_bytes", run.array_bytes},
      {"array_elements", run.elements},
      {"clock", {{"name", run.result.clock_name}, {"resolution_s", run.result.clock_resolution_s}}},
      {"resolutions_per_sample", run.resolutions_per_sample},
      {"repetitions", run.repetitions},
      {"min_time_s", run.min_time_s},
      {"validated", passed(run.result)},
      {"validation", validation},
      {"kernels", kernels},
  };
}

std::unique_ptr<Writer> make_writer(Format format) {
  switch (format) {
    case Format::json:
      return std::make_unique<JsonWriter>();
    case Format::csv:
      return std::make_unique<CsvWriter>();
    case Format::table:
      break;
  }
  return std::make_unique<TableWriter>();
}

std::string format_bytes(std::uint64_t bytes) {
  const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  const bool whole = value == std::floor(value);
  return fixed(value, whole ? 0 : 1) + " " + units[unit];
}

}  // namespace memband::report
