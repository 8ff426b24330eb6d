// The matrix's report: its table of CPU nodes against memory nodes beside the distances, its
// CSV, its JSON layout written and read, its warnings.
#include "report/matrix.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "report/internal/json.hpp"
#include "report/internal/text.hpp"

namespace memband::report {

namespace {

using internal::field_line;
using internal::FieldReader;
using internal::fixed;
using internal::pad;

// Reports a grid of cells, each pairing the cores of one CPU node with the memory of one node and
// holding a bandwidth run and an idle chase. The table, CSV and JSON are all drawn from
// matrix.cells, in which a cell that was not measured is simply absent; find_cell() then gives
// null and the grids show a dash or null. cell_run() turns a cell back into a Run, so that the
// run's own JSON and warnings can be used for it. from_json() rebuilds the cells from their stored
// samples and refuses cells that do not fit the node lists.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cell's bandwidth and chase checks as one: a, b, c, then the chase's lines.
topology::PlacementCheck cell_check(const MatrixCell& cell) {
  topology::PlacementCheck check = cell.bandwidth.result.placement;
  const topology::PlacementCheck& chase = cell.latency.placement;
  // The bandwidth check's own reason for not checking wins; the chase's is looked at only when the
  // arrays were checked.
  if (!check.not_checked.empty()) return check;
  if (!chase.not_checked.empty()) {
    check.not_checked = chase.not_checked;
    // The arrays were checked but the chase was not, so the cell as a whole counts as not checked.
    // Keeping the arrays would leave a result that gives both pages and a reason for having none.
    check.arrays.clear();
    return check;
  }
  check.arrays.insert(check.arrays.end(), chase.arrays.begin(), chase.arrays.end());
  return check;
}

// "node 0: 2, pinned (core) to PUs 0,1; node 1: ...": the workers of each CPU node's cells.
std::string threads_text(const Matrix& matrix) {
  // Two texts grow side by side, the workers in `text` and the chase's pins in `chase`, both in
  // the order of cpu_nodes, so the first pin named belongs to the first node named.
  std::string text;
  std::string chase;
  for (const unsigned node : matrix.cpu_nodes) {
    for (const MatrixCell& cell : matrix.cells) {
      if (cell.cpu_node != node) continue;
      text += (text.empty() ? "" : "; ") + std::string("node ") + std::to_string(node) + ": " +
              internal::threads_text(cell.bandwidth.result.worker_pus, matrix.placement);
      const std::string pins = pinning_text(cell.chase_pus);
      chase += (chase.empty() ? "" : ", ") + (pins.empty() ? "not pinned" : "PU " + pins);
      // The first cell found for a CPU node speaks for its whole row; without this the node would
      // be listed once for each memory node. A node with no cell yet is left out.
      break;
    }
  }
  return text.empty() ? "" : text + "; the chase on " + chase;
}

// "avx-stream, stores nt (non-temporal)", each kernel set the cells ran, once.
std::string kernel_sets_text(const Matrix& matrix) {
  std::vector<std::string> sets;
  for (const MatrixCell& cell : matrix.cells) {
    const std::string set = internal::kernel_set_text(cell.bandwidth.kernel_set);
    // Kept in the order in which the cells first ran them; the linear search is enough for the few
    // sets there can be.
    if (std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(set);
  }
  std::string text;
  for (const std::string& set : sets) text += (text.empty() ? "" : "; ") + set;
  return text.empty() ? "none run" : text;
}

// Names the first cell that failed and stops there, so later failures are not listed. The test for
// no cells comes first, as the loop would otherwise fall through to "passed in every cell".
std::string validation_text(const Matrix& matrix) {
  if (matrix.cells.empty()) return "not run";
  for (const MatrixCell& cell : matrix.cells) {
    if (!internal::passed(cell.bandwidth.result)) {
      return internal::validation_text(cell.bandwidth.result) + " (at " +
             cell_name(cell.cpu_node, cell.memory_node) + ")";
    }
  }
  return "passed in every cell: every element and every read result as computed";
}

// Works as validation_text() does, but on the chase: one cycle that is not whole is enough to
// replace the "passed" text, and only the first such cell is named.
std::string cycles_text(const Matrix& matrix) {
  if (matrix.cells.empty()) return "not run";
  for (const MatrixCell& cell : matrix.cells) {
    if (!cell.latency.cycle.whole) {
      return internal::cycle_text(cell.latency.cycle, cell.latency.lines) + " (at " +
             cell_name(cell.cpu_node, cell.memory_node) + ")";
    }
  }
  return "passed in every cell: back at the start after exactly one load per line";
}

// The weakest binding of the cells' arrays and lines.
topology::BindStatus weakest_binding(const Matrix& matrix) {
  topology::BindStatus weakest = topology::BindStatus::strict;
  for (const MatrixCell& cell : matrix.cells) {
    for (const topology::BindStatus status :
         {cell.bandwidth.result.placement.binding, cell.latency.placement.binding}) {
      if (status != topology::BindStatus::strict) weakest = status;
    }
  }
  return weakest;
}

std::string placement_text(const Matrix& matrix) {
  const topology::BindStatus binding = weakest_binding(matrix);
  const std::string bound = bound_text(binding);
  // bound_text() may have nothing to say of a binding; its plain name is then given in place of
  // it.
  return "every cell's arrays and lines on its memory node" +
         (bound.empty() ? ", " + std::string(topology::bind_status_name(binding)) : bound);
}

// Writes the part above the grids. Size, clock, disturbance and huge pages are taken from the
// first cell as an example for all, so those lines are skipped when no cell was measured; front()
// on an empty vector would be undefined.
std::string matrix_header(const Matrix& matrix) {
  std::string text = "memband " + matrix.version +
                     ": matrix, the bandwidth and idle latency of each NUMA node's cores on "
                     "each node's memory\n\n";
  text += internal::machine_lines(matrix.machine, threads_text(matrix));
  text += field_line("Kernels", kernel_sets_text(matrix));
  if (!matrix.cells.empty()) {
    const MatrixCell& first = matrix.cells.front();
    text += field_line("Size", format_bytes(first.bandwidth.size_bytes) + " per array, 3 arrays (" +
                                   std::to_string(first.bandwidth.elements) +
                                   " doubles each); the chase " +
                                   format_bytes(first.latency.size_bytes));
  }
  text += field_line("Chase", internal::chase_text(matrix.chase) + "; 1 chain");
  if (!matrix.cells.empty()) {
    text += field_line("Clock", internal::clock_line_text(matrix.cells.front().bandwidth.result,
                                                          matrix.sampling.resolutions_per_sample));
  }
  text += field_line("Samples", internal::samples_line(matrix.sampling, "kernel and cell") +
                                    "; the chase as many, in step");
  text += field_line("Validation", validation_text(matrix));
  text += field_line("Cycle check", cycles_text(matrix));
  text += field_line("Placement", placement_text(matrix));
  std::vector<topology::PlacementCheck> checks;
  // Each cell's arrays and chase are joined first, so the lowest share covers the chase's lines as
  // well as the arrays.
  for (const MatrixCell& cell : matrix.cells) checks.push_back(cell_check(cell));
  text += field_line("Pages", lowest_pages_text(checks, "the cells", "on its cell's memory node"));
  text += field_line(
      "Timing",
      matrix.sampling.timing == engine::Timing::window
          ? "window: every worker streams until the sample's time is up; the chase in step"
          : "step: every worker one share of each pass, the sample ends with the last");
  if (!matrix.cells.empty()) {
    text += field_line("Disturbance",
                       internal::disturbance_text(matrix.cells.front().bandwidth.result.sources));
    // size_bytes is per array and there are three: 64 MiB per array is shown as a share of 192
    // MiB. The chase's part gets an empty RunContext, so the system's setting is not taken from
    // there but added once at the end, after both figures.
    const MatrixCell& first = matrix.cells.front();
    const std::string& thp = matrix.context.transparent_hugepages;
    text += field_line("Huge pages",
                       (first.bandwidth.result.huge_page_bytes
                            ? format_bytes(*first.bandwidth.result.huge_page_bytes) + " of the " +
                                  format_bytes(3 * first.bandwidth.size_bytes) + " of arrays"
                            : std::string("not known")) +
                           ", " +
                           internal::huge_pages_line(first.latency.huge_page_bytes,
                                                     first.latency.size_bytes, RunContext{}) +
                           ", in the first cell" +
                           (thp.empty() ? "" : " (transparent huge pages: " + thp + ")"));
  }
  if (const std::string where = internal::where_text(matrix.context); !where.empty()) {
    text += field_line("Run", where);
  }
  // `cells` holds what was measured and planned_cells what was meant to be: 3 of 4 means that the
  // run stopped in the last cell or before it.
  if (!matrix.incomplete.empty()) {
    text += field_line("INCOMPLETE", std::to_string(matrix.cells.size()) + " of " +
                                         std::to_string(matrix.planned_cells) +
                                         " cells measured, then: " + matrix.incomplete);
  }
  text += field_line("Date", matrix.date);
  return text;
}

// One grid: a row per CPU node, a column per memory node, `figure` of each cell with its
// mark (or "-" where the cell was not measured), the distances beside.
std::string grid(const Matrix& matrix, const std::string& title,
                 const std::function<std::string(const MatrixCell&, internal::Marks&)>& figure,
                 internal::Marks& marks) {
  // The headings and the rows use the same widths, so the columns line up only while both go
  // through these constants. The blank after "mem 0" and after "-" keeps them one place off the
  // column's edge, where a figure ends in its mark.
  constexpr std::size_t kFirst = 10, kColumn = 12, kDistance = 5;
  const bool distances = !matrix.machine.distances.empty();
  const std::string beside = "   |  distance to";
  std::string text = "\n" + title + "\n" + pad("CPU node", kFirst, false);
  for (const unsigned memory : matrix.memory_nodes) {
    text += pad("mem " + std::to_string(memory) + " ", kColumn, true);
  }
  if (distances) {
    text += beside;
    for (const unsigned memory : matrix.memory_nodes) {
      text += pad(std::to_string(memory), kDistance, true);
    }
  }
  text += "\n";
  for (const unsigned cpu : matrix.cpu_nodes) {
    text += pad(std::to_string(cpu), kFirst, false);
    for (const unsigned memory : matrix.memory_nodes) {
      // The rows and columns come from the node lists, not from the cells, so the grid keeps its
      // shape when a run stopped early.
      const MatrixCell* cell = find_cell(matrix, cpu, memory);
      text += pad(cell == nullptr ? std::string("- ") : figure(*cell, marks), kColumn, true);
    }
    if (distances) {
      // Makes up the width of `beside` in the heading, which is 17 characters: 4 are the bar and
      // the blanks before it, and 13 blanks stand under the words.
      text += "   |" + std::string(beside.size() - 4, ' ');
      for (const unsigned memory : matrix.memory_nodes) {
        // "?" means that the system gave no distance for this pair, while "-" in the grid means
        // that the cell was not measured.
        const std::optional<std::uint64_t> d = distance(matrix.machine, cpu, memory);
        text += pad(d ? std::to_string(*d) : std::string("?"), kDistance, true);
      }
    }
    text += "\n";
  }
  return text;
}

// Puts a grid for each kernel under the header and the latency grid after them. One `marks` is
// passed through all the grids, so the footer explains each mark once, and it has to be written
// after the last of them.
std::string matrix_table(const Matrix& matrix) {
  std::string text = matrix_header(matrix);
  internal::Marks marks;
  for (const engine::Kernel kernel : matrix_kernels(matrix)) {
    text += grid(
        matrix,
        std::string(engine::kernel_name(kernel)) +
            ": median GB/s of all cores of the CPU node (row) on the memory node (column)",
        [kernel](const MatrixCell& cell, internal::Marks& m) {
          const engine::KernelSamples* samples = kernel_samples(cell, kernel);
          // The kernels are those of the first cell; a cell that has no samples for one of them
          // gets a dash like a cell not measured.
          if (samples == nullptr) return std::string("- ");
          const engine::Summary s = engine::summarize(*samples);
          // The mark is given the median and the number of workers along with the samples; the
          // latency grid passes 0.0 and 1 in their places, as its figure is no bandwidth and comes
          // from one core.
          return fixed(s.median_gbps, 2) + internal::mark(*samples, s, s.median_gbps,
                                                          cell.bandwidth.result.worker_pus.size(),
                                                          m);
        },
        marks);
  }
  // The size goes into the title and is taken from the first cell, hence the test for a matrix
  // without cells.
  const std::string chase_size =
      matrix.cells.empty() ? std::string() : format_bytes(matrix.cells.front().latency.size_bytes);
  text += grid(
      matrix,
      "idle latency: median ns per load of one core of the CPU node (row) chasing " + chase_size +
          " on the memory node (column)",
      [](const MatrixCell& cell, internal::Marks& m) {
        const engine::KernelSamples* samples = chase_samples(cell);
        if (samples == nullptr) return std::string("- ");
        return fixed(latency::summarize_latency(*samples).median_ns, 1) +
               internal::mark(*samples, engine::summarize(*samples), 0.0, 1, m);
      },
      marks);
  if (matrix.machine.distances.empty()) text += "\nThe system gives no table of distances.\n";
  text += internal::table_footer(marks, "that cell");
  text +=
      "ns per load = a sample's seconds / the loads of the chain in it, one after another "
      "(every\naddress the value of the load before). Distances: the firmware's table, 10 a "
      "node's own.\n";
  return text;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The lowest share of the check's arrays, "" when nothing was checked.
std::string lowest_share(const topology::PlacementCheck& check) {
  // An empty text keeps "not checked" apart from a share of 0, which would mean that no sampled
  // page was in place.
  if (!check.not_checked.empty() || check.arrays.empty()) return "";
  // Starts at the full share, so that arrays of 1.0, 0.98 and 1.0 give "0.9800".
  double lowest = 1.0;
  for (const topology::ArrayPages& pages : check.arrays) lowest = std::min(lowest, pages.share());
  return fixed(lowest, 4);
}

// Writes the cells one after another: a row for each kernel, then one for the chase if it has
// samples. Both kinds of row share the header, with `measure` and `unit` telling GB/s from ns, so
// a column added to one has to be added to the other.
std::string matrix_csv(const Matrix& matrix) {
  std::string text =
      "cpu_node,memory_node,measure,kernel,threads,size_bytes,kernel_set,stores,samples,"
      "clean_samples,best,median,worst,unit,spread_fraction,unreliable,validated,"
      "lowest_placed_share,distance,complete\n";
  const std::string complete = flag(matrix.incomplete.empty());
  for (const MatrixCell& cell : matrix.cells) {
    const std::optional<std::uint64_t> d =
        distance(matrix.machine, cell.cpu_node, cell.memory_node);
    // The distance and the complete flag end each row of the cell. An unknown distance leaves its
    // field empty, but the comma stays, so the number of columns does not change.
    const std::string tail = "," + (d ? std::to_string(*d) : std::string()) + "," + complete + "\n";
    const std::string nodes =
        std::to_string(cell.cpu_node) + "," + std::to_string(cell.memory_node) + ",";
    const SeriesPoint& run = cell.bandwidth;
    for (const engine::KernelSamples& samples : run.result.kernels) {
      const engine::Summary s = engine::summarize(samples);
      text += nodes + "bandwidth," + engine::kernel_name(samples.kernel) + "," +
              std::to_string(run.result.worker_pus.size()) + "," + std::to_string(run.size_bytes) +
              "," + run.kernel_set.name + "," + stores_word(run.kernel_set.stores) + "," +
              std::to_string(s.counted) + "," + std::to_string(s.clean) + "," +
              fixed(s.best_gbps, 3) + "," + fixed(s.median_gbps, 3) + "," + fixed(s.worst_gbps, 3) +
              ",GB/s," + fixed(s.spread, 4) + "," + flag(samples.unreliable) + "," +
              flag(internal::passed(run.result)) + "," + lowest_share(run.result.placement) + tail;
    }
    if (const engine::KernelSamples* samples = chase_samples(cell)) {
      const latency::LatencySummary s = latency::summarize_latency(*samples);
      // The chase has neither a kernel set nor stores: the three commas after its size leave those
      // two fields empty. In the `validated` column it gives whether its cycle was whole.
      text += nodes + "latency,chase," + std::to_string(cell.chase_pus.size()) + "," +
              std::to_string(cell.latency.size_bytes) + ",,," + std::to_string(s.counted) + "," +
              std::to_string(s.clean) + "," + fixed(s.best_ns, 3) + "," + fixed(s.median_ns, 3) +
              "," + fixed(s.worst_ns, 3) + ",ns," + fixed(s.spread, 4) + "," +
              flag(samples->unreliable) + "," + flag(cell.latency.cycle.whole) + "," +
              lowest_share(cell.latency.placement) + tail;
    }
  }
  return text;
}

// A grid of `value` of each cell, rows CPU nodes, columns memory nodes; null where a cell
// was not measured or gave no figure.
Json figure_grid(const Matrix& matrix, const std::function<double(const MatrixCell&)>& value) {
  Json rows = Json::array();
  for (const unsigned cpu : matrix.cpu_nodes) {
    Json row = Json::array();
    for (const unsigned memory : matrix.memory_nodes) {
      const MatrixCell* cell = find_cell(matrix, cpu, memory);
      // NaN stands for "no figure" for an absent cell as well as for a cell whose `value` finds no
      // samples, so one test below handles both.
      const double figure = cell == nullptr ? kNaN : value(*cell);
      // JSON has no NaN, so a figure that is not finite becomes null. The entry is still written,
      // which keeps column j of each row on memory_nodes[j].
      row.push_back(std::isfinite(figure) ? Json(figure) : Json(nullptr));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool read_cell(const Json& object, const std::string& path, int version, MatrixCell& cell,
               std::string& error) {
  FieldReader in(object, path, error);
  in.whole("cpu_node", cell.cpu_node);
  in.whole("memory_node", cell.memory_node);
  if (const Json* bandwidth = in.field("bandwidth")) {
    Run run;
    // The run is read with an error text of its own, so that in.fail() can put the cell's path in
    // front; the message then says which cell's bandwidth is damaged.
    std::string run_error;
    // The version is handed in because to_json() strips the schema from a cell's bandwidth, which
    // therefore cannot tell its own.
    if (!internal::read_run(*bandwidth, version, run, run_error)) {
      return in.fail("bandwidth", run_error);
    }
    // Filled by position, so the values must stay in the order in which SeriesPoint declares its
    // members.
    cell.bandwidth = {run.size_bytes,  run.elements, run.kernel_set,
                      run.kernel_sets, run.result,   run.trials};
  }
  if (const Json* chase = in.field("latency")) {
    // Writes to the same `error` as `in`, so damage in the chase shows in the final in.ok()
    // although neither call's result is looked at.
    FieldReader chase_in(*chase, in.path("latency"), error);
    internal::read_worker_pus(chase_in, cell.chase_pus);
    internal::read_latency_point(*chase, in.path("latency"), cell.latency, error);
  }
  return in.ok();
}

}  // namespace

// Gives a pointer into matrix.cells, or null when the pair was not measured. The pointer is good
// only until the vector changes, and with two cells of one pair only the first would be found,
// which is why from_json() refuses the second.
const MatrixCell* find_cell(const Matrix& matrix, unsigned cpu_node, unsigned memory_node) {
  for (const MatrixCell& cell : matrix.cells) {
    if (cell.cpu_node == cpu_node && cell.memory_node == memory_node) return &cell;
  }
  return nullptr;
}

// Puts together what the cell holds and what the whole matrix shares: version, context, machine
// and sampling come from the matrix, sizes, kernel set and result from the cell. The results are
// copied, so the Run does not depend on the matrix afterwards. An index past the last cell makes
// at() throw.
Run cell_run(const Matrix& matrix, std::size_t index) {
  const MatrixCell& cell = matrix.cells.at(index);
  Run run;
  run.version = matrix.version;
  run.context = matrix.context;
  run.machine = matrix.machine;
  // The cell's own nodes go in here; the memory node is passed as text because a run's placement
  // names its memory in words.
  run.placement = {matrix.placement.bind, cell.cpu_node, std::to_string(cell.memory_node)};
  run.size_bytes = cell.bandwidth.size_bytes;
  run.elements = cell.bandwidth.elements;
  run.sampling = matrix.sampling;
  run.kernel_set = cell.bandwidth.kernel_set;
  run.result = cell.bandwidth.result;
  return run;
}

// Takes the kernels and their order from the first cell, which settles the number and order of the
// grids in the table and the JSON. A matrix without cells has none, and so no bandwidth grids.
std::vector<engine::Kernel> matrix_kernels(const Matrix& matrix) {
  std::vector<engine::Kernel> kernels;
  if (matrix.cells.empty()) return kernels;
  for (const engine::KernelSamples& samples : matrix.cells.front().bandwidth.result.kernels) {
    kernels.push_back(samples.kernel);
  }
  return kernels;
}

// Null when the cell did not run the kernel; callers must test for it. Otherwise the pointer leads
// into the cell and lives as long as it does.
const engine::KernelSamples* kernel_samples(const MatrixCell& cell, engine::Kernel kernel) {
  for (const engine::KernelSamples& samples : cell.bandwidth.result.kernels) {
    if (samples.kernel == kernel) return &samples;
  }
  return nullptr;
}

// Only the first chain is used, in line with the "1 chain" that the header states; null when the
// chase gave none.
const engine::KernelSamples* chase_samples(const MatrixCell& cell) {
  return cell.latency.chains.empty() ? nullptr : &cell.latency.chains.front().samples;
}

std::string cell_name(unsigned cpu_node, unsigned memory_node) {
  return "CPU node " + std::to_string(cpu_node) + ", memory node " + std::to_string(memory_node);
}

std::optional<std::uint64_t> distance(const Machine& machine, unsigned cpu_node,
                                      unsigned memory_node) {
  // The table of distances is indexed by a node's position in machine.nodes, not by its number.
  // With nodes 0 and 8, the distance from 0 to 8 is distances[0][1]. Both positions start one past
  // the end, which stands for "not found".
  std::size_t from = machine.nodes.size(), to = machine.nodes.size();
  for (std::size_t i = 0; i < machine.nodes.size(); ++i) {
    if (machine.nodes[i].node == cpu_node) from = i;
    if (machine.nodes[i].node == memory_node) to = i;
  }
  // Covers an empty table, a node that is not listed and a row shorter than the others. The row
  // has to be tested first, as the second test reads it.
  if (from >= machine.distances.size() || to >= machine.distances[from].size()) return std::nullopt;
  return machine.distances[from][to];
}

bool matrix_passed(const Matrix& matrix) {
  // all_of() is true for an empty range, so without this a matrix that measured nothing would
  // pass.
  if (matrix.cells.empty()) return false;
  return std::all_of(matrix.cells.begin(), matrix.cells.end(), [](const MatrixCell& cell) {
    return internal::passed(cell.bandwidth.result) && cell.latency.cycle.whole;
  });
}

std::string text(const Matrix& matrix, Format format) {
  return internal::in_format(matrix, format, matrix_table, matrix_csv);
}

// Writes the grids of medians for a quick reading and, under "cells", the full samples behind
// them. from_json() does not read the grids, "validated" or "placed", so these follow from the
// cells alone.
Json to_json(const Matrix& matrix) {
  Json cells = Json::array();
  for (std::size_t i = 0; i < matrix.cells.size(); ++i) {
    const MatrixCell& cell = matrix.cells[i];
    Json bandwidth = to_json(cell_run(matrix, i));
    // These four are the same for the whole matrix and stand once at the top level. read_cell()
    // counts on that and reads the bandwidth without them.
    for (const char* shared : {"schema", "program", "context", "machine"}) bandwidth.erase(shared);
    Json chase = {{"worker_pus", cell.chase_pus}};
    // Merges the point's fields into the object that already holds the chase's PUs; a field of the
    // same name would replace worker_pus.
    chase.update(internal::latency_point_json(cell.latency));
    cells.push_back({{"cpu_node", cell.cpu_node},
                     {"memory_node", cell.memory_node},
                     {"bandwidth", std::move(bandwidth)},
                     {"latency", std::move(chase)}});
  }
  Json bandwidth_gbps = Json::object();
  for (const engine::Kernel kernel : matrix_kernels(matrix)) {
    bandwidth_gbps[engine::kernel_name(kernel)] =
        figure_grid(matrix, [kernel](const MatrixCell& cell) {
          const engine::KernelSamples* samples = kernel_samples(cell, kernel);
          // The lambda also copes with a cell that lacks this kernel, and figure_grid() turns the
          // NaN into null.
          return samples == nullptr ? kNaN : engine::summarize(*samples).median_gbps;
        });
  }
  bool placed = true;
  // One cell with arrays or a chase out of place makes the whole matrix not placed.
  for (const MatrixCell& cell : matrix.cells) placed = placed && topology::placed(cell_check(cell));
  Json json = {
      {"schema", "memband-matrix/" + std::to_string(kMatrixSchemaVersion)},
      {"program", {{"name", "memband"}, {"version", matrix.version}}},
      {"context", internal::context_json(matrix.context)},
      {"machine", internal::machine_json(matrix.machine)},
      {"date", matrix.date},
      {"bind", matrix.placement.bind},
      {"cpu_nodes", matrix.cpu_nodes},
      {"memory_nodes", matrix.memory_nodes},
      {"bandwidth_gbps", bandwidth_gbps},
      {"latency_ns", figure_grid(matrix,
                                 [](const MatrixCell& cell) {
                                   const engine::KernelSamples* samples = chase_samples(cell);
                                   return samples == nullptr
                                              ? kNaN
                                              : latency::summarize_latency(*samples).median_ns;
                                 })},
  };
  json["chase"] = internal::chase_json(matrix.chase);
  json["timing"] = engine::timing_name(matrix.sampling.timing);
  // Only the chase's timekeeping is written here; the bandwidth's is part of each cell's own run.
  internal::put_sampling(json, matrix.sampling, matrix.chase_timekeeping);
  json["validated"] = matrix_passed(matrix);
  // `placed` starts as true and stays so without cells, hence the second condition: nothing
  // measured is not reported as placed.
  json["placed"] = placed && !matrix.cells.empty();
  json["complete"] = matrix.incomplete.empty();
  if (!matrix.incomplete.empty()) json["incomplete_reason"] = matrix.incomplete;
  json["planned_cells"] = matrix.planned_cells;
  json["cells"] = cells;
  return json;
}

// Clears `matrix` first, so after a failure it is only partly filled. The node lists are read
// before the cells, which are checked against them one by one as they are added.
bool from_json(const Json& json, Matrix& matrix, std::string& error) {
  error.clear();
  matrix = Matrix{};
  FieldReader in(json, "", error);
  if (!json.is_object()) return in.fail("report", "not a JSON object");
  if (schema_version(json, "memband-matrix/") != kMatrixSchemaVersion) {
    return in.fail("schema", "not memband-matrix/1");
  }
  // The program and the context may be absent and then stay empty, while the machine is asked for
  // through field().
  if (in.has("program")) {
    FieldReader(json.at("program"), "program", error).text("version", matrix.version);
  }
  if (in.has("context")) internal::read_context(json.at("context"), matrix.context);
  if (const Json* machine = in.field("machine")) {
    internal::read_machine(*machine, matrix.machine, error);
  }
  in.text("date", matrix.date);
  in.text("bind", matrix.placement.bind);
  in.numbers("cpu_nodes", matrix.cpu_nodes, "node numbers");
  in.numbers("memory_nodes", matrix.memory_nodes, "node numbers");
  if (const Json* chase = in.field("chase")) internal::read_chase(in, *chase, matrix.chase, error);
  internal::read_timing(in, matrix.sampling.timing);
  internal::read_sampling(in, matrix.sampling, matrix.chase_timekeeping, error);
  bool complete = true;
  in.boolean("complete", complete);
  if (!complete) in.text("incomplete_reason", matrix.incomplete);
  in.whole("planned_cells", matrix.planned_cells);
  const Json* cells = in.array("cells");
  for (std::size_t i = 0; cells != nullptr && i < cells->size() && in.ok(); ++i) {
    const std::string path = "cells[" + std::to_string(i) + "]";
    MatrixCell cell;
    // The cell is read into a local and joins the matrix only after both checks below, so no cell
    // that breaks them is ever in matrix.cells.
    if (!read_cell(cells->at(i), path, kSchemaVersion, cell, error)) return false;
    const auto listed = [](const std::vector<unsigned>& nodes, unsigned node) {
      return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
    };
    // The grids walk the two node lists, so a cell outside them would be in the CSV but in no
    // grid.
    if (!listed(matrix.cpu_nodes, cell.cpu_node) ||
        !listed(matrix.memory_nodes, cell.memory_node)) {
      return in.fail("cells", "[" + std::to_string(i) +
                                  "]: " + cell_name(cell.cpu_node, cell.memory_node) +
                                  " is not among cpu_nodes and memory_nodes");
    }
    // Has to run before the cell is added, or it would find itself.
    if (find_cell(matrix, cell.cpu_node, cell.memory_node) != nullptr) {
      return in.fail("cells", "[" + std::to_string(i) +
                                  "]: " + cell_name(cell.cpu_node, cell.memory_node) +
                                  " is measured twice");
    }
    matrix.cells.push_back(std::move(cell));
  }
  return in.ok();
}

// Goes through the cells and gathers, for each, the warnings of its bandwidth run, then those of
// its chase, then those of the placement of the chase's lines. Each line ends with the cell's
// name, since the same warning may come from several cells.
std::vector<std::string> matrix_warnings(const Matrix& matrix) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < matrix.cells.size(); ++i) {
    const MatrixCell& cell = matrix.cells[i];
    const std::string where = " (" + cell_name(cell.cpu_node, cell.memory_node) + ")";
    for (const std::string& warning : run_warnings(cell_run(matrix, i))) {
      warnings.push_back(warning + where);
    }
    // Declared inside the loop, so each cell starts with empty texts and an unreliable chase is
    // not charged to the cells after it.
    std::string unreliable, cause;
    if (const engine::KernelSamples* samples = chase_samples(cell)) {
      internal::add_unreliable(unreliable, cause, "the chase", *samples);
    }
    const LatencyPoint& chase = cell.latency;
    // The huge page condition is the one used for a loaded run: the chase must be at least one
    // huge page long and the figure known to be 0, so an unknown figure gives no warning.
    for (const std::string& warning : internal::warnings_of(
             unreliable, cause, matrix.sampling,
             chase.size_bytes >= internal::kHugePage && chase.huge_page_bytes == std::uint64_t{0},
             matrix.context)) {
      warnings.push_back(warning + where);
    }
    for (const std::string& warning : placement_warning_lines(chase.placement)) {
      warnings.push_back(warning + where);
    }
  }
  return warnings;
}

}  // namespace memband::report
