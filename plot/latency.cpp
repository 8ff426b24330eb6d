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

}  // namespace

std::string plot_data(const report::Latency& latency) {
  std::string text = "# size_bytes";
  if (!latency.points.empty()) {
    for (const report::ChainSamples& chain : latency.points.front().chains) {
      text += " " + std::to_string(chain.chains) + (chain.chains == 1 ? "_chain" : "_chains");
    }
  }
  text += "   (median ns per load)\n";
  for (const report::LatencyPoint& point : latency.points) {
    text += std::to_string(point.size_bytes);
    for (const report::ChainSamples& chain : point.chains) {
      text += " " + gnuplot_number(latency::summarize_latency(chain.samples).median_ns, 3);
    }
    text += "\n";
  }
  return text;
}

std::string gnuplot_script(const report::Latency& latency, const PlotFiles& files) {
  std::string s = terminal_lines(files, 1000, 620);
  const std::string title = "memband latency: " + model_of(latency.machine) + ", " +
                            latency.chase.pattern + ", 1 thread, " + latency.date;
  s += "set title " + gnuplot_quoted(title) + " noenhanced\n";
  s += "set ylabel 'ns per load (median), log scale' noenhanced\n";
  s += "set logscale y 10\nset grid xtics ytics mytics\nset key outside right top noenhanced\n";
  s += "set xlabel 'Working set (one array), log2 scale' noenhanced\n";
  s += "set logscale x 2\n";
  if (!latency.points.empty()) {
    const std::uint64_t first = latency.points.front().size_bytes;
    const std::uint64_t last = latency.points.back().size_bytes;
    s += "set xrange [" + std::to_string(first) + "/1.1:" + std::to_string(last) + "*1.1]\n";
    std::string tics;
    for (std::uint64_t tic = 1024; tic <= last && tic <= (std::uint64_t{1} << 62); tic *= 2) {
      if (tic < first) continue;
      tics += (tics.empty() ? "" : ", ") + gnuplot_quoted(report::format_bytes(tic)) + " " +
              std::to_string(tic);
    }
    if (!tics.empty()) s += "set xtics (" + tics + ") rotate by -45\n";
    // A range of its own, so that one point (or points all alike) leaves gnuplot no empty
    // range to warn of.
    double low = 0.0;
    double high = 0.0;
    for (const report::LatencyPoint& point : latency.points) {
      for (const report::ChainSamples& chain : point.chains) {
        const double ns = latency::summarize_latency(chain.samples).median_ns;
        if (!(ns > 0.0)) continue;
        low = low > 0.0 ? std::min(low, ns) : ns;
        high = std::max(high, ns);
      }
    }
    if (high > 0.0) {
      s += "set yrange [" + gnuplot_number(low / 1.25, 6) + ":" + gnuplot_number(high * 1.25, 6) +
           "]\n";
    }
    // The working set is one array on one worker: its knee is at one instance of each cache.
    s += cache_lines(latency.machine.caches, 1, report::caches_as_measured(latency), first, last);
    std::string plot;
    const auto& chains = latency.points.front().chains;
    for (std::size_t k = 0; k < chains.size(); ++k) {
      plot += std::string(plot.empty() ? "plot " : ", \\\n     ") + gnuplot_file(files.data) +
              " using 1:" + std::to_string(k + 2) + " with linespoints linewidth 2 title " +
              gnuplot_quoted(chains_title(chains[k].chains));
    }
    s += plot + "\n";
  }
  return s;
}

std::string plot_data(const report::Loaded& loaded) {
  std::string text = "# delay load_gbps median_ns\n";
  for (const report::LoadedPoint& point : loaded.points) {
    text += std::to_string(point.delay) + " " +
            gnuplot_number(engine::summarize(point.bandwidth).median_gbps, 3) + " " +
            gnuplot_number(latency::summarize_latency(point.latency).median_ns, 3) + "\n";
  }
  return text;
}

std::string gnuplot_script(const report::Loaded& loaded, const PlotFiles& files) {
  std::string s = terminal_lines(files, 1000, 620);
  const std::size_t load = loaded.worker_pus.empty() ? 0 : loaded.worker_pus.size() - 1;
  const std::string title = "memband loaded: " + model_of(loaded.machine) + ", " +
                            report::format_bytes(loaded.chase_bytes) + " chase, " +
                            std::to_string(load) + " loading (" + loaded.load_kernel + "), " +
                            loaded.date;
  s += "set title " + gnuplot_quoted(title) + " noenhanced\n";
  s += "set xlabel 'Load GB/s (10^9 bytes a second of the load workers, median)' noenhanced\n";
  s += "set ylabel 'ns per load of the chase (median)' noenhanced\n";
  s += "set xrange [0:*]\nset yrange [0:*]\nset grid xtics ytics\n";
  s += "set key outside right top noenhanced\n";
  if (!loaded.points.empty()) {
    s += "plot " + gnuplot_file(files.data) + " using 2:3 with linespoints linewidth 2 title " +
         gnuplot_quoted(loaded.load_kernel) + "\n";
  }
  return s;
}

PlotStatus draw_plot(const report::Latency& latency, const std::string& image,
                     const std::string& gnuplot, std::string& error) {
  return draw_with_gnuplot(
      image, plot_data(latency),
      [&latency](const PlotFiles& files) { return gnuplot_script(latency, files); }, gnuplot,
      error);
}

PlotStatus draw_plot(const report::Loaded& loaded, const std::string& image,
                     const std::string& gnuplot, std::string& error) {
  return draw_with_gnuplot(
      image, plot_data(loaded),
      [&loaded](const PlotFiles& files) { return gnuplot_script(loaded, files); }, gnuplot, error);
}

}  // namespace memband::plot
