// The report of a series of runs: a sweep across array sizes or a scaling run across
// thread counts; as a table of median GB/s, JSON (schema "memband-series/2") or long CSV,
// and read back from its JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/levels.hpp"
#include "report/run.hpp"

namespace memband::report {

// What a series measures across: array sizes (sweep) or thread counts (scaling).
enum class SeriesKind { sweep, scaling };

// One point of a series: one whole run at one array size and thread count.
struct SeriesPoint {
  std::uint64_t size_bytes = 0;  // per array
  std::uint64_t elements = 0;    // per array
  KernelSet kernel_set;
  std::vector<KernelSet> kernel_sets;  // of each kernel, as a run's (Run::kernel_sets)
  // Of one trial, or several joined (--runs: see Run); its residency: a scaling run's check,
  // at its last point.
  engine::Result result;
  std::vector<Trial> trials;  // of several trials; empty for one
};

// A sweep or a scaling run: the machine, the choices shared by every point, the points.
struct Series {
  SeriesKind kind = SeriesKind::sweep;
  std::string version;  // of the program
  std::string date;     // "2025-01-31", when the series started
  RunContext context;
  Machine machine;
  Placement placement;
  unsigned steps_per_octave = 0;  // sweep only
  // A scaling run's one size, found by measurement when --size was not given.
  std::optional<sizing::Growth> size_found;
  // Of every point, as for a run.
  engine::Sampling sampling{0.0, 0, 0.0, 0.0, engine::Timing::step};
  std::vector<SeriesPoint> points;  // by size, or by thread count, as measured
  std::size_t planned_points = 0;   // the points the series was to measure
  std::string incomplete;           // why it stopped before the last point; "" when it did not
};

// The version of the series JSON layout ("memband-series/2"); versions 1 and 2 are read.
inline constexpr int kSeriesSchemaVersion = 2;

// "sweep" or "scaling".
const char* series_name(SeriesKind kind);

// Whether every point was validated and found right.
bool series_passed(const Series& series);

// The bytes a kernel touches at a point of `size_bytes` per array: all the arrays it reads
// or writes, all threads together (at most 2^64 - 1); the sweep's plot and CSV give it.
std::uint64_t bytes_touched(std::uint64_t size_bytes, engine::Kernel kernel);

// The plain run of one point, as a run's report gives it.
Run point_run(const Series& series, std::size_t point);

// A sweep's caches as its curve shows them behave: the knees of the median GB/s of read (or
// of the first kernel when read did not run) against the bytes that kernel touches; empty
// for a scaling run.
std::vector<MeasuredLevel> caches_as_measured(const Series& series);

// The kernel whose curve caches_as_measured() reads ("read"); "" for a scaling run or none.
std::string knee_kernel(const Series& series);

// The whole series as JSON, in the documented layout: the machine once, and per point the
// plain run's object without "schema", "program", "context" and "machine".
Json to_json(const Series& series);

// The series that to_json() wrote; false, with `error`, as for a run.
bool from_json(const Json& json, Series& series, std::string& error);

// The whole series in `format`: a table of median GB/s (a row per point, a column per
// kernel), JSON, or long CSV (memband's columns and complete, a row per point and kernel).
// A series that stopped early says so in every format.
std::string text(const Series& series, Format format);

}  // namespace memband::report
