#include <algorithm>
#include <cmath>
#include <limits>

#include "cli/cli.hpp"
#include "cli/internal/run_options.hpp"

namespace memband::cli {

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
// Every worker's share is a whole number of cache lines of this many bytes.
constexpr std::uint64_t kLineBytes = 64;

const char* const kSweepDescription =
    "memband sweep measures the kernels at array sizes from inside the first-level cache to\n"
    "main memory: one complete memband run per size, each on the same pinned workers.\n";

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
    "row per size and kernel: size_bytes,kernel,threads,best_gbps,median_gbps,worst_gbps.\n"
    "\n"
    "--plot FILE.svg (or .png) writes FILE.dat (the medians) and FILE.gp (a gnuplot script)\n"
    "beside it and runs gnuplot (Debian package gnuplot-nox): GB/s against size on a log2\n"
    "axis, one line per kernel, a dashed line at each cache size that the topology reports.\n"
    "\n"
    "Examples:\n"
    "  memband sweep                             16 KiB to 4 x last-level cache, one core\n"
    "  memband sweep --kernels copy,read --plot sweep.svg\n"
    "  memband sweep --from 4KiB --to 64MiB --steps-per-octave 2 --format csv\n"
    "  memband sweep --threads 4 --format json --output sweep.json\n"
    "\n"
    "Exit status: 0 measured and validated, 1 validation failed, 2 usage error (nothing\n"
    "measured) or gnuplot missing (the report and plot data are written), 74 the report or\n"
    "the plot could not be written.";

const char* const kScalingDescription =
    "memband scaling measures the kernels on 1, 2, 3, ... pinned threads at one size in main\n"
    "memory: one complete memband run per thread count, each added thread on a new core\n"
    "(taking the NUMA nodes in turn where there are several).\n";

const char* const kScalingFooter =
    "The table gives the median GB/s of each kernel at each thread count; JSON every sample;\n"
    "CSV one row per thread count and kernel: size_bytes,kernel,threads,best_gbps,\n"
    "median_gbps,worst_gbps.\n"
    "\n"
    "--plot FILE.svg (or .png) writes FILE.dat (the medians) and FILE.gp (a gnuplot script)\n"
    "beside it and runs gnuplot (Debian package gnuplot-nox): GB/s against threads, one line\n"
    "per kernel.\n"
    "\n"
    "Examples:\n"
    "  memband scaling                           1 to all cores, default size\n"
    "  memband scaling --kernels copy,triad --plot scaling.svg\n"
    "  memband scaling --threads 8 --size 1GiB --format csv\n"
    "\n"
    "Exit status: 0 measured and validated, 1 validation failed, 2 usage error (nothing\n"
    "measured) or gnuplot missing (the report and plot data are written), 74 the report or\n"
    "the plot could not be written.";

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The options that sweep and scaling have beyond the shared ones, as typed.
struct SeriesTexts {
  std::string from, to, steps = "4";
};

std::string convert_series(const SeriesTexts& texts, SeriesOptions& series) {
  const struct {
    const char* option;
    const std::string& text;
    std::optional<std::uint64_t>& bytes;
  } sizes[] = {{"--from", texts.from, series.from}, {"--to", texts.to, series.to}};
  for (const auto& size : sizes) {
    if (size.text.empty()) continue;
    std::uint64_t bytes = 0;
    const SizeStatus status = parse_size(size.text, bytes);
    if (status != SizeStatus::ok) return size_error(size.option, size.text, status);
    size.bytes = bytes;
  }
  std::uint64_t steps = 0;
  if (!internal::parse_whole(texts.steps, steps) || steps == 0 || steps > 64) {
    return "--steps-per-octave " + texts.steps + ": give a whole number from 1 to 64";
  }
  series.steps_per_octave = static_cast<unsigned>(steps);
  if (!series.plot.empty() && !ends_with(series.plot, ".svg") && !ends_with(series.plot, ".png")) {
    return "--plot " + series.plot + ": give a file name ending in .svg or .png";
  }
  return "";
}

}  // namespace

ParseStatus parse_command(int argc, const char* const* argv, Command& command, std::string& text) {
  CLI::App app(internal::run_description(), "memband");
  app.footer(std::string(internal::run_footer()) +
             "\n\nmemband sweep --help and memband scaling --help: bandwidth across array sizes "
             "and\nacross thread counts, as tables and plots.");
  app.get_formatter()->column_width(34);
  app.require_subcommand(0, 1);
  bool show_version = false;
  app.add_flag("--version", show_version, "Print the version and exit");
  internal::RunOptionTexts run_texts;
  Options run_options;
  internal::add_run_options(app, run_texts, run_options, internal::RunOptionHelp{});

  const struct {
    Mode mode;
    const char* name;
    const char* summary;
    const char* description;
    const char* footer;
    internal::RunOptionHelp help;
  } modes[] = {
      {Mode::sweep,
       "sweep",
       "Bandwidth against array size, from L1d to main memory",
       kSweepDescription,
       kSweepFooter,
       {"Workers at every size [1]", nullptr,
        "Counted seconds per kernel and size, at least [0.1]"}},
      {Mode::scaling,
       "scaling",
       "Bandwidth against threads, 1, 2, 3, ... up to --threads",
       kScalingDescription,
       kScalingFooter,
       {"Up to N threads, one more at each step [one per physical core this process may run on]",
        "Bytes per array [as in memband: 4 x last-level cache, at least 64 MiB]",
        "Counted seconds per kernel and thread count, at least [0.1]"}},
  };
  struct ModeTexts {
    internal::RunOptionTexts run;
    SeriesTexts series;
    Options options;
    SeriesOptions series_options;
    CLI::App* app = nullptr;
  };
  ModeTexts parsed[std::size(modes)];
  for (std::size_t m = 0; m < std::size(modes); ++m) {
    ModeTexts& p = parsed[m];
    p.run.min_time = "0.1";
    p.app = app.add_subcommand(modes[m].name, modes[m].summary);
    p.app->footer(std::string(modes[m].description) + "\n" + modes[m].footer);
    p.app->get_formatter()->column_width(34);
    internal::add_run_options(*p.app, p.run, p.options, modes[m].help);
    if (modes[m].mode == Mode::sweep) {
      p.app->add_option("--from", p.series.from, "Smallest bytes per array [16KiB]")
          ->type_name("SIZE");
      p.app
          ->add_option("--to", p.series.to,
                       "Largest bytes per array [4 x last-level cache, at least 256 MiB]")
          ->type_name("SIZE");
      p.app->add_option("--steps-per-octave", p.series.steps, "Sizes per doubling [4]")
          ->type_name("N");
    }
    p.app
        ->add_option("--plot", p.series_options.plot,
                     "Also draw the results with gnuplot into FILE.svg or FILE.png")
        ->type_name("FILE");
  }

  if (const ParseStatus status =
          internal::parse_command_line(app, argc, argv, "memband", show_version, text);
      status != ParseStatus::ok) {
    return status;
  }
  command = Command{};
  for (std::size_t m = 0; m < std::size(modes); ++m) {
    ModeTexts& p = parsed[m];
    if (!p.app->parsed()) continue;
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() > 0) {
        text = std::string("memband: ") + option->get_name() + " comes before '" + modes[m].name +
               "'; give it after the word " + modes[m].name;
        return ParseStatus::usage_error;
      }
    }
    std::string wrong = internal::convert_run_options(p.run, p.options);
    if (wrong.empty()) wrong = convert_series(p.series, p.series_options);
    if (!wrong.empty()) {
      text = std::string("memband ") + modes[m].name + ": " + wrong;
      return ParseStatus::usage_error;
    }
    command.mode = modes[m].mode;
    command.options = p.options;
    command.series = p.series_options;
    if (command.mode == Mode::sweep && !command.options.threads) command.options.threads = 1;
    return ParseStatus::ok;
  }
  const std::string wrong = internal::convert_run_options(run_texts, run_options);
  if (!wrong.empty()) {
    text = "memband: " + wrong;
    return ParseStatus::usage_error;
  }
  command.options = run_options;
  return ParseStatus::ok;
}

std::uint64_t default_sweep_top_bytes(const topology::Topology& topology) {
  const std::uint64_t llc = topology.last_level_cache_bytes();
  std::uint64_t bytes = 256 * kMiB;
  if (llc <= std::numeric_limits<std::uint64_t>::max() / 4) bytes = std::max(bytes, 4 * llc);
  if (topology.memory_bytes > 0) bytes = std::min(bytes, topology.memory_bytes / 12);
  return std::max<std::uint64_t>(bytes / (2 * kMiB) * (2 * kMiB), 2 * kMiB);
}

std::vector<std::uint64_t> sweep_sizes(std::uint64_t from, std::uint64_t to,
                                       unsigned steps_per_octave, std::uint64_t unit) {
  // Sizes stay far below 2^63 bytes, so the doubles convert back in range.
  constexpr double kLargest = 0x1p62;
  // `bytes` in whole units by `round_units` (std::floor, std::ceil, nearest), at least one.
  const auto rounded = [unit](double bytes, double (*round_units)(double)) {
    const double units = round_units(bytes / static_cast<double>(unit));
    if (!(units < kLargest / static_cast<double>(unit))) return std::uint64_t{0};
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(units)) * unit;
  };
  const auto nearest = [](double units) { return std::floor(units + 0.5); };
  // The ends stay inside [from, to] where a whole unit fits there.
  const std::uint64_t top = rounded(static_cast<double>(to), std::floor);
  std::vector<std::uint64_t> sizes;
  const auto add = [&sizes, top](std::uint64_t bytes) {
    if (bytes != 0 && bytes < top && (sizes.empty() || bytes > sizes.back())) {
      sizes.push_back(bytes);
    }
  };
  const double first = static_cast<double>(from);
  const double last = static_cast<double>(to);
  for (unsigned step = 0;; ++step) {
    const double bytes = first * std::exp2(static_cast<double>(step) / steps_per_octave);
    // The last step below `to` by less than a thousandth of a step is `to` itself.
    if (!(bytes < last * (1.0 - 1e-9)) || !(bytes < kLargest)) break;
    add(step == 0 ? rounded(bytes, std::ceil) : rounded(bytes, nearest));
  }
  if (top != 0 && (sizes.empty() || top > sizes.back())) sizes.push_back(top);
  return sizes;
}

namespace {

// Adds the plan of one point of a series; on a usage error, `plans` is emptied.
bool add_point(const Options& point, const topology::Topology& topology, std::vector<Plan>& plans,
               std::string& error) {
  Plan plan;
  if (make_plan(point, topology, plan, error) != PlanStatus::ok) {
    plans.clear();
    return false;
  }
  plans.push_back(std::move(plan));
  return true;
}

}  // namespace

PlanStatus make_sweep_plans(const Options& options, const SeriesOptions& series,
                            const topology::Topology& topology, std::vector<Plan>& plans,
                            std::string& error) {
  plans.clear();
  const unsigned threads = options.threads.value_or(1);
  const std::uint64_t from = series.from.value_or(16 * kKiB);
  const std::uint64_t to = series.to.value_or(default_sweep_top_bytes(topology));
  if (from > to) {
    error =
        "--from " + report::format_bytes(from) + " is larger than --to " + report::format_bytes(to);
    return PlanStatus::usage_error;
  }
  for (const std::uint64_t bytes :
       sweep_sizes(from, to, series.steps_per_octave, kLineBytes * threads)) {
    Options point = options;
    point.threads = threads;
    point.size = bytes;
    if (!add_point(point, topology, plans, error)) return PlanStatus::usage_error;
  }
  return PlanStatus::ok;
}

PlanStatus make_scaling_plans(const Options& options, const topology::Topology& topology,
                              std::vector<Plan>& plans, std::string& error) {
  plans.clear();
  const unsigned most = options.threads.value_or(static_cast<unsigned>(topology.cores.size()));
  for (unsigned threads = 1; threads <= most; ++threads) {
    Options point = options;
    point.threads = threads;
    if (!add_point(point, topology, plans, error)) return PlanStatus::usage_error;
  }
  return PlanStatus::ok;
}

}  // namespace memband::cli
