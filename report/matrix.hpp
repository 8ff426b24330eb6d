// The report of memband matrix: from each NUMA node's cores to each node's memory, the
// bandwidth of all the node's cores and the idle latency of one of them; as a table with CPU
// nodes as rows and memory nodes as columns beside the system's distances, JSON (schema
// "memband-matrix/1") or CSV of constant columns, and read back from its JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/latency.hpp"
#include "report/run.hpp"
#include "report/series.hpp"

namespace memband::report {

// One cell: all cores of `cpu_node` on arrays bound to `memory_node`, and the first of them
// chasing through lines bound there.
struct MatrixCell {
  unsigned cpu_node = 0;
  unsigned memory_node = 0;
  SeriesPoint bandwidth;                         // a whole run, with its placement check
  std::vector<std::vector<unsigned>> chase_pus;  // the chasing worker's, read back after pinning
  LatencyPoint latency;                          // 1 chain, with the lines' placement check
};

// memband matrix.
struct Matrix {
  std::string version;  // of the program
  std::string date;     // "2025-01-31", when the matrix started
  RunContext context;
  Machine machine;
  Placement placement;  // how workers are pinned; each cell's nodes are its own
  // Of every bandwidth cell, as for a run; the chase samples as many, in step.
  engine::Sampling sampling{0.0, 0, 0.0, 0.0, engine::Timing::window};
  Timekeeping chase_timekeeping;  // what timed the chase's samples
  ChaseSetup chase;
  std::vector<unsigned> cpu_nodes;     // the rows: nodes with cores, ascending
  std::vector<unsigned> memory_nodes;  // the columns: nodes with memory, ascending
  std::vector<MatrixCell> cells;       // by CPU node, then memory node, as measured
  std::size_t planned_cells = 0;
  std::string incomplete;  // why it stopped before the last cell; "" when it did not
};

// The version of the matrix JSON layout ("memband-matrix/1"), the one read.
inline constexpr int kMatrixSchemaVersion = 1;

// The cell of `cpu_node` and `memory_node`; nullptr when it was not measured.
const MatrixCell* find_cell(const Matrix& matrix, unsigned cpu_node, unsigned memory_node);

// The bandwidth of cell `cell` as a plain run's report gives it, its nodes in its placement.
Run cell_run(const Matrix& matrix, std::size_t cell);

// "CPU node 0, memory node 1".
std::string cell_name(unsigned cpu_node, unsigned memory_node);

// The kernels the bandwidth cells ran, as the first cell ran them.
std::vector<engine::Kernel> matrix_kernels(const Matrix& matrix);

// The samples of `kernel` in `cell`, and of its chase (1 chain); nullptr where there are none.
const engine::KernelSamples* kernel_samples(const MatrixCell& cell, engine::Kernel kernel);
const engine::KernelSamples* chase_samples(const MatrixCell& cell);

// The system's distance from `cpu_node` to the memory of `memory_node`; nothing when the
// machine's table does not give it.
std::optional<std::uint64_t> distance(const Machine& machine, unsigned cpu_node,
                                      unsigned memory_node);

// Whether every cell was validated and found right, and its chase whole.
bool matrix_passed(const Matrix& matrix);

// The matrix as JSON, in the layout docs/matrix.md gives: the medians as matrices, and every
// cell's run and chase with all their samples and placement checks.
Json to_json(const Matrix& matrix);

// The matrix that to_json() wrote; false, with `error` naming the first field that is
// missing or wrong.
bool from_json(const Json& json, Matrix& matrix, std::string& error);

// The whole matrix in `format`: a table (per kernel and for the latency, CPU nodes as rows,
// memory nodes as columns, the distances beside), JSON, or CSV of one row per cell and
// figure. A matrix that stopped early says so in every format.
std::string text(const Matrix& matrix, Format format);

// The warnings a matrix deserves, one line each, each naming its cell: a run's warnings
// (run_warnings()), a chase's unreliable figures, placement and huge pages.
std::vector<std::string> matrix_warnings(const Matrix& matrix);

}  // namespace memband::report
