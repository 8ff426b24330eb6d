// memband sweep and memband scaling: one whole run per size or thread count.
#include "commands/internal/commands.hpp"

namespace memband::commands::internal {

namespace {

// One guard is enough for this file's two footers, as both state the same 120 s.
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
    "stores, ..., validated), complete and bytes_touched (all the arrays the kernel touches,\n"
    "all threads: the plot's x).\n"
    "\n"
    "--plot FILE.svg (or .png) writes FILE.dat (the medians) and FILE.gp (a gnuplot script)\n"
    "beside it and runs gnuplot (Debian package gnuplot-nox): GB/s against the bytes each\n"
    "kernel touches (all its arrays, all threads) on a log2 axis, one line per kernel, a\n"
    "dashed line at each cache size the workers reach; open marks, each in the key below the\n"
    "plot: diamonds where the stores switched, circles around unreliable figures (? in the\n"
    "table), squares around points whose validation did not pass. A gnuplot still running\n"
    "after 120 s is ended, and the plot fails (exit status 74).\n"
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

// The exit status paragraph is the same here and in kSweepFooter, because both commands end
// through the same measuring and reporting code. A change to one has to be made in the other.
const char* const kScalingFooter =
    "The table gives the median GB/s of each kernel at each thread count; JSON every sample;\n"
    "CSV one row per thread count and kernel, with memband's columns (kernel, threads,\n"
    "size_bytes, kernel_set, stores, ..., validated), complete and bytes_touched.\n"
    "\n"
    "--plot FILE.svg (or .png) writes FILE.dat (the medians) and FILE.gp (a gnuplot script)\n"
    "beside it and runs gnuplot (Debian package gnuplot-nox): GB/s against threads, one line\n"
    "per kernel, circles around unreliable figures, squares around points whose validation\n"
    "did not pass. A gnuplot still running after 120 s is ended, and the plot fails (exit\n"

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

}  // namespace

// Both footers pass through with_sizes_rule, as the loaded one does, whereas the latency and
// matrix footers are returned as written.
std::string sweep_footer() { return with_sizes_rule(kSweepFooter); }
std::string scaling_footer() { return with_sizes_rule(kScalingFooter); }

// One class serves both commands, and kind_ decides which options exist, how the threads default
// and which plan is made. The shorter minimum time is set as text before the parse, so a typed
// --min-time replaces it. It must match the [0.1] in both help texts below.
SeriesCommand::SeriesCommand(report::SeriesKind kind) : kind_(kind) { texts_.min_time = "0.1"; }

void SeriesCommand::add_options(CLI::App& app) {
  if (kind_ == report::SeriesKind::sweep) {
    // The braces fill the help's leading fields by position: threads, size, minimum time. A field
    // added or moved in front of these would put the texts under the wrong options. The size is
    // null because a sweep takes its sizes from --from and --to.
    cli::add_run_options(app, texts_, options_,
                         {"Workers at every size [1]", nullptr,
                          "Counted seconds per kernel and size, at least [0.1]"});
    cli::add_size_range_options(app, sizes_typed_, "Smallest bytes per array [16KiB]",
                                "Largest bytes per array [4 x last-level cache, at least 256 MiB]");
  } else {
    // Here --threads is the top of a range and not a fixed count: --threads 8 measures 1, 2, 3 and
    // so on up to 8. The size is the same at every step, and so --size is offered and the size
    // range is not.
    cli::add_run_options(
        app, texts_, options_,
        {"Up to N threads, one more at each step [one per physical core this process may run on]",
         "Bytes per array [as in memband: found by measurement with the most threads]",
         "Counted seconds per kernel and thread count, at least [0.1]"});
  }
  cli::add_plot_option(app, plot_, "Also draw the results with gnuplot into FILE.svg or FILE.png");
}

// Serves both kinds with the same steps and returns the first problem or an empty string. The
// threads' default has to wait until convert_run_options has filled options_.
std::string SeriesCommand::finish_options() {
  if (std::string wrong = cli::convert_run_options(texts_, options_); !wrong.empty()) return wrong;
  // This runs for scaling too, where no size range option was registered and the texts are still
  // as constructed. The result goes unused there, since make_scaling_plan is not given sizes_.
  if (std::string wrong = cli::convert_size_range(sizes_typed_, sizes_); !wrong.empty()) {
    return wrong;
  }
  if (std::string wrong = cli::plot_problem(plot_); !wrong.empty()) return wrong;
  // An unset value means that --threads was not typed. A sweep then uses one worker, while
  // --threads 4 stays 4. For scaling the value is left unset on purpose: its default, one thread
  // per physical core, needs the topology.
  if (kind_ == report::SeriesKind::sweep && !options_.threads) options_.threads = 1;
  return "";
}

// Sweep and scaling differ only in how the list of points is made. From there on both are a
// SeriesPlan, so measure_series and the reporting need not know which command was typed.
int SeriesCommand::run(measure::Invocation& invocation) {
  return measure::measure_and_report(
      invocation, options_, plot_,
      [this](const topology::Topology& topology, measure::SeriesPlan& plan, std::string& error) {
        // The kind is read again when the plan is made, through the captured pointer, so this
        // object must stay alive during the call. Only the sweep's maker receives the size range.
        return kind_ == report::SeriesKind::sweep
                   ? measure::make_sweep_plan(options_, sizes_, topology, plan, error)
                   : measure::make_scaling_plan(options_, topology, plan, error);
      },
      measure::measure_series);
}

}  // namespace memband::commands::internal
