#include <string_view>

#include "cli/progress.hpp"
#include "commands/internal/measuring.hpp"
#include "plot/plot.hpp"

namespace memband::commands::internal {

namespace {

static_assert(plot::kGnuplotSeconds == 120.0, "the footers give gnuplot's bound");

const char* const kSweepFooter =
    "Sizes: --from x 2^(i/steps) for i = 0, 1, ... up to --to, with both ends included and no\n"
    "size run twice. Each size is rounded to a whole multiple of 64 bytes x threads (--from\n"
    "up, --to down, the others to the nearest), so that every worker's share is a whole\n"
    "number of 64-byte cache lines and starts on one\n"
    "(16 KiB x 2^(1/4) = 19484.6 bytes becomes 19456 on one thread).\n"
    "\n"
    "Each size is a whole run: the arrays are allocated and first touched by their workers,\n"
    "warmed by untimed samples, timed with samples of at least 1,000 clock resolutions (many\n"
    "passes when the arrays are small), and validated. With --stores auto, sizes whose three\n"
    "arrays fit in the last-level cache use cached stores, larger ones non-temporal stores.\n"
    "The table gives the median GB/s of each kernel at each size; JSON every sample; CSV one\n"
    "row per size and kernel, with memband's columns (kernel, threads, size_bytes, kernel_set,\n"
    "stores, ..., validated) and complete.\n"
    "\n"
    "--plot FILE.svg (or .png) writes FILE.dat (the medians) and FILE.gp (a gnuplot script)\n"
    "beside it and runs gnuplot (Debian package gnuplot-nox): GB/s against the bytes each\n"
    "kernel touches (all its arrays, all threads) on a log2 axis, one line per kernel, a\n"
    "dashed line at each cache size the workers reach, the points where the stores switched\n"
    "ringed. A gnuplot still running after 120 s is ended, and the plot fails (exit status\n"
    "74).\n"
    "\n"
    "Examples:\n"
    "  memband sweep                             16 KiB to 4 x last-level cache, one core\n"
    "  memband sweep --kernels copy,read --plot sweep.svg\n"
    "  memband sweep --from 4KiB --to 64MiB --steps-per-octave 2 --format csv\n"
    "  memband sweep --threads 4 --format json --output sweep.json\n"
    "\n"
    "Exit status: 0 measured and validated, 1 validation failed, 2 usage error (nothing\n"
    "measured) or gnuplot missing (the report and plot data are written), 3 a figure is\n"
    "unreliable and --strict was given, 4 stopped early (the report holds the points\n"
    "measured and says so), 74 the report or the plot could not be written.";

const char* const kScalingFooter =
    "The table gives the median GB/s of each kernel at each thread count; JSON every sample;\n"
    "CSV one row per thread count and kernel, with memband's columns (kernel, threads,\n"
    "size_bytes, kernel_set, stores, ..., validated) and complete.\n"
    "\n"
    "--plot FILE.svg (or .png) writes FILE.dat (the medians) and FILE.gp (a gnuplot script)\n"
    "beside it and runs gnuplot (Debian package gnuplot-nox): GB/s against threads, one line\n"
    "per kernel. A gnuplot still running after 120 s is ended, and the plot fails (exit\n"
    "status 74).\n"
    "\n"
    "Examples:\n"
    "  memband scaling                           1 to all cores, default size\n"
    "  memband scaling --kernels copy,triad --plot scaling.svg\n"
    "  memband scaling --threads 8 --size 1GiB --format csv\n"
    "\n"
    "Exit status: 0 measured and validated, 1 validation failed, 2 usage error (nothing\n"
    "measured) or gnuplot missing (the report and plot data are written), 3 a figure is\n"
    "unreliable and --strict was given, 4 stopped early (the report holds the points\n"
    "measured and says so), 74 the report or the plot could not be written.";

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string sweep_footer() { return kSweepFooter; }
std::string scaling_footer() { return kScalingFooter; }

SeriesCommand::SeriesCommand(report::SeriesKind kind) : kind_(kind) { texts_.min_time = "0.1"; }

void SeriesCommand::add_options(CLI::App& app) {
  if (kind_ == report::SeriesKind::sweep) {
    cli::add_run_options(app, texts_, options_,
                         {"Workers at every size [1]", nullptr,
                          "Counted seconds per kernel and size, at least [0.1]"});
    app.add_option("--from", from_, "Smallest bytes per array [16KiB]")
        ->type_name("SIZE")
        ->check(cli::not_empty());
    app.add_option("--to", to_, "Largest bytes per array [4 x last-level cache, at least 256 MiB]")
        ->type_name("SIZE")
        ->check(cli::not_empty());
    app.add_option("--steps-per-octave", steps_, "Sizes per doubling [4]")
        ->type_name("N")
        ->check(cli::not_empty());
  } else {
    cli::add_run_options(
        app, texts_, options_,
        {"Up to N threads, one more at each step [one per physical core this process may run on]",
         "Bytes per array [as in memband: 4 x last-level cache, at least 64 MiB]",
         "Counted seconds per kernel and thread count, at least [0.1]"});
  }
  app.add_option("--plot", series_.plot,
                 "Also draw the results with gnuplot into FILE.svg or FILE.png")
      ->type_name("FILE")
      ->check(cli::not_empty());
}

std::string finish_sweep_options(const std::string& from, const std::string& to,
                                 const std::string& steps, const std::string& plot,
                                 std::optional<std::uint64_t>& from_bytes,
                                 std::optional<std::uint64_t>& to_bytes, std::string& to_label,
                                 unsigned& steps_per_octave) {
  const struct {
    const char* option;
    const std::string& text;
    std::optional<std::uint64_t>& bytes;
  } sizes[] = {{"--from", from, from_bytes}, {"--to", to, to_bytes}};
  for (const auto& size : sizes) {
    if (size.text.empty()) continue;
    std::uint64_t bytes = 0;
    const cli::SizeStatus status = cli::parse_size(size.text, bytes);
    if (status != cli::SizeStatus::ok) return cli::size_error(size.option, size.text, status);
    size.bytes = bytes;
  }
  if (!to.empty()) to_label = "--to '" + to + "'";
  std::uint64_t value = 0;
  if (!cli::parse_whole(steps, value) || value == 0 || value > 64) {
    return "--steps-per-octave '" + steps + "': give a whole number from 1 to 64";
  }
  steps_per_octave = static_cast<unsigned>(value);
  return plot_problem(plot);
}

std::string plot_problem(const std::string& plot) {
  if (report::has_control_character(plot)) {
    return "--plot '" + plot + "': a file name with a control character in it is refused";
  }
  if (!plot.empty() && !ends_with(plot, ".svg") && !ends_with(plot, ".png")) {
    return "--plot " + plot + ": give a file name ending in .svg or .png";
  }
  return "";
}

std::string SeriesCommand::finish_options() {
  if (std::string wrong = cli::convert_run_options(texts_, options_); !wrong.empty()) return wrong;
  if (std::string wrong =
          finish_sweep_options(from_, to_, steps_, series_.plot, series_.from, series_.to,
                               series_.to_label, series_.steps_per_octave);
      !wrong.empty()) {
    return wrong;
  }
  if (kind_ == report::SeriesKind::sweep && !options_.threads) options_.threads = 1;
  return "";
}

int SeriesCommand::run(Context& context) {
  std::FILE* const err = context.messages;
  const bool sweep = kind_ == report::SeriesKind::sweep;
  const std::string& name = context.prefix;
  std::string text;
  topology::Topology topology;
  if (!query_machine(context, topology)) return kExitUsage;
  report::Series series;
  series.version = context.version;
  series.machine = report::machine_of(topology);
  std::vector<cli::Plan> plans;
  const cli::PlanStatus planned =
      sweep ? cli::make_sweep_plans(options_, series_, topology, plans, text)
            : cli::make_scaling_plans(options_, topology, plans, text);
  if (planned != cli::PlanStatus::ok) return fail(err, kExitUsage, name + text);
  // Every point's arrays, checked before the first is measured: the last is the largest
  // (a sweep) or has the most workers (scaling).
  const std::uint64_t largest = plans.back().size_bytes;
  const std::string label =
      sweep ? (series_.to_label.empty() ? std::string("--to") : series_.to_label) +
                  " (the largest size, " + report::format_bytes(largest) + ")"
            : (options_.size_label.empty() ? "--size " + report::format_bytes(largest)
                                           : options_.size_label);
  if (!memory_allows(context, options_, label, plans.back())) return kExitUsage;
  report::OutputFile out;
  if (!check_outputs(context, options_.output, series_.plot, out)) return kExitUsage;

  series.kind = kind_;
  series.date = today();
  series.context = context_of(context, plans.back(), topology, options_);
  series.bind = cli::bind_name(options_.bind);
  series.steps_per_octave = sweep ? series_.steps_per_octave : 0;
  series.repetitions = options_.repetitions;
  series.min_time_s = options_.min_time_s;
  series.max_time_s = engine::sampling_bound_s(
      {options_.min_time_s, options_.repetitions, options_.max_time_s, 0.0, options_.timing});
  series.timing = engine::timing_name(options_.timing);
  series.resolutions_per_sample = plans.front().config.resolutions_per_sample;
  series.planned_points = plans.size();
  engine::SampleHook no_hook;
  {
    cli::TerminalProgress progress(err);
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const cli::Plan& plan = plans[i];
      const std::size_t threads = plan.config.worker_pus.size();
      const std::string point_name =
          sweep ? report::format_bytes(plan.size_bytes)
                : std::to_string(threads) + (threads == 1 ? " thread" : " threads");
      progress.point_started(point_name, i, plans.size());
      report::SeriesPoint point;
      point.size_bytes = plan.size_bytes;
      point.elements = plan.config.elements;
      point.kernel_set = report::kernel_set_of(plan.config.implementation);
      if (engine::run(plan.config, *context.clock, no_hook, progress, point.result, text) !=
          engine::RunStatus::ok) {
        series.incomplete = "at " + point_name + ": " + text;
        break;
      }
      series.points.push_back(std::move(point));
    }
  }
  if (series.points.empty()) return fail(err, kExitUsage, name + text);

  textio::StringSink report_text;
  (void)report::make_series_writer(options_.format)->write(series, report_text);
  if (!out.write(report_text.text(), text)) {
    return fail(err, kExitOutput, name + "cannot write the report: " + text);
  }
  int status = kExitOk;
  // The warnings of the first point that has any, so that a series warns in a few lines.
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const report::Run run = report::point_run(series, i);
    if (report::run_warnings(run).empty()) continue;
    const std::size_t threads = series.points[i].result.worker_pus.size();
    (void)warn_after(
        context, options_, run,
        " (first at " +
            (sweep ? report::format_bytes(series.points[i].size_bytes)
                   : std::to_string(threads) + (threads == 1 ? " thread" : " threads")) +
            ")");
    break;
  }
  for (const report::SeriesPoint& point : series.points) {
    for (const engine::KernelSamples& samples : point.result.kernels) {
      if (samples.unreliable && options_.strict) status = kExitUnreliable;
    }
  }
  if (!series.incomplete.empty()) {
    status = fail(err, kExitIncomplete,
                  name + "stopped " + series.incomplete + "; the report holds the " +
                      std::to_string(series.points.size()) + " points measured before");
  }
  for (const report::SeriesPoint& point : series.points) {
    if (const auto& m = point.result.mismatch) {
      status = fail(err, kExitValidation, mismatch_line(*m));
      break;
    }
  }
  if (!series_.plot.empty()) {
    status =
        plot_outcome(context, plot::draw_plot(series, series_.plot, "gnuplot", text), text, status);
  }
  return status;
}

}  // namespace memband::commands::internal
