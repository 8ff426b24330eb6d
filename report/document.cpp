// What every document shares: its formats, the machine and kernel set as the reports show
// them, the text of bytes and numbers, and which document a JSON object is.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "report/document.hpp"
#include "report/internal/text.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/matrix.hpp"
#include "report/series.hpp"

namespace memband::report {

namespace {

// format_table() and format_from_name() both read these rows, so a format added here is listed and
// recognised at once.
constexpr FormatSpec kFormats[] = {
    {"table", Format::table, "a table"},
    {"json", Format::json, "JSON"},
    {"csv", Format::csv, "CSV"},
};

}  // namespace

std::span<const FormatSpec> format_table() { return kFormats; }

// The match is exact, including case, and `format` keeps its value when no row has the name.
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
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // whatever the locale. The longest such text has 24 characters, so 32 are enough.
  const auto [end, status] = std::to_chars(text, text + sizeof text, value);
  return status == std::errc{} ? std::string(text, end) : "";
}

std::string format_bytes(std::uint64_t bytes) {
  const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes);
  // Stops at TiB, the last unit, so larger sizes give a figure of 1024 or more there. Dividing by
  // 1024 changes only the exponent of the double, so no digits are lost on the way.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  // The decimal appears only when something is left over: 2048 bytes give "2 KiB", 1536 give "1.5
  // KiB".
  const bool whole = value == std::floor(value);
  return internal::fixed(value, whole ? 0 : 1) + " " + units[unit];
}

Machine machine_of(const topology::Topology& topology) {
  // The values go to Machine's members by position, so their order must follow its declaration.
  // The empty braces stand for the nodes, which the loop below fills.
  Machine machine{topology.processor_model, topology.memory_bytes, topology.numa_nodes,
                  topology.cores.size(),    topology.pu_count(),   topology.allowed_cpus,
                  topology.caches,          topology.source,       {},
                  topology.distances};
  for (const topology::NumaNode& node : topology.nodes) {
    machine.nodes.push_back({node.os_index, node.cores.size(), node.pus, node.memory_bytes});
  }
  return machine;
}

std::vector<unsigned> worker_nodes(const Machine& machine,
                                   const std::vector<std::vector<unsigned>>& worker_pus) {
  std::vector<unsigned> nodes;
  for (const std::vector<unsigned>& pus : worker_pus) {
    for (const unsigned pu : pus) {
      for (const Node& node : machine.nodes) {
        // The binary search needs each node's PUs in ascending order. A PU that no node lists adds
        // nothing, so workers without PUs give an empty result.
        if (std::binary_search(node.pus.begin(), node.pus.end(), pu)) nodes.push_back(node.node);
      }
    }
  }
  // unique() drops only neighbouring duplicates, so the sort has to come first: 1, 0, 1 becomes 0,
  // 1, 1 and then 0, 1.
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

std::string node_text(const Machine& machine, std::size_t index) {
  // at() throws std::out_of_range for an index past the last node, whereas a missing row of
  // distances below just leaves that part out.
  const Node& node = machine.nodes.at(index);
  std::string text = node.cores == 0
                         ? std::string("no cores")
                         : std::to_string(node.cores) + (node.cores == 1 ? " core" : " cores") +
                               " (PUs " + topology::pu_list_text(node.pus) + ")";
  text +=
      ", " + (node.memory_bytes == 0 ? std::string("no memory") : format_bytes(node.memory_bytes));
  if (index < machine.distances.size()) {
    text += ", distances";
    for (const std::uint64_t distance : machine.distances[index]) {
      text += " " + std::to_string(distance);
    }
  }
  return text;
}

std::string memory_placement_text(const Placement& placement, topology::BindStatus binding) {
  std::string text;
  if (placement.memory == "local") {
    text = "memory local: each worker's share first touched where it runs";
  } else if (placement.memory == "interleave") {
    text = "memory interleaved over the NUMA nodes with memory";
  } else {
    // Whatever is neither "local" nor "interleave" is taken as the node's number and printed
    // unchanged.
    text = "memory on NUMA node " + placement.memory;
  }
  text += bound_text(binding);
  // bound_text() is empty for these two outcomes, so the reason is added here. For first_touch
  // neither part adds anything, and the placement stands alone.
  if (binding == topology::BindStatus::unavailable || binding == topology::BindStatus::failed) {
    text += std::string(", not bound (") + topology::bind_status_name(binding) + ")";
  }
  return text;
}

std::string bound_text(topology::BindStatus binding) {
  switch (binding) {
    case topology::BindStatus::strict:
      return ", bound (strict)";
    case topology::BindStatus::not_strict:
      return ", bound (not strict: the system may place pages elsewhere when the nodes are full)";
    case topology::BindStatus::first_touch:
    case topology::BindStatus::unavailable:
    case topology::BindStatus::failed:
      break;
  }
  return "";
}

namespace {

// "on their workers' own nodes", "on the intended node 1", "on the intended nodes 0 and 1".
std::string intended_text(const std::vector<topology::ArrayPages>& arrays) {
  // Needs at least one array, since front() of an empty vector is undefined. Both callers of
  // shares_text() return earlier when there are no arrays.
  const std::vector<unsigned>& first = arrays.front().intended;
  for (const topology::ArrayPages& pages : arrays) {
    if (pages.intended != first) return "on their intended nodes";
  }
  // An empty list of intended nodes means that each page belongs on the node of the worker using
  // it, so there is no node number to name.
  if (first.empty()) return "on their workers' own nodes";
  return "on the intended " + topology::nodes_text(first);
}

// The pages line of `arrays`: their shares, and the pages sampled: "a 100.0 %, b 100.0 % of
// 64 sampled pages each on ...", or "a 100.0 % of 480 sampled pages, chase 100.0 % of 32, on
// ...".
std::string shares_text(const std::vector<topology::ArrayPages>& arrays, const std::string& tail,
                        const std::string& on = "") {
  // Decides the form of the line: one page count for all arrays at the end, or a count after each
  // array when they differ.
  bool same_count = true;
  for (const topology::ArrayPages& pages : arrays) {
    same_count = same_count && pages.sampled == arrays.front().sampled;
  }
  const auto pages_of = [](std::uint64_t sampled) {
    return " of " + std::to_string(sampled) + (sampled == 1 ? " sampled page" : " sampled pages");
  };
  std::string text;
  for (const topology::ArrayPages& pages : arrays) {
    const bool first = text.empty();
    text +=
        (first ? "" : ", ") + pages.array + " " + topology::placed_percent(pages.share()) + " %";
    // With differing counts only the first array spells out "sampled pages"; the later ones give
    // just the number, as in "of 32".
    if (!same_count)
      text += first ? pages_of(pages.sampled) : " of " + std::to_string(pages.sampled);
  }
  if (same_count) text += pages_of(arrays.front().sampled) + (arrays.size() > 1 ? " each" : "");
  return text + (same_count ? " " : ", ") + (on.empty() ? intended_text(arrays) : on) + tail;
}

}  // namespace

std::string pages_text(const topology::PlacementCheck& check) {
  // A reason for not checking comes before any arrays, so shares are never shown for a check that
  // gives such a reason.
  if (!check.not_checked.empty()) return "placement not checked: " + check.not_checked;
  if (check.arrays.empty()) return "placement not checked";
  return shares_text(check.arrays, "");
}

std::string lowest_pages_text(std::span<const topology::PlacementCheck> checks,
                              const std::string& over, const std::string& on) {
  // Holds one entry per array name, in the order the names first appear over the checks, each with
  // the lowest share met so far.
  std::vector<topology::ArrayPages> lowest;
  std::string not_checked;
  std::size_t checked = 0;
  for (const topology::PlacementCheck& check : checks) {
    if (!check.not_checked.empty() || check.arrays.empty()) {
      // Only the first reason is kept, and it is shown only if no check had arrays to report. One
      // checked point is enough to hide it.
      if (not_checked.empty()) not_checked = pages_text(check);
      continue;
    }
    ++checked;
    for (const topology::ArrayPages& pages : check.arrays) {
      const auto same = [&pages](const topology::ArrayPages& known) {
        return known.array == pages.array;
      };
      const auto found = std::find_if(lowest.begin(), lowest.end(), same);
      // On equal shares the larger sample wins, as it is the stronger evidence: 90 % of 128 pages
      // replaces 90 % of 64. The printed entries may therefore come from different checks.
      if (found == lowest.end()) {
        lowest.push_back(pages);
      } else if (pages.share() < found->share() ||
                 (pages.share() == found->share() && pages.sampled > found->sampled)) {
        *found = pages;
      }
    }
  }
  if (lowest.empty()) return not_checked.empty() ? "placement not checked" : not_checked;
  // The note about the lowest share is added only when more than one check was compared; with one
  // there was nothing to choose from.
  return shares_text(lowest, checked > 1 ? " (each array's lowest over " + over + ")" : "", on);
}

std::vector<std::string> placement_warning_lines(const topology::PlacementCheck& check,
                                                 const std::string& where) {
  std::vector<std::string> lines;
  for (const std::string& line : topology::placement_warnings(check)) {
    lines.push_back("warning: placement" + where + ": " + line);
  }
  return lines;
}

KernelSet kernel_set_of(const kernels::Kernels* implementation) {
  // No implementation gives a value-initialised KernelSet, so callers need no null check of their
  // own.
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
    // shortest_number() is empty for infinities and NaN, so "?" keeps the message readable when a
    // kernel left such a value.
    return text.empty() ? std::string("?") : text;
  };
  return m.kernel + " left " + m.array + "[" + std::to_string(m.index) + "] = " + exact(m.actual) +
         ", expected " + exact(m.expected);
}

std::string busy_warning(const RunContext& context, std::size_t free_processors) {
  if (context.load_average.empty()) return "";
  const double load = context.load_average.front();
  // The half processor of slack allows for small background load: with 8 free processors a load of
  // 8.5 is accepted and 8.51 warns. Written as a negation, the test also returns quietly for a NaN
  // load.
  if (!(load > static_cast<double>(free_processors) + 0.5)) return "";
  return "warning: the machine is busy before the run (load average " + internal::fixed(load, 2) +
         " with " + std::to_string(free_processors) +
         " processors free of workers): expect disturbed samples";
}

// Picks the unreliable task with the fewest clean samples and adds the run's facts that
// remedy_line() needs for its advice. Returns nothing when no task is unreliable. Each task's
// `samples` pointer must be valid, as it is dereferenced unchecked.
std::optional<ShortSamples> shortest_samples(std::span<const NamedSamples> tasks,
                                             const RunContext& context, const Machine& machine,
                                             const engine::Sampling& sampling,
                                             std::size_t threads) {
  std::optional<ShortSamples> shortest;
  for (const NamedSamples& task : tasks) {
    const engine::KernelSamples& samples = *task.samples;
    if (!samples.unreliable) continue;
    const engine::Summary summary = engine::summarize(samples);
    // A tie keeps the earlier task, so the result follows the order of `tasks`.
    if (shortest && shortest->clean <= summary.clean) continue;
    ShortSamples found;
    found.task = task.name;
    found.clean = summary.clean;
    for (const engine::Sample& sample : samples.samples) found.sampled_s += sample.seconds;
    // Compares the cause's exact wording, so this text must change together with the place that
    // sets it; otherwise steal would be treated as ordinary load.
    found.steal = samples.unreliable_cause == "hypervisor steal";
    shortest = found;
  }
  if (!shortest) return shortest;
  shortest->wanted = sampling.repetitions;
  shortest->bound_s = sampling.max_time_s;
  shortest->threads = threads;
  shortest->most_threads = machine.cores;
  if (!context.load_average.empty()) shortest->load = context.load_average.front();
  shortest->processors_online = context.processors_online;
  shortest->usable = machine.pus;
  // A CPU quota below the machine's PUs lowers the usable count, rounded down: 2.5 on 8 PUs leaves
  // 2. A quota under 1 is ignored here, as it would round to 0.
  if (context.cpu_quota && *context.cpu_quota >= 1.0 &&
      *context.cpu_quota < static_cast<double>(machine.pus)) {
    shortest->usable = static_cast<std::size_t>(*context.cpu_quota);
  }
  return shortest;
}

std::optional<std::size_t> free_processors(const ShortSamples& s) {
  // Nothing is returned when the load or the processor count is missing or the load is not a
  // usable figure; remedy_line() tells that apart from a known 0.
  if (!s.load || !s.processors_online || !std::isfinite(*s.load) || *s.load < 0.0) {
    return std::nullopt;
  }
  const double left = static_cast<double>(*s.processors_online) - *s.load;
  // Less than one whole processor left counts as none, which also keeps negative differences away
  // from the unsigned cast. With 8 online and a load of 2.3, 5.7 are left and 5 returned, or
  // `usable` if that is lower.
  if (!(left >= 1.0)) return std::size_t{0};
  // Below the processors online, so within range.
  return std::min(s.usable, static_cast<std::size_t>(std::floor(left)));
}

namespace {

// A --max-time of at least `seconds` (more than 0, at most a day), rounded up to two
// digits: 0.09, 1.2, 6.7, 110.
std::string seconds_up(double seconds) {
  // The exponent of the second significant digit: 6.63 gives -1, so it is rounded to tenths; 104
  // gives 1, so it is rounded to tens and becomes 110.
  const int exponent = static_cast<int>(std::floor(std::log10(seconds))) - 1;
  // A power of ten below 1 is inexact, its inverse exact: the figure is divided by that.
  const double scale = std::pow(10.0, std::abs(exponent));
  // Subtracting 1e-9 keeps a figure that already has two digits from going one step up when the
  // multiplication lands a hair above a whole number.
  return shortest_number(exponent < 0 ? std::ceil(seconds * scale - 1e-9) / scale
                                      : std::ceil(seconds / scale - 1e-9) * scale);
}

}  // namespace

// Builds one hint from three parts: the situation (why samples were disturbed), the evidence (how
// few clean ones the task got) and the things to try. The branches run from the cause that threads
// cannot cure to the one where a thread count can be named.
std::string remedy_line(const ShortSamples& s) {
  const std::optional<std::size_t> free = free_processors(s);
  const bool has_threads = s.most_threads > 0;
  std::string situation;
  std::vector<std::string> tries;
  // Also guards the two dereferences: free_processors() has a value only when both the load and
  // the processors online are known.
  const std::string load = free
                               ? "the load average before the run, " + internal::fixed(*s.load, 2) +
                                     " on " + std::to_string(*s.processors_online) + " processors, "
                               : "";
  const auto workers = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " worker" : " workers");
  };
  if (s.steal) {
    situation =
        "the hypervisor gave the workers' processors to other machines (steal), which "
        "fewer threads do not give back";
  } else if (!free) {
    situation = "the load before the run is not known";
    // Fewer threads are suggested only if the run used more than the command's minimum, and never
    // below one.
    if (has_threads && s.threads > std::max<std::size_t>(s.fewest_threads, 1)) {
      tries.push_back("fewer --threads");
    }
  } else if (*free >= s.threads) {
    // There was room before the run, so a lower thread count is not offered; the disturbance came
    // later.
    situation = load + "left room for the " + workers(s.threads) + ", yet other work took " +
                (s.threads == 1 ? "its processor" : "their processors") + " during the run";
  } else if (!has_threads || *free < s.fewest_threads) {
    // Too few processors are free for the command's minimum, or no thread limit is known, so no
    // --threads figure is offered.
    situation =
        load + "left " + (*free == 0 ? "none" : std::to_string(*free)) + " free of other work" +
        (has_threads && *free > 0 ? ", and the command needs " + workers(s.fewest_threads) : "");
  } else {
    // Here fewer processors are free than the run had threads, so the figure is a real reduction:
    // 5 free against 8 threads suggests --threads 5, capped at the most the machine takes.
    const std::size_t threads = std::min(*free, s.most_threads);
    situation = load + "left " + std::to_string(*free) + " free of other work";
    tries.push_back("--threads " + std::to_string(threads));
  }
  const std::string seconds = internal::seconds_text(s.sampled_s);
  std::string evidence = s.task + " had no clean sample in " + seconds;
  if (s.clean > 0) {
    evidence = s.task + " had " + std::to_string(s.clean) + " of the " + std::to_string(s.wanted) +
               " clean samples asked for in " + seconds;
    // At this run's rate of clean samples, the time that gives as many as asked for; none
    // when it is within the bound already (the report's figures do not add up).
    const double needed_s = s.sampled_s * s.wanted / static_cast<double>(s.clean);
    // With 3 of 10 clean samples in 2 s, ten need about 6.67 s, so "--max-time 6.7" is offered if
    // the bound was lower. Above a day no time is offered, which also keeps seconds_up() in its
    // range.
    if (needed_s > s.bound_s && needed_s <= 86400.0)
      tries.push_back("--max-time " + seconds_up(needed_s));
  }
  // The general advice stands in when nothing specific was found. Steal gets its own advice even
  // beside a longer --max-time, since waiting for other machines to quieten may be what helps.
  if (tries.empty() || s.steal) {
    tries.push_back(s.steal ? "another hour" : "again when the machine is quieter");
  }
  std::string line = "hint: " + situation + "; " + evidence + ": try ";
  for (std::size_t i = 0; i < tries.size(); ++i) line += (i == 0 ? "" : ", or ") + tries[i];
  return line;
}

// Joins one worker's PUs with "+" and the workers with commas: {0, 4} and {1} give "0+4,1". The
// result is empty when no worker has a PU.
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

namespace {

// Looks through nested arrays to any depth, so an object buried in a list of lists still makes the
// outer lists expand in put_json().
bool holds_object(const Json& json) {
  if (json.is_object()) return true;
  if (!json.is_array()) return false;
  for (const Json& element : json) {
    if (holds_object(element)) return true;
  }
  return false;
}

void put_json(const Json& json, int indent, int depth, std::string& text) {
  // Non-empty objects and arrays that hold an object get one line per element; everything else,
  // such as a list of numbers, stays on a single line to keep long reports readable.
  const bool expanded = json.is_object() ? !json.empty() : json.is_array() && holds_object(json);
  if (!expanded) {
    // The replace handler substitutes invalid UTF-8, where the default one would throw, so a stray
    // byte in a name cannot stop a report from being written.
    text += json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  const std::string inner(static_cast<std::size_t>(indent) * (depth + 1), ' ');
  text += json.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto item = json.begin(); item != json.end(); ++item) {
    text += (first ? "" : ",\n") + inner;
    first = false;
    if (json.is_object()) {
      // The key is dumped as a JSON string of its own so that quotes and control characters in it
      // are escaped.
      text += Json(item.key()).dump(-1, ' ', false, Json::error_handler_t::replace) + ": ";
    }
    put_json(item.value(), indent, depth + 1, text);
  }
  text += "\n" + std::string(static_cast<std::size_t>(indent) * depth, ' ') +
          (json.is_object() ? "}" : "]");
}

}  // namespace

std::string json_text(const Json& json, int indent) {
  // A negative indent gives the whole document on one line, without the layout of put_json().
  if (indent < 0) return json.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string text;
  put_json(json, indent, 0, text);
  return text;
}

// Returns the number after `prefix` in the "schema" string, or 0 for anything else: with the
// prefix "memband/", "memband/3" gives 3, while "memband/03" and "memband/3x" give 0.
int schema_version(const Json& json, std::string_view prefix) {
  if (!json.is_object() || !json.contains("schema") || !json.at("schema").is_string()) return 0;
  const std::string schema = json.at("schema").get<std::string>();
  if (schema.rfind(prefix, 0) != 0) return 0;
  const std::string_view number = std::string_view(schema).substr(prefix.size());
  int version = 0;
  const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), version);
  // from_chars stops at the first character that does not fit, so the end is compared to refuse
  // trailing text. A number too large for int fails through the status, and a negative one at the
  // return.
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
               {"memband-loaded/", ReportKind::loaded, kLoadedSchemaVersion},
               {"memband-matrix/", ReportKind::matrix, kMatrixSchemaVersion}};
  // Each prefix ends in a slash, so "memband/" does not match "memband-series/2" and the order of
  // the rows does not matter. A version newer than the row's limit falls through to unknown, with
  // `version` reset to 0.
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
    // An allocation of 0 stands for not recorded, and then both keys are left out.
    // trials_from_json() accepts their absence.
    if (trial.allocation != 0) {
      entry["allocation"] = trial.allocation;
      entry["arrays_live"] = trial.arrays_live;
    }
    // The key is written even without a value, as null, which reads back as unset because null is
    // not an unsigned number.
    entry["huge_page_bytes"] = trial.huge_page_bytes ? Json(*trial.huge_page_bytes) : Json(nullptr);
    entry["passed"] = trial.passed;
    list.push_back(std::move(entry));
  }
  return list;
}

// Stops at the first bad entry and names it in `error`. The trials read before it stay in
// `trials`, so the list is to be used only when the result is true. The stored "trial" number is
// not read; the position in the list counts.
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
    // These are optional: a key that is absent or not an unsigned number leaves the member at its
    // default and is no error.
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
  // With fewer than two trials there is nothing to divide, so per-trial counts must be absent.
  if (trials < 2) {
    return samples.trials.empty() ? "" : "trial_samples: given, but the report has one trial";
  }
  if (samples.trials.size() != trials) {
    return "trial_samples: " + std::to_string(samples.trials.size()) + " counts for " +
           std::to_string(trials) + " trials";
  }
  // The counts split the samples among the trials, so they must add up to exactly the samples
  // given: 3 and 4 fit 7 samples, but not 8. An empty trial is refused first.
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
