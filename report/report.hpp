// memband's reports: a run, a series of runs (sweep, scaling) and a job of ranks
// (memband_mpi), as a table, JSON or CSV, written to a sink that tests can capture; and a
// report read back from its JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "kernels/kernels.hpp"
#include "textio/sink.hpp"
#include "topology/topology.hpp"

namespace memband::report {

using textio::Sink;

// A file that is whole or absent: standard output, a regular file written beside its path
// and renamed over it once complete (an earlier file stays as it was when anything fails),
// or a FIFO, socket, terminal or device written as it is. A name that reaches a descriptor
// of this process (/dev/stdout, /dev/stderr, /dev/fd/N) is written through that descriptor,
// whatever it is open on: after what was written there before, or at the end of a file
// opened to append, the file and its earlier contents kept; a write that fails part way at
// the end of a regular file is cut back, so that no partial report follows them.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Checks, before anything is measured, that `path` ("" for standard output) can be
  // written, without touching it: no control character in the name, not a directory,
  // writable, its folder takes a new file. A FIFO is opened here, once, and refused when
  // nothing reads from it within a second or two. For a regular file a descriptor is kept
  // until write(), so that the write has one. `option` ("--output") starts the error.
  bool check(const std::string& option, const std::string& path, std::string& error);
  // Writes `text` as the whole file; false, with `error` in one line, when it could not.
  bool write(std::string_view text, std::string& error);
  // The file written: the checked path, a link followed.
  const std::string& target() const;

 private:
  std::string temporary_path() const;
  void release_reserved();
  std::string option_;
  std::string path_;
  std::string target_;
  bool direct_ = false;   // not a regular file: written in place
  int fifo_fd_ = -1;      // the FIFO, opened by check()
  int descriptor_ = -1;   // this process's descriptor that the name reaches: written through
  int reserved_fd_ = -1;  // the folder's, kept from check() to write()
};

// Puts the whole file `temporary` (beside `target`) in the place of `target`, with the
// mode `target` has, or a new file's; false, with `error`, when it could not.
bool replace_with(const std::string& temporary, const std::string& target, std::string& error);

// Whether `text` holds a byte below 0x20 or 0x7f.
bool has_control_character(std::string_view text);

// `text` with its control characters as \n, \t, \r or \xNN, bytes that are not UTF-8 as
// \xNN, and the C1 controls and bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) as \uNNNN: safe to print.
std::string printable(std::string_view text);

// Whether two paths name one file: the same file where both exist, else the same path
// once made absolute and resolved; "" (standard output) is never the same file.
bool same_file(const std::string& first, const std::string& second);

// What same_file() compares: "inode DEVICE:INODE" of a file that exists, else "path " and
// the path made absolute and resolved; paths of one file, and only they, have one key.
std::string file_key(const std::string& path);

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
};

// What the reports say of a queried topology.
Machine machine_of(const topology::Topology& topology);

// The kernel set that ran, by name, as the reports name it.
struct KernelSet {
  std::string name;  // "avx-stream", "plain", ...
  kernels::Stores stores = kernels::Stores::streaming;
};

// The kernel set of an implementation ({} for nullptr).
KernelSet kernel_set_of(const kernels::Kernels* implementation);

// "non-temporal" or "cached".
const char* stores_name(kernels::Stores stores);

// Where and when a run was made.
using topology::RunContext;

// Everything a report says: the machine, the choices that were made, and the results.
struct Run {
  std::string version;  // of the program
  RunContext context;
  Machine machine;
  std::string bind;                   // "core", "pu" or "none"
  std::uint64_t size_bytes = 0;       // per array
  std::uint64_t elements = 0;         // per array
  unsigned repetitions = 0;           // asked for, at least
  double min_time_s = 0.0;            // asked for, at least
  double resolutions_per_sample = 0;  // a sample lasts at least this many resolutions
  double max_time_s = 0.0;            // counted seconds per kernel at most; 0: no bound
  std::string timing = "step";        // "step" or "window"
  KernelSet kernel_set;
  engine::Result result;
};

// The formats a report can take.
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

// The text of `json` (indented by `indent`, or on one line when it is -1); a string that is
// not UTF-8 (a file name or host name can be any bytes) has U+FFFD for each bad byte.
std::string json_text(const Json& json, int indent = 2);

// The version of the JSON layout; raised whenever a field changes meaning or goes away.
inline constexpr int kSchemaVersion = 2;

// The whole run as JSON, in the documented layout (schema "memband/2").
Json to_json(const Run& run);

// The run that to_json() wrote, read back from its object (a series point's, without
// "schema", "program" and "machine", is read too); false, with `error` naming the first
// field that is missing or wrong.
bool from_json(const Json& json, Run& run, std::string& error);

// "nt" or "cached", as --stores names them.
const char* stores_word(kernels::Stores stores);

// One way of writing a report.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes the whole report; false when the sink failed.
  virtual bool write(const Run& run, Sink& sink) const = 0;
};

// The writer of this format.
std::unique_ptr<Writer> make_writer(Format format);

// "copy left c[7] = -2, expected 2": what validation found, every value with the digits
// that read back as the same double.
std::string mismatch_text(const engine::Mismatch& mismatch);

// The warnings a finished run deserves, one line each ("warning: ..."): figures beyond what
// its workers can move (the clock named as the likely cause), unreliable figures with
// their cause, huge pages asked for and not given.
std::vector<std::string> run_warnings(const Run& run);

// "" or a warning that the machine was already busy before the run: a load average above
// the processors that the workers leave free.
std::string busy_warning(const RunContext& context, std::size_t free_processors);

// Where workers ran: "0,1,2" for one processing unit each, "0+15,1+16" for several, ""
// when none was pinned.
std::string pinning_text(const std::vector<std::vector<unsigned>>& worker_pus);

// "1.5 GiB", "32 KiB", "100 B": binary units, exact when whole.
std::string format_bytes(std::uint64_t bytes);

// The shortest text that reads back as `value` ("0.1", "1e-05"); "" when it is not finite.
std::string shortest_number(double value);

// What a series measures across: array sizes (sweep) or thread counts (scaling).
enum class SeriesKind { sweep, scaling };

// One point of a series: one whole run at one array size and thread count.
struct SeriesPoint {
  std::uint64_t size_bytes = 0;  // per array
  std::uint64_t elements = 0;    // per array
  KernelSet kernel_set;
  engine::Result result;
};

// A sweep or a scaling run: the machine, the choices shared by every point, the points.
struct Series {
  SeriesKind kind = SeriesKind::sweep;
  std::string version;  // of the program
  std::string date;     // "2025-01-31", when the series started
  RunContext context;
  Machine machine;
  std::string bind;               // "core", "pu" or "none"
  unsigned steps_per_octave = 0;  // sweep only
  unsigned repetitions = 0;
  double min_time_s = 0.0;
  double max_time_s = 0.0;
  std::string timing = "step";
  double resolutions_per_sample = 0;
  std::vector<SeriesPoint> points;  // by size, or by thread count, as measured
  std::size_t planned_points = 0;   // the points the series was to measure
  std::string incomplete;           // why it stopped before the last point; "" when it did not
};

// The version of the series JSON layout ("memband-series/2").
inline constexpr int kSeriesSchemaVersion = 2;

// "sweep" or "scaling".
const char* series_name(SeriesKind kind);

// Whether every point was validated and found right.
bool series_passed(const Series& series);

// The plain run of one point, as to_json() and the plain writers take it.
Run point_run(const Series& series, std::size_t point);

// The whole series as JSON, in the documented layout: the machine once, and per point the
// plain run's object without "schema", "program", "context" and "machine".
Json to_json(const Series& series);

// The series that to_json() wrote; false, with `error`, as for a run.
bool from_json(const Json& json, Series& series, std::string& error);

// One way of writing a series.
class SeriesWriter {
 public:
  virtual ~SeriesWriter() = default;
  // Writes the whole series; false when the sink failed.
  virtual bool write(const Series& series, Sink& sink) const = 0;
};

// The series writer of this format: a table of median GB/s (a row per point, a column per
// kernel), JSON, or long CSV (size_bytes,kernel,threads,best_gbps,median_gbps,worst_gbps,
// complete). A series that stopped early says so in every format.
std::unique_ptr<SeriesWriter> make_series_writer(Format format);

// One rank of an MPI job: its own run, with its own seconds of every sample.
struct RankRun {
  int rank = 0;
  std::string host;
  Run run;
};

// A job of ranks that sampled in step: the aggregate run (all ranks' bytes over the
// slowest rank's time of each sample) and every rank's own.
struct Job {
  Run aggregate;
  std::vector<RankRun> ranks;
};

// The job whose samples took `combined` seconds (rank 0's run with the slowest rank's
// times), made of `ranks`: threads, workers and arrays counted over all ranks; the
// machine, processor and caches of rank 0.
Job make_job(const Run& combined, std::vector<RankRun> ranks);

// The version of the layout that memband_mpi adds to memband's ("memband_mpi/2").
inline constexpr int kJobSchemaVersion = 2;

// The whole job as JSON: the aggregate's memband object as schema "memband_mpi/2", with
// "ranks" and "per_rank" (each rank's memband object with "rank" and "host").
Json to_json(const Job& job);

// The job that to_json() wrote; false, with `error`, as for a run.
bool from_json(const Json& json, Job& job, std::string& error);

// Which report a JSON object is, by its "schema": "memband/2" is a run, "memband-series/2"
// a series, "memband_mpi/2" a job; also their version 1.
enum class ReportKind { run, series, job, unknown };
ReportKind report_kind(const Json& json, int& version);

// One way of writing a job's report.
class JobWriter {
 public:
  virtual ~JobWriter() = default;
  // Writes the whole report; false when the sink failed.
  virtual bool write(const Job& job, Sink& sink) const = 0;
};

// The job writer of this format: the aggregate's table with a section on the ranks, JSON,
// or memband's CSV with columns rank,host (the aggregate's rows say "all").
std::unique_ptr<JobWriter> make_job_writer(Format format);

// What a chase's samples give, from clean samples only (all when none is clean), as
// summarize() takes them: each sample's bytes are the loads each of its chains made, one
// after another, so that ns per load is the wait of one load in its chain.
struct LatencySummary {
  double best_ns = 0.0;  // per load
  double median_ns = 0.0;
  double worst_ns = 0.0;
  double spread = 0.0;  // as summarize() gives it: of the middle 80 % over the median
  std::size_t counted = 0;
  std::size_t clean = 0;
};
LatencySummary summarize_latency(const engine::KernelSamples& samples);

// One chain count at one size of a latency sweep; the samples' bytes are the loads of each
// chain (bytes_per_pass: of each chain in one pass).
struct ChainSamples {
  unsigned chains = 1;
  engine::KernelSamples samples;
};

// How a chase followed its lines.
struct ChaseCycle {
  bool checked = false;     // the check ran
  bool whole = false;       // back at the start after exactly one load per line, not before
  std::uint64_t loads = 0;  // loads until back at the start
};

// One working-set size of a latency sweep.
struct LatencyPoint {
  std::uint64_t size_bytes = 0;
  std::uint64_t lines = 0;
  ChaseCycle cycle;
  std::optional<std::uint64_t> huge_page_bytes;  // of the lines, after linking
  std::vector<ChainSamples> chains;              // --chains, then 1 chain where --chains is more
};

// The loads one core keeps in flight at a point: K x latency(1) / latency(K) of the median
// ns per load; 0 without both chain counts.
double loads_in_flight(const LatencyPoint& point);

// Whether loads_in_flight(point) can be loads in flight: from 1 to the chains, give or take
// the spread that memband still calls steady (5 %); true without the figure. Outside, the
// two chain counts' figures were disturbed or measured with the lines in different caches.
bool in_flight_plausible(const LatencyPoint& point);

// What a chase goes through: the lines' size and order.
struct ChaseSetup {
  std::string pattern = "random";  // "random" or "random-in-page"
  std::uint64_t seed = 1;
  unsigned line_bytes = 64;
  bool line_bytes_known = false;  // from the topology; else assumed
};

// How the samples of a latency or loaded run were taken.
struct SamplingSetup {
  unsigned repetitions = 0;
  double min_time_s = 0.0;
  double max_time_s = 0.0;
  double resolutions_per_sample = 0.0;
  std::string clock_name;
  double clock_resolution_s = 0.0;
  engine::DisturbanceSources sources;
};

// memband latency: idle load-to-use latency against working-set size on one pinned worker.
struct Latency {
  std::string version;  // of the program
  std::string date;     // "2025-01-31", when the sweep started
  RunContext context;
  Machine machine;
  std::string bind;  // "core", "pu" or "none"
  std::vector<std::vector<unsigned>> worker_pus;
  ChaseSetup chase;
  unsigned chains = 1;  // --chains
  unsigned steps_per_octave = 4;
  SamplingSetup sampling;
  std::vector<LatencyPoint> points;  // by size
  std::size_t planned_points = 0;
  std::string incomplete;  // why it stopped before the last size; "" when it did not
};

// The version of the latency JSON layout ("memband-latency/1").
inline constexpr int kLatencySchemaVersion = 1;

// Whether every point's cycle was checked and whole.
bool cycles_whole(const Latency& latency);

// The latency sweep as JSON, in the layout docs/latency.md gives.
Json to_json(const Latency& latency);

// The latency sweep that to_json() wrote; false, with `error` naming the first field that
// is missing or wrong.
bool from_json(const Json& json, Latency& latency, std::string& error);

// One delay of a loaded run: the latency worker's samples (bytes: its loads) and the same
// samples as the load workers counted them (bytes: theirs).
struct LoadedPoint {
  std::uint64_t delay = 0;  // spin iterations after each block of the load kernel
  engine::KernelSamples latency;
  engine::KernelSamples bandwidth;
};

// memband loaded: the latency worker's ns per load while the others load the memory, at
// each delay.
struct Loaded {
  std::string version;
  std::string date;
  RunContext context;
  Machine machine;
  std::string bind;
  std::vector<std::vector<unsigned>> worker_pus;  // the latency worker first
  // The latency worker's lines.
  std::uint64_t chase_bytes = 0;
  std::uint64_t lines = 0;
  ChaseSetup chase;
  ChaseCycle cycle;
  std::optional<std::uint64_t> huge_page_bytes;
  // The load.
  std::string load_kernel;  // "read"
  KernelSet kernel_set;
  std::uint64_t load_size_bytes = 0;  // per array, over all load workers
  std::uint64_t load_elements = 0;
  std::uint64_t block_elements = 0;   // of each array between two delays
  std::vector<std::uint64_t> delays;  // as asked for, in order
  SamplingSetup sampling;
  std::vector<LoadedPoint> points;  // by delay, as measured
  std::string incomplete;
};

// The version of the loaded JSON layout ("memband-loaded/1").
inline constexpr int kLoadedSchemaVersion = 1;

Json to_json(const Loaded& loaded);
bool from_json(const Json& json, Loaded& loaded, std::string& error);

// The warnings a latency or loaded run deserves, one line each: unreliable figures with
// their cause, huge pages asked for and not given.
std::vector<std::string> latency_warnings(const Latency& latency);
std::vector<std::string> loaded_warnings(const Loaded& loaded);

// One way of writing a latency sweep or a loaded run.
class LatencyWriter {
 public:
  virtual ~LatencyWriter() = default;
  virtual bool write(const Latency& latency, Sink& sink) const = 0;
  virtual bool write(const Loaded& loaded, Sink& sink) const = 0;
};

// The writer of this format: a table, JSON, or CSV of constant columns (latency:
// size_bytes,chains,...; loaded: delay,load_kernel,...). A run that stopped early says so
// in every format.
std::unique_ptr<LatencyWriter> make_latency_writer(Format format);

}  // namespace memband::report
