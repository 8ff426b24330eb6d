// Draws a latency sweep (ns per load against working-set size) and a loaded run (ns per
// load against the load's GB/s) with gnuplot, through the generic drawing.
#include <algorithm>
#include <charconv>

#include "plot/plot.hpp"

namespace memband::plot {

namespace {

std::string chains_title(unsigned chains) {
  return std::to_string(chains) + (chains == 1 ? " chain" : " chains");
}

std::string model_of(const report::Machine& machine) {
  return machine.processor.empty() ? "processor not reported" : machine.processor;
}

// A point whose chase was not one whole cycle (or was not checked): its figure is not whole.
bool cycle_incomplete(const report::ChaseCycle& cycle) { return !cycle.checked || !cycle.whole; }

// "... (INCOMPLETE: 3 of 4 sizes)" for a document that stopped early.
std::string incomplete_title(const std::string& incomplete, std::size_t measured,
                             std::size_t planned, const char* what) {
  // A non-empty `incomplete` is what marks an early stop; its text is not shown. With `planned` 0
  // the total is left out: " (INCOMPLETE: 3 sizes)".
  if (incomplete.empty()) return "";
  return " (INCOMPLETE: " + std::to_string(measured) +
         (planned > 0 ? " of " + std::to_string(planned) : "") + " " + what + ")";
}

}  // namespace

// One row a size: the size, then three columns for each chain count (median, unreliable,
// incomplete). gnuplot_script() finds its columns by this layout, so the two change together. The
// header is named from the first point alone, so every point must hold the same chain counts in
// the same order.
std::string plot_data(const report::Latency& latency) {
  std::string text = "# size_bytes";
  if (!latency.points.empty()) {
    for (const report::ChainSamples& chain : latency.points.front().chains) {
      const std::string name =
          std::to_string(chain.chains) + (chain.chains == 1 ? "_chain" : "_chains");
      text += " " + name + "_median_ns " + name + "_unreliable " + name + "_incomplete";
    }
  }
  text += "\n";
  for (const report::LatencyPoint& point : latency.points) {
    text += std::to_string(point.size_bytes);
    for (const report::ChainSamples& chain : point.chains) {
      // The chase cycle belongs to the whole point, so its flag is repeated for each chain count;
      // that keeps every group of three complete in itself.
      text += " " + gnuplot_number(latency::summarize_latency(chain.samples).median_ns, 3) + " " +
              (chain.samples.unreliable ? "1" : "0") + " " +
              (cycle_incomplete(point.cycle) ? "1" : "0");
    }
    text += "\n";
  }
  return text;
}

// Builds the script as text: title and axes first, then a single plot command that draws the
// curves and, over them, the marks. Without points it stops after the axis settings and no plot
// command is written.
std::string gnuplot_script(const report::Latency& latency, const PlotFiles& files) {
  std::string s = terminal_lines(files, 1000, 680);
  std::string sizes;
  if (!latency.points.empty()) {
    // The first and last points are taken as the ends of the range, here and for the size axis
    // below, so the points must come in ascending size.
    sizes = report::format_bytes(latency.points.front().size_bytes) + " to " +
            report::format_bytes(latency.points.back().size_bytes) + " working set, ";
  }
  const std::string title =
      "memband latency: " + model_of(latency.machine) + ", " + sizes + "loads only (no stores), " +
      "1 thread, " + latency.chase.pattern + ", " + latency.date +
      incomplete_title(latency.incomplete, latency.points.size(), latency.planned_points, "sizes");
  s += "set title " + gnuplot_quoted(title) + " noenhanced\n";
  s += "set ylabel 'ns per load (median), log scale' noenhanced\n";
  s += "set logscale y 10\nset grid xtics ytics mytics\n" + key_lines();
  s += "set xlabel 'Working set (one array), log2 scale' noenhanced\n";
  s += "set logscale x 2\n";
  if (!latency.points.empty()) {
    const std::uint64_t first = latency.points.front().size_bytes;
    const std::uint64_t last = latency.points.back().size_bytes;
    s += size_axis(first, last);
    // A range of its own, so that one point (or points all alike) leaves gnuplot no empty
    // range to warn of.
    double low = 0.0;
    double high = 0.0;
    bool unreliable = false, incomplete = false;
    for (const report::LatencyPoint& point : latency.points) {
      // Both flags are gathered before the test that skips a median, so a point with no usable
      // figure still counts towards them.
      incomplete = incomplete || cycle_incomplete(point.cycle);
      for (const report::ChainSamples& chain : point.chains) {
        unreliable = unreliable || chain.samples.unreliable;
        const double ns = latency::summarize_latency(chain.samples).median_ns;
        // A log axis has no place for zero or less; written as a negation, the test turns away NaN
        // too.
        if (!(ns > 0.0)) continue;
        // A `low` of 0 means no figure has been seen yet, which no accepted median can be mistaken
        // for.
        low = low > 0.0 ? std::min(low, ns) : ns;
        high = std::max(high, ns);
      }
    }
    // Medians from 1 to 100 ns give a range of 0.8 to 125, and a lone 10 ns gives 8 to 12.5. With
    // no positive median the range is left to gnuplot.
    if (high > 0.0) {
      s += "set yrange [" + gnuplot_number(low / 1.25, 6) + ":" + gnuplot_number(high * 1.25, 6) +
           "]\n";
    }
    // The working set is one array on one worker: its knee is at one instance of each cache.
    s += cache_lines(latency.machine.caches, 1, report::caches_as_measured(latency), first, last);
    const std::string data = gnuplot_file(files.data);
    std::string plot;
    const auto& chains = latency.points.front().chains;
    // Column of chain entry k in the rows of plot_data(), counted from 1 as gnuplot does: k = 0
    // has 2, 3 and 4, k = 1 has 5, 6 and 7. `which` is 0 for the median, 1 for unreliable, 2 for
    // incomplete.
    const auto column = [](std::size_t k, int which) {
      return static_cast<int>(3 * k + 2) + which;
    };
    for (std::size_t k = 0; k < chains.size(); ++k) {
      // All curves belong to one plot command, so the first begins with "plot" and the others
      // follow a comma and a continued line.
      plot += std::string(plot.empty() ? "plot " : ", \\\n     ") + data +
              " using 1:" + std::to_string(column(k, 0)) +
              " with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '" +
              line_colour(k) + "' title " + gnuplot_quoted(chains_title(chains[k].chains));
    }
    const struct {
      bool drawn;
      int which;
      const char* style;
      const char* title;
    } marks[] = {{unreliable, 1, kUnreliableStyle, kUnreliableTitle},
                 {incomplete, 2, kIncompleteStyle, "incomplete (chase not one cycle)"}};
    // A kind of mark is added only when some point needs it, so the key explains no mark that is
    // absent. Its title goes with the first chain count alone, or the key would repeat it for each
    // curve.
    for (const auto& mark : marks) {
      if (!mark.drawn) continue;
      for (std::size_t k = 0; k < chains.size(); ++k) {
        plot += marker_plot(data, 1, "$" + std::to_string(column(k, 0)), column(k, mark.which),
                            mark.style, k == 0 ? mark.title : "");
      }
    }
    s += plot + "\n";
  }
  return s;
}

namespace {

// The points by the load's GB/s, lowest first (by delay where two are alike), so that the
// curve runs one way.
std::vector<const report::LoadedPoint*> by_load(const report::Loaded& loaded) {
  // These point into loaded.points, so they hold only while `loaded` lives unchanged. The sort is
  // stable: points of equal median load keep the order they have there.
  std::vector<const report::LoadedPoint*> points;
  for (const report::LoadedPoint& point : loaded.points) points.push_back(&point);
  std::stable_sort(points.begin(), points.end(), [](const auto* a, const auto* b) {
    return engine::summarize(a->bandwidth).median_gbps <
           engine::summarize(b->bandwidth).median_gbps;
  });
  return points;
}

}  // namespace

// gnuplot_script() reads these columns by number: 2 and 3 for the curve, 4 and 5 for the marks.
// The cycle is one for the whole run, so column 5 is the same in every row.
std::string plot_data(const report::Loaded& loaded) {
  std::string text = "# delay load_gbps median_ns unreliable incomplete   (by load_gbps)\n";
  for (const report::LoadedPoint* point : by_load(loaded)) {
    text += std::to_string(point->delay) + " " +
            gnuplot_number(engine::summarize(point->bandwidth).median_gbps, 3) + " " +
            gnuplot_number(latency::summarize_latency(point->latency).median_ns, 3) + " " +
            (point->latency.unreliable ? "1" : "0") + " " +
            (cycle_incomplete(loaded.cycle) ? "1" : "0") + "\n";
  }
  return text;
}

std::string gnuplot_script(const report::Loaded& loaded, const PlotFiles& files) {
  std::string s = terminal_lines(files, 1000, 680);
  // One worker runs the chase and the rest load: 8 workers read as "7 loading" and "8 threads".
  // The test for empty keeps the unsigned subtraction from wrapping.
  const std::size_t load = loaded.worker_pus.empty() ? 0 : loaded.worker_pus.size() - 1;
  engine::Kernel kernel;
  // The kernel's spec is read only after its name was found; a name not found is titled "no
  // stores".
  const bool stores =
      engine::kernel_from_name(loaded.load_kernel, kernel) && kernel.spec().writes != 0;
  const std::string title =
      "memband loaded: " + model_of(loaded.machine) + ", " +
      report::format_bytes(loaded.chase_bytes) + " chase, " + std::to_string(load) + " loading (" +
      loaded.load_kernel + ", " + report::format_bytes(loaded.load_size_bytes) + " per array, " +
      (stores ? std::string("stores ") + report::stores_word(loaded.kernel_set.stores)
              : std::string("no stores")) +
      "), " + std::to_string(loaded.worker_pus.size()) + " threads, " + loaded.date +
      incomplete_title(loaded.incomplete, loaded.points.size(), loaded.delays.size(), "delays");
  s += "set title " + gnuplot_quoted(title) + " noenhanced\n";
  s += "set xlabel 'Load GB/s (10^9 bytes a second of the load workers, median)' noenhanced\n";
  s += "set ylabel 'ns per load of the chase (median)' noenhanced\n";
  // Both axes start at 0 and are linear, so heights compare directly with the idle line; the upper
  // ends are left to gnuplot.
  s += "set xrange [0:*]\nset yrange [0:*]\nset grid xtics ytics\n" + key_lines();
  const std::vector<const report::LoadedPoint*> points = by_load(loaded);
  if (!points.empty()) {
    const std::string data = gnuplot_file(files.data);
    std::string plot = "plot " + data +
                       " using 2:3 with linespoints linewidth 2 pointtype 7 pointsize 0.8 "
                       "linecolor rgb '" +
                       line_colour(0) + "' title " +
                       gnuplot_quoted("the chase under load (" + loaded.load_kernel + ")");
    // The least load leaves the memory nearly idle: its latency is the line the others rise
    // from; where that point's figures are unreliable (a busy machine's), the least load whose
    // figures are not.
    const report::LoadedPoint* least = points.front();
    // The points ascend by load, so the first reliable one has the least load of those. With loads
    // 0.5 (unreliable), 2 and 9 GB/s, the 2 GB/s point is taken; if none is reliable, `least`
    // stays at the front.
    for (const report::LoadedPoint* point : points) {
      if (!point->latency.unreliable) {
        least = point;
        break;
      }
    }
    const double idle_ns = latency::summarize_latency(least->latency).median_ns;
    if (idle_ns > 0.0) {
      // A bare number in a plot command is a constant function, drawn as a level line across the
      // whole load range. The key says when the point was not the very least load.
      plot += ", \\\n     " + gnuplot_number(idle_ns, 3) +
              " with lines dashtype 2 linewidth 1.5 linecolor rgb 'gray30' title " +
              gnuplot_quoted(
                  "nearly idle: " + gnuplot_number(idle_ns, 1) + " ns at the least load" +
                  (least == points.front() ? "" : " with reliable figures") + " (delay " +
                  std::to_string(least->delay) + ", " +
                  gnuplot_number(engine::summarize(least->bandwidth).median_gbps, 1) + " GB/s)");
    }
    bool unreliable = false;
    for (const report::LoadedPoint* point : points) {
      unreliable = unreliable || point->latency.unreliable;
    }

    if (unreliable) plot += marker_plot(data, 2, "$3", 4, kUnreliableStyle, kUnreliableTitle);
    // A broken cycle spoils the whole run, so here every point is marked, not chosen ones.
    if (cycle_incomplete(loaded.cycle)) {
      plot += marker_plot(data, 2, "$3", 5, kIncompleteStyle, "incomplete (chase not one cycle)");
    }
    s += plot + "\n";
  }
  return s;
}

// The data text is made at once, but the script needs the names in PlotFiles, so it is passed as a
// function to be called with them. That function holds `latency` by reference and must not be kept
// beyond this call.
PlotStatus draw_plot(const report::Latency& latency, const std::string& image,
                     const std::string& gnuplot, std::string& error) {
  return draw_with_gnuplot(
      image, plot_data(latency),
      [&latency](const PlotFiles& files) { return gnuplot_script(latency, files); }, gnuplot,
      error);
}

// Same path for a loaded run; the overloads on report::Loaded supply the data and the script,
// which must agree on the columns.
PlotStatus draw_plot(const report::Loaded& loaded, const std::string& image,
                     const std::string& gnuplot, std::string& error) {
  return draw_with_gnuplot(
      image, plot_data(loaded),
      [&loaded](const PlotFiles& files) { return gnuplot_script(loaded, files); }, gnuplot, error);
}

}  // namespace memband::plot
