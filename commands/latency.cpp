// memband latency: idle load-to-use latency against working-set size, one pinned worker.
#include "commands/internal/commands.hpp"

namespace memband::commands::internal {

namespace {

// kLatencyFooter states the 120 s bound as plain text, which cannot follow the constant. If
// kGnuplotSeconds changes, the build stops here until the wording is brought in line.
static_assert(plot::kGnuplotSeconds == 120.0, "the footers give gnuplot's bound");

const char* const kLatencyFooter =
    "The chase: one element per cache line (the line size the topology gives, 64 bytes where it\n"
    "gives none), linked into one random cycle that visits every line once (Sattolo's\n"
    "algorithm from --seed), each load's address the value of the load before, so that no two\n"
    "loads of a chain overlap. Before it is timed, the chase is checked: after one load per\n"
    "line it must be back at its start. --pattern random-in-page visits the lines of each\n"
    "4 KiB page in random order and the pages in order: the loads stay within one page's TLB\n"
    "entry and DRAM row for a while, and prefetchers may follow the pages, so that its\n"
    "difference to random is more than TLB misses (the report says which pages back the lines).\n"
    "--chains K follows K chains interleaved, spread along the cycle: the table then gives the\n"
    "ns of 1 chain too, and the loads in flight, K x ns(1 chain) / ns(K chains).\n"
    "\n"
    "Sizes: --from x 2^(i/steps) up to --to, both included, each a whole number of lines; by\n"
    "default 4 KiB to 4 x the last-level cache and at least 512 MiB, at most a quarter of\n"
    "memory. Each size is timed with samples of at least 1,000 clock resolutions after a\n"
    "warm-up; ns per load = a sample's seconds / its loads, best, median and worst over the\n"
    "clean samples. JSON (schema memband-latency/1) keeps every sample; CSV one row per size\n"
    "and chain count.\n"
    "\n"
    "--plot FILE.svg (or .png) writes FILE.dat and FILE.gp beside it and runs gnuplot (Debian\n"
    "package gnuplot-nox): ns per load on a log axis against size on a log2 axis, one line\n"
    "per chain count, a dashed line at each cache's size, where the knees should be. A\n"
    "gnuplot still running after 120 s is ended, and the plot fails (exit status 74).\n"
    "\n"
    "Examples:\n"
    "  memband latency                           4 KiB to 512 MiB (or 4 x LLC), one core\n"
    "  memband latency --chains 8 --plot latency.svg\n"
    "  memband latency --pattern random-in-page --from 1MiB --to 1GiB --format csv\n"
    "\n"
    "Exit status: 0 measured and every chase whole, 1 a chase was not one whole cycle, 2 usage\n"
    "error (nothing measured) or gnuplot missing, 3 unreliable figures with --strict, 4 stopped\n"
    "early (the report holds the sizes before), 74 the report or the plot could not be\n"
    "written.";

}  // namespace

// The command table keeps this function's address, and parse_memband calls it on every start to
// build the subcommand's description, so it must stay cheap and must not depend on parsed options.
std::string latency_footer() { return kLatencyFooter; }

// Options only leave their typed text in texts_, sizes_typed_, pattern_, chains_, seed_ and plot_
// here. finish_options turns those texts into options_ and chase_ after the parse, so run must not
// be called before it.
void LatencyCommand::add_options(CLI::App& app) {
  cli::RunOptionHelp help;
  // One worker chases and the sizes come from --from and --to, so neither a thread count nor a
  // single size has a help text here.
  help.threads = nullptr;
  help.size = nullptr;
  help.min_time = "Counted seconds per chain count and size, at least [0.1]";
  help.max_time =
      "Sampling for clean samples goes on up to SECONDS per chain count and size [4 x --min-time]";
  help.repetitions = "Counted samples per chain count and size, at least [10]";
  help.strict =
      "Exit with status 3 when the figures of a chain count at a size are unreliable (too few "
      "clean samples)";
  help.no_memory_check =
      "Run even when the chase's lines need more memory than this process can have";
  // A chase only loads and runs no bandwidth kernel, so the choices of kernels and stores are
  // switched off with the timing.
  help.kernels = help.stores = help.timing = false;
  cli::add_run_options(app, texts_, options_, help);
  // By this help, a 32 MiB last-level cache gives 512 MiB as the largest set, since 4 x 32 MiB is
  // only 128 MiB, while a 256 MiB cache gives 1 GiB.
  cli::add_size_range_options(app, sizes_typed_, "Smallest working set [4KiB]",
                              "Largest working set [4 x last-level cache, at least 512 MiB]");
  // The two names listed must stay the ones pattern_from_name knows, because finish_options
  // discards its result and would not notice a name it rejects.
  cli::add_choice_option(app, "--pattern", pattern_,
                         "random: one cycle across the whole working set; random-in-page: random "
                         "within each 4 KiB page, the pages in order [random]",
                         {"random", "random-in-page"}, "random|random-in-page");
  cli::add_value_option(
      app, "--chains", chains_,
      "Independent chains followed at once, 1 to " + std::to_string(latency::kMaxChains) + " [1]",
      "K");
  add_chase_options(app, seed_, plot_);
}

// Returns the first problem as a message, or an empty string when every text was converted. A
// refusal can leave options_ and chase_ partly filled, so the command is fit to run only after an
// empty result.
std::string LatencyCommand::finish_options() {
  if (std::string wrong = cli::convert_run_options(texts_, options_); !wrong.empty()) return wrong;
  if (std::string wrong = cli::convert_size_range(sizes_typed_, chase_.sizes); !wrong.empty()) {
    return wrong;
  }
  // Looking at the plot's file name now refuses a bad one before any time is spent measuring.
  if (std::string wrong = cli::plot_problem(plot_); !wrong.empty()) return wrong;
  (void)latency::pattern_from_name(pattern_, chase_.pattern);
  std::uint64_t chains = 0;
  // Zero is a whole number and passes parse_whole, so it needs its own test; kMaxChains itself is
  // allowed. The limit in the help, the test and the message is the same constant.
  if (!cli::parse_whole(chains_, chains) || chains == 0 || chains > latency::kMaxChains) {
    return "--chains '" + chains_ + "': give a whole number from 1 to " +
           std::to_string(latency::kMaxChains);
  }
  chase_.chains = static_cast<unsigned>(chains);
  return read_seed(seed_, chase_.seed);
}

// The two callables split the work: the lambda makes the plan from the options and the topology,
// and measure_latency carries it out. The lambda holds this object by pointer, so the command must
// live until measure_and_report returns, and that result becomes the exit status.
int LatencyCommand::run(measure::Invocation& invocation) {
  return measure::measure_and_report(
      invocation, options_, plot_,
      [this](const topology::Topology& topology, measure::LatencyPlan& plan, std::string& error) {
        return measure::make_latency_plan(options_, chase_, topology, plan, error);
      },
      measure::measure_latency);
}

}  // namespace memband::commands::internal
