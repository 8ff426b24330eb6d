// Draws a matrix as heat maps with gnuplot, through the generic drawing: one panel per kernel
// and one for the latency, CPU nodes as rows and memory nodes as columns, each cell's figure
// written in it, and the system's distances beside.
#include <cmath>
#include <limits>

#include "plot/plot.hpp"

namespace memband::plot {

namespace {

// "0.5,3.5"-style tics naming nodes at their indices: ('0' 0, '2' 1).
std::string node_tics(const std::vector<unsigned>& nodes) {
  std::string tics;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    tics += (tics.empty() ? "" : ", ") + gnuplot_quoted(std::to_string(nodes[i])) + " " +
            std::to_string(i);
  }
  return "(" + tics + ")";
}

// "NaN" (gnuplot's missing value) where a figure is not a finite number.
std::string figure(double value, int digits) {
  return std::isfinite(value) ? gnuplot_number(value, digits) : "NaN";
}

// The figures of one cell, as the data's columns from 5 on: each kernel's median GB/s, the
// chase's median ns per load, the distance; NaN where there is none.
std::vector<double> cell_figures(const report::Matrix& matrix, unsigned cpu, unsigned memory) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const report::MatrixCell* cell = report::find_cell(matrix, cpu, memory);
  std::vector<double> figures;
  for (const engine::Kernel kernel : report::matrix_kernels(matrix)) {
    const engine::KernelSamples* samples =
        cell == nullptr ? nullptr : report::kernel_samples(*cell, kernel);
    figures.push_back(samples == nullptr ? kNaN : engine::summarize(*samples).median_gbps);
  }
  const engine::KernelSamples* chase = cell == nullptr ? nullptr : report::chase_samples(*cell);
  figures.push_back(chase == nullptr ? kNaN : latency::summarize_latency(*chase).median_ns);
  const std::optional<std::uint64_t> distance = report::distance(matrix.machine, cpu, memory);
  figures.push_back(distance ? static_cast<double>(*distance) : kNaN);
  return figures;
}

// "[10.000000:20.000000]": the range of figure `k` over the cells, widened where they are
// all alike so that gnuplot has a range to colour; "[*:*]" without any.
std::string colour_range(const report::Matrix& matrix, std::size_t k) {
  double low = 0.0, high = 0.0;
  bool any = false;
  for (const unsigned cpu : matrix.cpu_nodes) {
    for (const unsigned memory : matrix.memory_nodes) {
      const double value = cell_figures(matrix, cpu, memory).at(k);
      if (!std::isfinite(value)) continue;
      low = any ? std::min(low, value) : value;
      high = any ? std::max(high, value) : value;
      any = true;
    }
  }
  if (!any) return "[*:*]";
  if (!(high > low)) {
    const double margin = low > 0.0 ? low * 0.05 : 1.0;
    low -= margin;
    high += margin;
  }
  return "[" + gnuplot_number(low, 6) + ":" + gnuplot_number(high, 6) + "]";
}

}  // namespace

std::string plot_data(const report::Matrix& matrix) {
  std::string text = "# row column cpu_node memory_node";
  for (const engine::Kernel kernel : report::matrix_kernels(matrix)) {
    text += " " + std::string(engine::kernel_name(kernel)) + "_median_gbps";
  }
  text += " latency_median_ns distance\n";
  for (std::size_t row = 0; row < matrix.cpu_nodes.size(); ++row) {
    for (std::size_t column = 0; column < matrix.memory_nodes.size(); ++column) {
      const unsigned cpu = matrix.cpu_nodes[row];
      const unsigned memory = matrix.memory_nodes[column];
      text += std::to_string(row) + " " + std::to_string(column) + " " + std::to_string(cpu) + " " +
              std::to_string(memory);
      const std::vector<double> figures = cell_figures(matrix, cpu, memory);
      for (std::size_t k = 0; k < figures.size(); ++k) {
        text += " " + figure(figures[k], k + 1 == figures.size() ? 0 : 3);  // distances whole
      }
      text += "\n";
    }
  }
  return text;
}

std::string gnuplot_script(const report::Matrix& matrix, const PlotFiles& files) {
  const std::vector<engine::Kernel> kernels = report::matrix_kernels(matrix);
  struct Panel {
    std::string title;
    int column;  // of the data
    int digits;  // written in each cell
  };
  std::vector<Panel> panels;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    panels.push_back({std::string(engine::kernel_name(kernels[k])) + ": median GB/s",
                      static_cast<int>(5 + k), 1});
  }
  panels.push_back({"idle latency: median ns per load", static_cast<int>(5 + kernels.size()), 1});
  if (!matrix.machine.distances.empty()) {
    panels.push_back({"distance (the firmware's table)", static_cast<int>(6 + kernels.size()), 0});
  }
  const int width = 440 * static_cast<int>(panels.size());
  std::string s = terminal_lines(files, width, 500);
  const std::string model =
      matrix.machine.processor.empty() ? "processor not reported" : matrix.machine.processor;
  const std::size_t rows = matrix.cpu_nodes.size();
  const std::size_t columns = matrix.memory_nodes.size();
  s += "set multiplot layout 1," + std::to_string(panels.size()) + " title " +
       gnuplot_quoted("memband matrix: " + model + ", " + matrix.date) + " noenhanced\n";
  s += "set xlabel 'memory node' noenhanced\nset ylabel 'CPU node' noenhanced\n";
  s += "set xrange [-0.5:" + std::to_string(columns) + "-0.5]\n";
  // The first CPU node at the top, as the table has it.
  s += "set yrange [" + std::to_string(rows) + "-0.5:-0.5]\n";
  s += "set xtics " + node_tics(matrix.memory_nodes) + "\n";
  s += "set ytics " + node_tics(matrix.cpu_nodes) + "\n";
  s += "set size ratio -1\nunset key\nset palette rgbformulae 33,13,10\n";
  for (const Panel& panel : panels) {
    const std::string column = std::to_string(panel.column);
    s += "set title " + gnuplot_quoted(panel.title) + " noenhanced\n";
    s += "set cbrange " + colour_range(matrix, static_cast<std::size_t>(panel.column - 5)) + "\n";
    s += "plot " + gnuplot_file(files.data) + " using 2:1:(0.5):(0.5):" + column +
         " with boxxyerror fillstyle solid noborder linecolor palette, \\\n     '' using "
         "2:1:(valid(" +
         column + ") ? sprintf('%." + std::to_string(panel.digits) + "f', column(" + column +
         ")) : '-') with labels textcolor rgb 'black'\n";
  }
  return s + "unset multiplot\n";
}

PlotStatus draw_plot(const report::Matrix& matrix, const std::string& image,
                     const std::string& gnuplot, std::string& error) {
  return draw_with_gnuplot(
      image, plot_data(matrix),
      [&matrix](const PlotFiles& files) { return gnuplot_script(matrix, files); }, gnuplot, error);
}

}  // namespace memband::plot
