// What every document shares: its formats, the machine and kernel set as the reports show
// them, the text of bytes and numbers, and which document a JSON object is.
#include <charconv>
#include <cmath>

#include "report/document.hpp"
#include "report/internal/text.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/series.hpp"

namespace memband::report {

namespace {

constexpr FormatSpec kFormats[] = {
    {"table", Format::table, "a table"},
    {"json", Format::json, "JSON"},
    {"csv", Format::csv, "CSV"},
};

}  // namespace

std::span<const FormatSpec> format_table() { return kFormats; }

bool format_from_name(std::string_view name, Format& format) {
  for (const FormatSpec& spec : kFormats) {
    if (name == spec.name) {
      format = spec.format;
      return true;
    }
  }
  return false;
}

std::string shortest_number(double value) {
  if (!std::isfinite(value)) return "";
  char text[32];
  const auto [end, status] = std::to_chars(text, text + sizeof text, value);
  return status == std::errc{} ? std::string(text, end) : "";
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
  return internal::fixed(value, whole ? 0 : 1) + " " + units[unit];
}

Machine machine_of(const topology::Topology& topology) {
  return {topology.processor_model, topology.memory_bytes, topology.numa_nodes,
          topology.cores.size(),    topology.pu_count(),   topology.allowed_cpus,
          topology.caches,          topology.source};
}

KernelSet kernel_set_of(const kernels::Kernels* implementation) {
  if (implementation == nullptr) return {};
  return {implementation->name, implementation->stores};
}

const char* stores_name(kernels::Stores stores) {
  return stores == kernels::Stores::streaming ? "non-temporal" : "cached";
}

const char* stores_word(kernels::Stores stores) {
  return stores == kernels::Stores::streaming ? "nt" : "cached";
}

std::string mismatch_text(const engine::Mismatch& m) {
  const auto exact = [](double value) {
    const std::string text = shortest_number(value);
    return text.empty() ? std::string("?") : text;
  };
  return m.kernel + " left " + m.array + "[" + std::to_string(m.index) + "] = " + exact(m.actual) +
         ", expected " + exact(m.expected);
}

std::string busy_warning(const RunContext& context, std::size_t free_processors) {
  if (context.load_average.empty()) return "";
  const double load = context.load_average.front();
  if (!(load > static_cast<double>(free_processors) + 0.5)) return "";
  return "warning: the machine is busy before the run (load average " + internal::fixed(load, 2) +
         " with " + std::to_string(free_processors) +
         " processors free of workers): expect disturbed samples";
}

std::string pinning_text(const std::vector<std::vector<unsigned>>& worker_pus) {
  std::string text;
  bool pinned = false;
  for (const auto& pus : worker_pus) {
    if (!text.empty()) text += ",";
    for (std::size_t i = 0; i < pus.size(); ++i) {
      text += (i == 0 ? "" : "+") + std::to_string(pus[i]);
    }
    pinned = pinned || !pus.empty();
  }
  return pinned ? text : "";
}

std::string json_text(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

int schema_version(const Json& json, std::string_view prefix) {
  if (!json.is_object() || !json.contains("schema") || !json.at("schema").is_string()) return 0;
  const std::string schema = json.at("schema").get<std::string>();
  if (schema.rfind(prefix, 0) != 0) return 0;
  const std::string_view number = std::string_view(schema).substr(prefix.size());
  int version = 0;
  const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), version);
  const bool whole = !number.empty() && number.front() != '0' && status == std::errc{} &&
                     end == number.data() + number.size();
  return whole && version >= 1 ? version : 0;
}

ReportKind report_kind(const Json& json, int& version) {
  const struct {
    const char* prefix;
    ReportKind kind;
    int newest;  // versions 1 to this are read
  } kinds[] = {{"memband/", ReportKind::run, kSchemaVersion},
               {"memband-series/", ReportKind::series, kSeriesSchemaVersion},
               {"memband_mpi/", ReportKind::job, kJobSchemaVersion},
               {"memband-latency/", ReportKind::latency, kLatencySchemaVersion},
               {"memband-loaded/", ReportKind::loaded, kLoadedSchemaVersion}};
  for (const auto& kind : kinds) {
    version = schema_version(json, kind.prefix);
    if (version >= 1 && version <= kind.newest) return kind.kind;
  }
  version = 0;
  return ReportKind::unknown;
}

Json trials_json(const std::vector<Trial>& trials) {
  Json list = Json::array();
  for (std::size_t t = 0; t < trials.size(); ++t) {
    const Trial& trial = trials[t];
    Json entry = {{"trial", t + 1}, {"order", trial.order}};
    if (trial.allocation != 0) {
      entry["allocation"] = trial.allocation;
      entry["arrays_live"] = trial.arrays_live;
    }
    entry["huge_page_bytes"] = trial.huge_page_bytes ? Json(*trial.huge_page_bytes) : Json(nullptr);
    entry["passed"] = trial.passed;
    list.push_back(std::move(entry));
  }
  return list;
}

bool trials_from_json(const Json& list, std::vector<Trial>& trials, std::string& error) {
  trials.clear();
  if (!list.is_array() || list.size() < 2) {
    error = "trials: not a list of two trials or more";
    return false;
  }
  for (std::size_t t = 0; t < list.size(); ++t) {
    const Json& entry = list.at(t);
    const std::string where = "trials[" + std::to_string(t) + "]";
    Trial trial;
    if (!entry.is_object() || !entry.contains("order") || !entry.at("order").is_array() ||
        !entry.contains("passed") || !entry.at("passed").is_boolean()) {
      error = where + ": not a trial (its order and whether it passed)";
      return false;
    }
    for (const Json& name : entry.at("order")) {
      if (!name.is_string()) {
        error = where + ".order: not a list of names";
        return false;
      }
      trial.order.push_back(name.get<std::string>());
    }
    for (const auto& [key, value] : {std::pair{"allocation", &trial.allocation},
                                     std::pair{"arrays_live", &trial.arrays_live}}) {
      if (entry.contains(key) && entry.at(key).is_number_unsigned()) {
        *value = entry.at(key).get<std::uint64_t>();
      }
    }
    if (entry.contains("huge_page_bytes") && entry.at("huge_page_bytes").is_number_unsigned()) {
      trial.huge_page_bytes = entry.at("huge_page_bytes").get<std::uint64_t>();
    }
    trial.passed = entry.at("passed").get<bool>();
    trials.push_back(std::move(trial));
  }
  return true;
}

std::string trials_problem(std::size_t trials, const engine::KernelSamples& samples) {
  if (trials < 2) {
    return samples.trials.empty() ? "" : "trial_samples: given, but the report has one trial";
  }
  if (samples.trials.size() != trials) {
    return "trial_samples: " + std::to_string(samples.trials.size()) + " counts for " +
           std::to_string(trials) + " trials";
  }
  std::size_t total = 0;
  for (const std::size_t count : samples.trials) {
    if (count == 0) return "trial_samples: a trial of no samples";
    total += count;
  }
  if (total != samples.samples.size()) {
    return "trial_samples: " + std::to_string(total) + " samples in all, but " +
           std::to_string(samples.samples.size()) + " given";
  }
  return "";
}

}  // namespace memband::report
