// The plot of a series' comparison: the ratio of each kernel against size or threads, its
// interval as a band, a line at 1 and the threshold shaded.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "compare/compare.hpp"

namespace memband::compare {

namespace {

std::string number(double value) {
  const std::string text = report::shortest_number(value);
  return text.empty() ? "NaN" : text;
}

// What the rows compare, by name, in the order first met: each is one line of the plot.
std::vector<std::string> row_names(const Comparison& c) {
  std::vector<std::string> names;
  for (const Row& row : c.rows) {
    if (std::find(names.begin(), names.end(), row.name) == names.end()) names.push_back(row.name);
  }
  return names;
}

// Whether the points lie along sizes (a sweep's or latency sweep's), drawn on a log2 axis.
bool along_sizes(const Comparison& c) {
  return c.shape == Shape::sweep || c.shape == Shape::latency;
}

std::uint64_t x_of(const Comparison& c, const Row& row) {
  return along_sizes(c) ? row.size_bytes : row.threads;
}

// A name as one word of the data's header: "4_chains".
std::string column_word(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// A colour per kernel, the line and its band alike.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};

}  // namespace

std::string plot_data(const Comparison& c) {
  const std::vector<std::string> names = row_names(c);
  std::string text = along_sizes(c) ? "# size_bytes" : "# threads";
  for (const std::string& row_name : names) {
    const std::string name = column_word(row_name);
    text += " " + name + "_ratio " + name + "_low " + name + "_high";
  }
  text += c.quantity == Quantity::latency ? "   (candidate / baseline median ns per load)\n"
                                          : "   (candidate / baseline median GB/s)\n";
  std::map<std::uint64_t, std::vector<const Row*>> by_x;
  for (const Row& row : c.rows) by_x[x_of(c, row)].push_back(&row);
  for (const auto& [x, rows] : by_x) {
    text += std::to_string(x);
    for (const std::string& name : names) {
      const Row* found = nullptr;
      for (const Row* row : rows) found = row->name == name ? row : found;
      const bool known = found != nullptr && found->verdict != Verdict::too_few_samples;
      text += " " + number(found != nullptr ? found->ratio : NAN) + " " +
              number(known ? found->interval.low : NAN) + " " +
              number(known ? found->interval.high : NAN);
    }
    text += "\n";
  }
  return text;
}

std::string gnuplot_script(const Comparison& c, const plot::PlotFiles& files) {
  const bool sweep = along_sizes(c);
  const double t = c.settings.threshold;
  std::string s = plot::terminal_lines(files, 1000, 620);
  std::string title = "memband compare: candidate / baseline, " + std::string(shape_name(c.shape));
  if (!c.candidate_files.empty() && !c.baseline_files.empty()) {
    // Escaped, so that no control character of a file name reaches gnuplot.
    const auto name = [](const std::vector<std::string>& paths) {
      return report::printable(std::filesystem::path(paths.front()).filename().string()) +
             (paths.size() > 1 ? " ..." : "");
    };
    title += ", " + name(c.candidate_files) + " against " + name(c.baseline_files);
  }
  s += "set title " + plot::gnuplot_quoted(title) + " noenhanced\n";
  s += std::string("set ylabel 'Ratio of median ") +
       (c.quantity == Quantity::latency ? "ns per load" : "GB/s") + " (band: " +
       std::to_string(static_cast<int>(std::lround(100 * c.settings.bootstrap.confidence))) +
       " % interval)' noenhanced\n";
  s += "set grid ytics\nset key outside right top noenhanced\n";
  // The threshold's band, behind everything, and the line at 1.
  char band[160];
  std::snprintf(band, sizeof band,
                "set object 1 rectangle from graph 0, first %.6g to graph 1, first %.6g "
                "fillcolor rgb '#e6e6e6' fillstyle solid noborder behind\n",
                1.0 - t, 1.0 + t);
  s += band;
  s += "set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead linecolor rgb 'gray30'\n";
  // The y axis holds every band, the line at 1 and the threshold's shading.
  std::uint64_t first = 0, last = 0;
  double bottom = 1.0 - t, top = 1.0 + t;
  for (const Row& row : c.rows) {
    const std::uint64_t x = x_of(c, row);
    first = first == 0 ? x : std::min(first, x);
    last = std::max(last, x);
    for (const double y : {row.ratio, row.interval.low, row.interval.high}) {
      if (!std::isfinite(y)) continue;
      bottom = std::min(bottom, y);
      top = std::max(top, y);
    }
  }
  const double margin = 0.05 * (top - bottom);
  char range[96];
  std::snprintf(range, sizeof range, "set yrange [%.6g:%.6g]\n", bottom - margin, top + margin);
  s += range;
  if (sweep) {
    s += c.shape == Shape::latency
             ? "set xlabel 'Working set (one array), log2 scale' noenhanced\nset logscale x 2\n"
             : "set xlabel 'Bytes per array (3 arrays), log2 scale' noenhanced\nset logscale x 2\n";
    s += "set xrange [" + std::to_string(first) + "/1.1:" + std::to_string(last) + "*1.1]\n";
    std::string tics;
    for (std::uint64_t tic = 1024; tic <= last && tic <= (std::uint64_t{1} << 62); tic *= 2) {
      if (tic < first) continue;
      tics += (tics.empty() ? "" : ", ") + plot::gnuplot_quoted(report::format_bytes(tic)) + " " +
              std::to_string(tic);
    }
    if (!tics.empty()) s += "set xtics (" + tics + ") rotate by -45\n";
  } else {
    s += "set xlabel 'Threads' noenhanced\n";
    s += "set xrange [0.5:" + std::to_string(last) + ".5]\nset xtics 1\n";
  }
  const std::vector<std::string> names = row_names(c);
  std::string plot;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string colour = kColours[k % std::size(kColours)];
    const std::string ratio = std::to_string(2 + 3 * k);
    const std::string low = std::to_string(3 + 3 * k);
    const std::string high = std::to_string(4 + 3 * k);
    const std::string data = plot::gnuplot_file(files.data);
    plot += std::string(plot.empty() ? "plot " : ", \\\n     ") + data + " using 1:" + low + ":" +
            high + " with filledcurves fillcolor rgb '" + colour +
            "' fillstyle transparent solid 0.18 noborder notitle, \\\n     " + data +
            " using 1:" + ratio + " with linespoints linewidth 2 linecolor rgb '" + colour +
            "' title " + plot::gnuplot_quoted(names[k]);
  }
  return s + plot + "\n";
}

}  // namespace memband::compare
