// The plot of a series' comparison: the ratio of each kernel against the bytes it touches
// (as the sweep's plot draws it), a working set or threads, its interval as a band, a line at
// 1, the threshold's band in the key, the verdicts and the unsure rows marked.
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

// The point's key in the data's first column: its size per array, or its threads.
std::uint64_t key_of(const Comparison& c, const Row& row) {
  return along_sizes(c) ? row.size_bytes : row.threads;
}

// Where a row is drawn: as the sweep draws it, against the bytes its kernel touches; a
// latency sweep's working set; a scaling run's threads.
std::uint64_t x_of(const Comparison& c, const Row& row) {
  if (c.shape == Shape::sweep) return report::bytes_touched(row.size_bytes, row.kernel);
  return key_of(c, row);
}

// A name as one word of the data's header: "4_chains".
std::string column_word(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// The data's columns of row name k (from 0): x, ratio, low, high, verdict, unreliable,
// incomplete.
int column(std::size_t k, int which) { return static_cast<int>(2 + 7 * k) + which; }
enum Column { kX, kRatio, kLow, kHigh, kVerdict, kUnreliable, kIncomplete };

// A verdict as the data gives it: 0 same, 1 faster, 2 slower, 3 too few samples, 4
// inconclusive (one run a side).
int verdict_code(Verdict verdict) {
  switch (verdict) {
    case Verdict::faster:
      return 1;
    case Verdict::slower:
      return 2;
    case Verdict::too_few_samples:
      return 3;
    case Verdict::inconclusive:
      return 4;
    case Verdict::same:
      break;
  }
  return 0;
}

}  // namespace

std::string plot_data(const Comparison& c) {
  const std::vector<std::string> names = row_names(c);
  std::string text = along_sizes(c) ? "# size_bytes" : "# threads";
  for (const std::string& row_name : names) {
    const std::string name = column_word(row_name);
    text += " " + name + (c.shape == Shape::sweep ? "_touched_bytes " : "_x ") + name + "_ratio " +
            name + "_low " + name + "_high " + name + "_verdict " + name + "_unreliable " + name +
            "_incomplete";
  }
  text += c.quantity == Quantity::latency
              ? "   (candidate / baseline median ns per load; verdict 0 same, 1 faster, 2 "
                "slower, 3 too few samples, 4 inconclusive)\n"
              : "   (candidate / baseline median GB/s; verdict 0 same, 1 faster, 2 slower, 3 too "
                "few samples, 4 inconclusive)\n";
  std::map<std::uint64_t, std::vector<const Row*>> by_key;
  for (const Row& row : c.rows) by_key[key_of(c, row)].push_back(&row);
  for (const auto& [key, rows] : by_key) {
    text += std::to_string(key);
    for (const std::string& name : names) {
      const Row* found = nullptr;
      for (const Row* row : rows) found = row->name == name ? row : found;
      if (found == nullptr) {
        text += " NaN NaN NaN NaN 0 0 0";
        continue;
      }
      const bool known = found->verdict != Verdict::too_few_samples;
      text += " " + std::to_string(x_of(c, *found)) + " " + number(found->ratio) + " " +
              number(known ? found->interval.low : NAN) + " " +
              number(known ? found->interval.high : NAN) + " " +
              std::to_string(verdict_code(found->verdict)) + " " +
              (found->baseline.unreliable || found->candidate.unreliable ? "1" : "0") + " " +
              (known ? "0" : "1");
    }
    text += "\n";
  }
  return text;
}

std::string gnuplot_script(const Comparison& c, const plot::PlotFiles& files) {
  const bool sweep = along_sizes(c);
  const double t = c.settings.threshold;
  std::string s = plot::terminal_lines(files, 1000, 680);
  std::string title = "memband compare, " + std::string(shape_name(c.shape));
  if (!c.measured.empty()) title += ": " + c.measured;
  std::string sides;
  if (!c.candidate_files.empty() && !c.baseline_files.empty()) {
    // Escaped, so that no control character of a file name reaches gnuplot.
    const auto name = [](const std::vector<std::string>& paths) {
      return report::printable(std::filesystem::path(paths.front()).filename().string()) +
             (paths.size() > 1 ? " ..." : "");
    };
    // On a line of its own, so that long names leave the title inside the image.
    sides = "candidate " + name(c.candidate_files) + " / baseline " + name(c.baseline_files);
  }
  s += "set title " + plot::gnuplot_quoted(title) +
       (sides.empty() ? "" : ".\"\\n\"." + plot::gnuplot_quoted(sides)) + " noenhanced\n";
  s += std::string("set ylabel 'Ratio of median ") +
       (c.quantity == Quantity::latency ? "ns per load (below 1: faster)" : "GB/s") + " (band: " +
       std::to_string(static_cast<int>(std::lround(100 * c.settings.bootstrap.confidence))) +
       " % interval)' noenhanced\n";
  s += "set grid ytics\n" + plot::key_lines();
  s += "set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead linecolor rgb 'gray30'\n";
  // The y axis holds every band, the line at 1 and the threshold's band; the x axis every
  // row's x.
  std::uint64_t first = 0, last = 0;
  double bottom = 1.0 - t, top = 1.0 + t;
  bool verdicts[4] = {false, false, false, false};
  bool unreliable = false;
  for (const Row& row : c.rows) {
    const std::uint64_t x = x_of(c, row);
    first = first == 0 ? x : std::min(first, x);
    last = std::max(last, x);
    verdicts[verdict_code(row.verdict)] = true;
    unreliable = unreliable || row.baseline.unreliable || row.candidate.unreliable;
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
    std::size_t threads = 0;
    for (const Row& row : c.rows) threads = std::max(threads, row.threads);
    s += c.shape == Shape::latency
             ? "set xlabel 'Working set (one array), log2 scale' noenhanced\nset logscale x 2\n"
             : std::string("set xlabel 'Bytes each kernel touches: all its arrays") +
                   (threads > 1 ? ", all " + std::to_string(threads) + " threads together" : "") +
                   " (log2 scale)' noenhanced\nset logscale x 2\n";
    s += plot::size_axis(first, last);
  } else {
    s += "set xlabel 'Threads' noenhanced\n";
    s += "set xrange [0.5:" + std::to_string(last) + ".5]\nset xtics 1\n";
  }
  const std::vector<std::string> names = row_names(c);
  const std::string data = plot::gnuplot_file(files.data);
  // The threshold's band first, behind everything, with its entry in the key.
  char band[200];
  std::snprintf(band, sizeof band,
                "plot '+' using 1:(%.6g):(%.6g) with filledcurves fillcolor rgb '#e0e0e0' "
                "fillstyle solid noborder title 'same (within %s of 1)'",
                1.0 - t, 1.0 + t, (number(100.0 * t) + " %").c_str());
  std::string plot = band;
  const auto col = [](std::size_t k, Column which) { return std::to_string(column(k, which)); };
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string colour = plot::line_colour(k);
    plot += ", \\\n     " + data + " using " + col(k, kX) + ":" + col(k, kLow) + ":" +
            col(k, kHigh) + " with filledcurves fillcolor rgb '" + colour +
            "' fillstyle transparent solid 0.18 noborder notitle, \\\n     " + data + " using " +
            col(k, kX) + ":" + col(k, kRatio) +
            " with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '" + colour +
            "' title " + plot::gnuplot_quoted(names[k]);
  }
  // The verdicts marked, and the rows whose figures are not sure, each with one entry in the
  // key where a row has it.
  const auto verdict_mark = [&](int code, const char* style, const char* what) {
    if (!verdicts[code]) return;
    for (std::size_t k = 0; k < names.size(); ++k) {
      plot += ", \\\n     " + data + " using " + col(k, kX) + ":($" + col(k, kVerdict) +
              " == " + std::to_string(code) + " ? $" + col(k, kRatio) + " : 1/0) with points " +
              style + " " +
              (k == 0 ? "title " + plot::gnuplot_quoted(what) : std::string("notitle"));
    }
  };
  verdict_mark(1, "pointtype 9 pointsize 1.4 linecolor rgb 'black'", "faster (verdict)");
  verdict_mark(2, "pointtype 11 pointsize 1.4 linecolor rgb 'black'", "slower (verdict)");

  for (std::size_t k = 0; k < names.size() && unreliable; ++k) {
    plot +=
        plot::marker_plot(data, column(k, kX), "$" + col(k, kRatio), column(k, kUnreliable),
                          plot::kUnreliableStyle, k == 0 ? "unreliable (a side's figures)" : "");
  }
  for (std::size_t k = 0; k < names.size() && verdicts[3]; ++k) {
    // A point with too few samples may have no ratio at all: its mark sits on the line of 1.
    plot += plot::marker_plot(data, column(k, kX),
                              "(valid(" + col(k, kRatio) + ") ? $" + col(k, kRatio) + " : 1)",
                              column(k, kIncomplete), plot::kIncompleteStyle,
                              k == 0 ? "incomplete (too few samples; on 1 where no ratio)" : "");
  }
  return s + plot + "\n";
}

}  // namespace memband::compare
