// memband loaded: one worker's latency while the others load the memory, at each delay.
#include "commands/internal/commands.hpp"

namespace memband::commands::internal {

namespace {

// The loaded footer has its own copy of the 120 s wording, so it needs its own guard in this file.
static_assert(plot::kGnuplotSeconds == 120.0, "the footers give gnuplot's bound");
// The help of --delays and its error message print kMaxDelay itself, but the footer has the number
// typed in. Changing the constant also means working out the time beside it again: 262144
// iterations at about one cycle each take 262144 / 3e9 s, some 87 us, at 3 GHz.
static_assert(latency::kMaxDelay == 262144, "the loaded footer gives the largest delay");

const char* const kLoadedFooter =
    "Worker 0 chases one random cycle through --size of lines (as memband latency does, huge\n"
    "pages asked for) while the other workers run the load kernel over their shares of three\n"
    "arrays of --load-size each, spinning --delays iterations (about one processor cycle\n"
    "each) after every 1024 elements of each array. Each delay is one point, held for at\n"
    "least --min-time in time windows in which every worker works until the window closes:\n"
    "the chase counts its loads, the load workers their bytes (words x 8 x elements, as memband\n"
    "counts them). The largest default delay leaves the memory nearly idle, 0 loads it fully.\n"
    "A delay is at most 262144 (about 90 us at 3 GHz): a window waits for every load worker's\n"
    "last block, which must stay a small part of it.\n"
    "\n"
    "The table, JSON (schema memband-loaded/1) and CSV give per delay the load's GB/s (median)\n"
    "and the chase's ns per load (median, best, worst of the clean windows): its own time in a\n"
    "window, without the wait for the load workers' last blocks, over its loads.\n"
    "--plot FILE.svg (or .png) draws ns per load against the load's GB/s with gnuplot, the\n"
    "points in order of load, a dashed line at the nearly idle latency (the least load's, or\n"
    "the least load's with reliable figures), circles around unreliable figures, squares\n"
    "where the chase was not one whole cycle; a gnuplot still running after 120 s is ended,\n"
    "and the plot fails (exit status 74).\n"

    "\n"
    "Examples:\n"
    "  memband loaded                            every core, read, the default delays\n"
    "  memband loaded --load-kernel triad --plot loaded.svg\n"
    "  memband loaded --threads 8 --delays 4096,512,64,0 --format csv\n"
    "\n"
    "Exit status: 0 measured and the chase whole, 1 the chase was not one whole cycle, 2 usage\n"
    "error (nothing measured; fewer than two workers) or gnuplot missing, 3 unreliable figures\n"
    "with --strict, 4 stopped early, 74 the report or the plot could not be written.";

}  // namespace

std::string loaded_footer() { return with_sizes_rule(kLoadedFooter); }

// Two sizes are taken here: --size for the lines the first worker chases and --load-size for each
// array of the others. Both stay text until finish_options, where an empty text means the option
// was not given.
void LoadedCommand::add_options(CLI::App& app) {
  cli::RunOptionHelp help;
  help.threads =
      "Workers: the first chases, the others load the memory [one per physical core this "
      "process may run on]";
  // The shared help for --size speaks of arrays, but here the name belongs to the chase's working
  // set. It is therefore added separately below and stored in size_ instead of texts_.
  help.size = nullptr;
  help.min_time = "Counted seconds per delay, at least [0.5]";
  help.max_time = "Sampling for clean samples goes on up to SECONDS per delay [4 x --min-time]";
  help.repetitions = "Counted samples per delay, at least [10]";
  help.strict =
      "Exit with status 3 when the figures of a delay are unreliable (too few clean samples)";
  help.no_memory_check =
      "Run even when the chase's lines and the arrays need more memory than this process can "
      "have";
  // Unlike the latency command, this one leaves help.stores alone, since a load kernel such as
  // copy or triad writes memory and the kind of store matters to it. The kernel is chosen with
  // --load-kernel, one at a time.
  help.kernels = help.timing = false;
  cli::add_run_options(app, texts_, options_, help);
  cli::add_value_option(app, "--size", size_,
                        "Working set of the chase [4 x last-level cache, at least 512 MiB]",
                        "SIZE");
  cli::add_value_option(app, "--load-size", load_size_,
                        "Bytes per array of the load, over all load workers [found by "
                        "measurement as memband's, from 4 x last-level cache and at least 1 GiB]",
                        "SIZE");
  // The accepted names come from the kernel list itself, which is why finish_options can ignore
  // the result of kernel_from_name.
  cli::add_choice_option(app, "--load-kernel", kernel_, "Kernel of the load workers [read]",
                         cli::all_kernel_names(), "read|copy|triad|write|...");
  cli::add_value_option(app, "--delays", delays_,
                        "Spin iterations after each block of the load, largest first, separated "
                        "by commas, each at most " +
                            std::to_string(latency::kMaxDelay) + " [131072,65536,...,64,0]",
                        "LIST");
  add_chase_options(app, seed_, plot_);
}

// Fills options_, chase_ and load_ from the typed texts and returns the first problem found, or an
// empty string. Values that were not typed are left as they stand for make_loaded_plan to deal
// with.
std::string LoadedCommand::finish_options() {
  if (std::string wrong = cli::convert_run_options(texts_, options_); !wrong.empty()) return wrong;
  if (!size_.empty()) {
    std::uint64_t bytes = 0;
    const cli::SizeStatus status = cli::parse_size(size_, bytes);
    if (status != cli::SizeStatus::ok) return cli::size_error(size_, status);
    // Only the upper end of the size range is set, as the chase has a single working set. With
    // --size 1GiB, to becomes 1073741824 and the label keeps the option as it was typed, quotes
    // included.
    chase_.sizes.to = bytes;
    chase_.sizes.to_label = "--size '" + size_ + "'";
  }
  if (!load_size_.empty()) {
    std::uint64_t bytes = 0;
    const cli::SizeStatus status = cli::parse_size(load_size_, bytes);
    if (status != cli::SizeStatus::ok) return cli::size_error("--load-size", load_size_, status);
    load_.size = bytes;
    load_.size_label = "--load-size '" + load_size_ + "'";
  }
  (void)engine::kernel_from_name(kernel_, load_.kernel);
  if (!delays_.empty()) {
    // The typed list replaces whatever the delays held before. Without the clear, the order test
    // below would compare the first typed delay with an old one and the new values would be added
    // behind it.
    load_.delays.clear();
    for (const std::string& word : cli::split_list(delays_)) {
      std::uint64_t delay = 0;
      // The upper bound keeps the blocks of the load short: a time window closes only when every
      // load worker has finished its last block, spin included.
      if (!cli::parse_whole(word, delay) || delay > latency::kMaxDelay) {
        return "--delays '" + delays_ + "': '" + word +
               "' is not a whole number of spin iterations up to " +
               std::to_string(latency::kMaxDelay) +
               " (a longer block of the load would make the chase's windows longer)";
      }
      // Delays must fall strictly, so that the points run from the lightest load to the heaviest
      // and none is repeated. For 4096,512,64,0 each value is below the one before and all four
      // are kept; 64,64 stops at the second word because 64 >= 64. The empty test must come first,
      // since back() on an empty vector is undefined.
      if (!load_.delays.empty() && delay >= load_.delays.back()) {
        return "--delays '" + delays_ +
               "': give them largest first, each smaller than the one "
               "before";
      }
      load_.delays.push_back(delay);
    }
  }
  if (std::string wrong = cli::plot_problem(plot_); !wrong.empty()) return wrong;
  return read_seed(seed_, chase_.seed);
}

// The same frame as the other commands use, with a plan that takes both chase_ and load_.
int LoadedCommand::run(measure::Invocation& invocation) {
  return measure::measure_and_report(
      invocation, options_, plot_,
      [this](const topology::Topology& topology, measure::LoadedPlan& plan, std::string& error) {
        // The default number of workers depends on the cores this process may use, which the
        // topology tells, so the need for at least two workers is not tested in finish_options.
        return measure::make_loaded_plan(options_, chase_, load_, topology, plan, error);
      },
      measure::measure_loaded);
}

}  // namespace memband::commands::internal
