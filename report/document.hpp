// What every report document shares: the machine it measured on, where and how the
// workers were placed, the kernel set, what timed the samples, the formats a document is
// written in, its JSON, and the text of bytes and numbers. Each document has its own header
// (run, series, job, latency, loaded); output.hpp writes any of them whole.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "kernels/kernels.hpp"
#include "topology/topology.hpp"

namespace memband::report {

// One NUMA node of the machine, as the reports show it.
struct Node {
  unsigned node = 0;               // the system's number
  std::size_t cores = 0;           // allowed cores whose own node it is
  std::vector<unsigned> pus;       // their processing units, ascending
  std::uint64_t memory_bytes = 0;  // 0: a node without memory
  bool operator==(const Node&) const = default;
};

// The machine a run measured on, as the reports show it.
struct Machine {
  std::string processor;  // "" when the system does not say
  std::uint64_t memory_bytes = 0;
  unsigned numa_nodes = 1;
  std::size_t cores = 0;     // allowed
  std::size_t pus = 0;       // allowed processing units
  std::string allowed_cpus;  // "0-14"
  std::vector<topology::Cache> caches;
  std::string topology_source;  // topology::Topology::source: "" for this machine's figures
  std::vector<Node> nodes;      // every node the process may use; empty when not recorded
  // distances[i][j]: from nodes[i] to the memory of nodes[j], the firmware's table (10 for a
  // node's own); empty when the system gives none.
  std::vector<std::vector<std::uint64_t>> distances;
};

// What the reports say of a queried topology.
Machine machine_of(const topology::Topology& topology);

// The nodes whose processing units the workers of `worker_pus` ran on, ascending; empty
// when they were not pinned or the machine's nodes are not recorded.
std::vector<unsigned> worker_nodes(const Machine& machine,
                                   const std::vector<std::vector<unsigned>>& worker_pus);

// "2 cores (PUs 0-1), 1 GiB, distances 10 20": one node as a table shows it.
std::string node_text(const Machine& machine, std::size_t index);

// How the workers and their memory were placed, as every document records it.
struct Placement {
  std::string bind;                  // "core", "pu" or "none"
  std::optional<unsigned> cpu_node;  // --cpu-node: the workers on that node's cores alone
  std::string memory = "local";      // --memory-node as given: "local", "interleave", "1"
};

// "memory local: each worker's share first touched where it runs", "memory on NUMA node 1,
// bound (strict)": the memory's placement and how the system bound it.
std::string memory_placement_text(const Placement& placement, topology::BindStatus binding);

// ", bound (strict)", ", bound (not strict: ...)": what the system's binding of the memory
// was; "" where it bound nothing (first touch, unavailable, failed).
std::string bound_text(topology::BindStatus binding);

// What the sampled pages of `check` say, in one line: "a 100.0 %, b 100.0 %, c 100.0 % of 64
// sampled pages each on their workers' own nodes"; "placement not checked: ..." when it
// was not.
std::string pages_text(const topology::PlacementCheck& check);

// The lowest share of each array over `checks` (a sweep's points, a latency sweep's sizes),
// as pages_text() gives one check, saying so where there are several ("each array's lowest
// over `over`": "the points", "the cells"), and where the pages should be as `on` says
// ("on each cell's memory node"; "": as the checks say); "placement not checked: ..." when
// none was.
std::string lowest_pages_text(std::span<const topology::PlacementCheck> checks,
                              const std::string& over = "the points", const std::string& on = "");

// A warning line per array that `check` found short of topology::kPlacedShare: "warning:
// placement`where`: array b: 93.7 % of 64 ...".
std::vector<std::string> placement_warning_lines(const topology::PlacementCheck& check,
                                                 const std::string& where = "");

// The kernel set that ran, by name, as the reports name it.
struct KernelSet {
  std::string name;  // "avx-stream", "plain", ...
  kernels::Stores stores = kernels::Stores::streaming;
};

// The kernel set of an implementation ({} for nullptr).
KernelSet kernel_set_of(const kernels::Kernels* implementation);

// "non-temporal" or "cached".
const char* stores_name(kernels::Stores stores);

// "nt" or "cached", as --stores names them.
const char* stores_word(kernels::Stores stores);

// Where and when a run was made.
using topology::RunContext;

// What timed a document's samples, and which of the scheduler's accounting it read.
struct Timekeeping {
  std::string clock_name;
  double clock_resolution_s = 0.0;
  engine::DisturbanceSources sources;
};

// The formats a document can take.
enum class Format { table, json, csv };

// One format: its name on the command line and what --help says of it.
struct FormatSpec {
  const char* name;  // "table"
  Format format;
  const char* description;  // "a table"
};

// Every format, the default first.
std::span<const FormatSpec> format_table();

// The format of this name ("table", "json", "csv"); false when there is none.
bool format_from_name(std::string_view name, Format& format);

// JSON whose keys keep the order they were written in ("schema" first).
using Json = nlohmann::ordered_json;

// One of several trials of a run (--runs N), each on arrays allocated afresh: the order its
// kernels (or tasks) ran in and what it found; each kernel's samples of it are in its
// engine::KernelSamples (`trials`).
struct Trial {
  std::vector<std::string> order;  // the kernels' (tasks') names, as this trial ran them
  // engine::Result::allocation and arrays_live of its arrays: which of the process's
  // arrays they were, and how many were live once they were made (3: none of an earlier
  // trial's kept); 0 where they are not the engine's (a chase).
  std::uint64_t allocation = 0;
  std::uint64_t arrays_live = 0;
  std::optional<std::uint64_t> huge_page_bytes;
  bool passed = true;  // validated and every value right; a chase: its cycles whole
};

// The trials of a document as its JSON's "trials" gives them, and back; false, with
// `error`, when the list is damaged.
Json trials_json(const std::vector<Trial>& trials);
bool trials_from_json(const Json& list, std::vector<Trial>& trials, std::string& error);

// "" when `samples` are split among `trials` trials as a document of that many says (none
// for fewer than two: one trial), else what is wrong with their counts.
std::string trials_problem(std::size_t trials, const engine::KernelSamples& samples);

// The text of `json`: indented by `indent`, but every array that holds no object on one
// line without spaces (a kernel's thousands of samples take a line each, not a line a
// sample); or all on one line when `indent` is -1. A string that is not UTF-8 (a file name
// or host name can be any bytes) has U+FFFD for each bad byte.
std::string json_text(const Json& json, int indent = 2);

// The version that the "schema" of `json` gives after `prefix` ("memband-latency/1" gives
// 1 for "memband-latency/"): a whole number from 1, else 0 (another schema, or none).
int schema_version(const Json& json, std::string_view prefix);

// Which document a JSON object is, by its "schema", with the version of its layout; each
// document's header says which versions are read.
enum class ReportKind { run, series, job, latency, loaded, matrix, unknown };
ReportKind report_kind(const Json& json, int& version);

// "copy left c[7] = -2, expected 2": what validation found, every value with the digits
// that read back as the same double.
std::string mismatch_text(const engine::Mismatch& mismatch);

// "" or a warning that the machine was already busy before the run: a load average above
// the processors that the workers leave free.
std::string busy_warning(const RunContext& context, std::size_t free_processors);

// What the remedy for clean samples that fell short is computed from: the task whose clean
// samples fell shortest, the run's workers, and the machine before the run.
struct ShortSamples {
  std::string task;         // "copy", "copy at 16 KiB", "delay 512"
  std::size_t clean = 0;    // its clean samples
  double sampled_s = 0.0;   // the seconds of all its counted samples
  unsigned wanted = 0;      // the clean samples asked for (--repetitions)
  double bound_s = 0.0;     // the bound on sampling in effect; 0 when it was a count
  bool steal = false;       // the cause was the hypervisor's steal
  std::size_t threads = 0;  // the run's workers
  // The fewest and the most --threads the command takes; 0 and 0 when it has no --threads.
  std::size_t fewest_threads = 1, most_threads = 0;
  std::optional<double> load;                 // the 1-minute load average before the run
  std::optional<unsigned> processors_online;  // of the machine, which the load spans
  std::size_t usable = 0;  // processors the process may run on (its mask, its CPU quota)
};

// Of `tasks` (each named), the unreliable one with the fewest clean samples, with what
// `context` and `machine` say and the `sampling` recorded (its max_time_s the bound in
// effect); nothing when none is unreliable.
struct NamedSamples {
  std::string name;
  const engine::KernelSamples* samples;
};
std::optional<ShortSamples> shortest_samples(std::span<const NamedSamples> tasks,
                                             const RunContext& context, const Machine& machine,
                                             const engine::Sampling& sampling, std::size_t threads);

// The processors that the other work left free before the run: the load average's runnable
// tasks, spread over the machine's online processors, leave the rest, of which the process
// may use `usable`; nothing when the load or the processors are not known.
std::optional<std::size_t> free_processors(const ShortSamples& samples);

// One line ("hint: ...") that gives the cause in figures and what to try: the free
// processors as --threads, the --max-time that this run's rate of clean samples would need,
// or a quieter hour.
std::string remedy_line(const ShortSamples& samples);

// Where workers ran: "0,1,2" for one processing unit each, "0+15,1+16" for several, ""
// when none was pinned.
std::string pinning_text(const std::vector<std::vector<unsigned>>& worker_pus);

// "1.5 GiB", "32 KiB", "100 B": binary units, exact when whole.
std::string format_bytes(std::uint64_t bytes);

// The shortest text that reads back as `value` ("0.1", "1e-05"); "" when it is not finite.
std::string shortest_number(double value);

}  // namespace memband::report
