// The results of a run as a table, JSON or CSV, written to a sink that tests can capture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "textio/sink.hpp"
#include "topology/topology.hpp"

namespace memband::report {

using textio::Sink;

// Where the report goes: standard output, or a file that is checked before the run and
// emptied only when the report is written, so that a run that fails leaves it as it was.
class ReportFile {
 public:
  // "" is standard output. False, with `error`, when `path` cannot be written (checked by
  // opening it to append, which keeps what it holds).
  bool check(const std::string& path, std::string& error);
  // The stream to write the report to, a file emptied first; nullptr when it cannot open.
  std::FILE* open();
  // Closes the file; false when that failed.
  bool close();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// The version of the JSON layout; raised whenever a field changes meaning or goes away.
inline constexpr int kSchemaVersion = 1;

// Everything a report says: the machine, the choices that were made, and the results.
struct Run {
  std::string version;                // of the program
  topology::Topology topology;        // as queried
  std::string bind;                   // "core", "pu" or "none"
  std::uint64_t array_bytes = 0;      // per array
  std::uint64_t elements = 0;         // per array
  unsigned repetitions = 0;           // asked for, at least
  double min_time_s = 0.0;            // asked for, at least
  double resolutions_per_sample = 0;  // a sample lasts at least this many resolutions
  const kernels::Kernels* implementation = nullptr;
  engine::Result result;
};

// The formats a report can take.
enum class Format { table, json, csv };

// The format of this name ("table", "json", "csv"); false when there is none.
bool format_from_name(std::string_view name, Format& format);

// The whole run as JSON, in the documented layout (schema "memband/1").
nlohmann::json to_json(const Run& run);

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

// Where workers ran: "0,1,2" for one processing unit each, "0+15,1+16" for several, ""
// when none was pinned.
std::string pinning_text(const std::vector<std::vector<unsigned>>& worker_pus);

// "1.5 GiB", "32 KiB", "100 B": binary units, exact when whole.
std::string format_bytes(std::uint64_t bytes);

// What a series measures across: array sizes (sweep) or thread counts (scaling).
enum class SeriesKind { sweep, scaling };

// One point of a series: one whole run at one array size and thread count.
struct SeriesPoint {
  std::uint64_t array_bytes = 0;  // per array
  std::uint64_t elements = 0;     // per array
  const kernels::Kernels* implementation = nullptr;
  engine::Result result;
};

// A sweep or a scaling run: the machine, the choices shared by every point, the points.
struct Series {
  SeriesKind kind = SeriesKind::sweep;
  std::string version;            // of the program
  std::string date;               // "2025-01-31", when the series started
  topology::Topology topology;    // as queried
  std::string bind;               // "core", "pu" or "none"
  unsigned steps_per_octave = 0;  // sweep only
  unsigned repetitions = 0;
  double min_time_s = 0.0;
  double resolutions_per_sample = 0;
  std::vector<SeriesPoint> points;  // by size, or by thread count
};

// The version of the series JSON layout ("memband-series/1").
inline constexpr int kSeriesSchemaVersion = 1;

// "sweep" or "scaling".
const char* series_name(SeriesKind kind);

// Whether every point was validated and found right.
bool series_passed(const Series& series);

// The plain run of one point, as to_json() and the plain writers take it.
Run point_run(const Series& series, std::size_t point);

// The whole series as JSON, in the documented layout: the machine once, and per point the
// plain run's object without "schema", "program" and "machine".
nlohmann::json to_json(const Series& series);

// One way of writing a series.
class SeriesWriter {
 public:
  virtual ~SeriesWriter() = default;
  // Writes the whole series; false when the sink failed.
  virtual bool write(const Series& series, Sink& sink) const = 0;
};

// The series writer of this format: a table of median GB/s (a row per point, a column per
// kernel), JSON, or long CSV (size_bytes,kernel,threads,best_gbps,median_gbps,worst_gbps).
std::unique_ptr<SeriesWriter> make_series_writer(Format format);

}  // namespace memband::report
