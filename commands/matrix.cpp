// memband matrix: each NUMA node's cores on each node's memory, bandwidth and idle latency.
#include "commands/internal/commands.hpp"

namespace memband::commands::internal {

namespace {

// A third footer with the 120 s typed in; this ties the matrix text to the constant as well.
static_assert(plot::kGnuplotSeconds == 120.0, "the footers give gnuplot's bound");

const char* const kMatrixFooter =
    "A cell for every NUMA node with cores (a row) and every node with memory (a column): a\n"
    "whole run, as memband's, of one worker on each core of the CPU node over three arrays\n"
    "bound to the memory node before any page is touched (strictly where the system allows),\n"
    "then one chain chased, as memband latency's, by the first of those cores through\n"
    "--latency-size of lines bound there. Each cell follows a run's rules: figures from clean\n"
    "samples, every element validated, the chase checked to be one whole cycle, and after the\n"
    "first touch the pages of each array asked of the kernel (move_pages): fewer than 99 % of\n"
    "the sampled pages on the memory node is warned of, naming the nodes they are on. The\n"
    "cells run one after the other, all with the same sizes.\n"
    "\n"
    "The table gives a grid per kernel and one for the latency: the median GB/s of all the CPU\n"
    "node's cores, or ns per load of one of them, with the system's distances beside (the\n"
    "firmware's table, 10 a node's own). JSON (schema memband-matrix/1) holds the medians as\n"
    "matrices and every cell's samples and pages; CSV one row per cell and figure. On a\n"
    "machine of one node the matrix is 1 x 1: a plain run's figure and the latency at one size.\n"
    "--plot FILE.svg (or .png) writes FILE.dat and FILE.gp beside it and runs gnuplot (Debian\n"
    "package gnuplot-nox): a heat map per grid, each cell's figure written in it. A gnuplot\n"
    "still running after 120 s is ended, and the plot fails (exit status 74).\n"
    "\n"
    "Examples:\n"
    "  memband matrix                            read and latency, every pair of nodes\n"
    "  memband matrix --kernels copy,triad --plot matrix.svg\n"
    "  memband matrix --size 1GiB --latency-size 1GiB --format json --output matrix.json\n"
    "  memband compare before.json after.json    two matrix reports compared cell by cell\n"
    "  memband --cpu-node 0 --memory-node 1      one cell alone, every kernel\n"
    "\n"
    "Exit status: 0 measured, validated and every chase whole, 1 a wrong value or a chase not\n"
    "one whole cycle, 2 usage error (nothing measured) or gnuplot missing, 3 unreliable\n"
    "figures or pages short of their node with --strict, 4 stopped early (the report holds the\n"
    "cells before), 74 the report or the plot could not be written.";

}  // namespace

std::string matrix_footer() { return kMatrixFooter; }

// The default kernel is set as text before the options are parsed, so it takes the same path
// through convert_run_options as a typed --kernels, which overwrites it. It must agree with
// help.kernels_default below, which is only what the help shows.
MatrixCommand::MatrixCommand() { texts_.kernels = "read"; }

// Registers the options shared by all cells: one array size, one chase size and one pattern serve
// the whole grid, so that its cells can be compared with each other.
void MatrixCommand::add_options(CLI::App& app) {
  cli::RunOptionHelp help;
  // Each cell runs one worker on every core of its CPU node, so the number of threads follows from
  // the machine.
  help.threads = nullptr;
  // The limit is per array and there are three: on a smallest node of 48 GiB an array gets at most
  // 4 GiB, the three together 12 GiB, a quarter of the node. The default chase has the same
  // quarter as its limit.
  help.size =
      "Bytes per array in every cell [4 x last-level cache, at least 64 MiB, at most 1/12 of "
      "the smallest node's memory]";
  help.min_time = "Counted seconds per kernel and cell, and for each cell's chase [0.5]";
  help.max_time =
      "Sampling for clean samples goes on up to SECONDS per kernel and cell [4 x --min-time]";
  help.repetitions = "Counted samples per kernel and cell, at least [10]";
  help.strict =
      "Exit with status 3 when a cell's figures are unreliable or fewer than 99 % of its "
      "sampled pages are on its memory node";
  help.no_memory_check = "Run even when a cell needs more memory than this process can have";
  help.kernels_default = "read";
  // Every cell sets its own pair of nodes for workers and memory, so a placement given by the user
  // would contradict the grid. A single pair is measured with the plain run's --cpu-node and
  // --memory-node.
  help.placement = false;
  help.runs = nullptr;  // each cell is measured once
  cli::add_run_options(app, texts_, options_, help);
  cli::add_value_option(app, "--latency-size", latency_size_,
                        "Working set of every cell's chase [4 x last-level cache, at least "
                        "512 MiB, at most 1/4 of the smallest node's memory]",
                        "SIZE");
  // The choice list admits only these two names, and finish_options relies on that when it drops
  // the result of pattern_from_name.
  cli::add_choice_option(app, "--pattern", pattern_,
                         "random: one cycle across the whole working set; random-in-page: random "
                         "within each 4 KiB page, the pages in order [random]",
                         {"random", "random-in-page"}, "random|random-in-page");
  add_chase_options(app, seed_, plot_);
}

// The size of the arrays is converted with the shared options into options_, the size of the chase
// separately into chase_. The result is the first problem's message, or an empty string when the
// command can run.
std::string MatrixCommand::finish_options() {
  if (std::string wrong = cli::convert_run_options(texts_, options_); !wrong.empty()) return wrong;
  // Without --latency-size the upper end stays unset by this method, and the default is left to
  // the plan, which can see how much memory the smallest node has.
  if (!latency_size_.empty()) {
    std::uint64_t bytes = 0;
    const cli::SizeStatus status = cli::parse_size(latency_size_, bytes);
    if (status != cli::SizeStatus::ok) {
      return cli::size_error("--latency-size", latency_size_, status);
    }
    // One working set serves every cell, so just the upper end of the range is filled. The label
    // carries the option's name and typed value along with the number.
    chase_.sizes.to = bytes;
    chase_.sizes.to_label = "--latency-size '" + latency_size_ + "'";
  }
  (void)latency::pattern_from_name(pattern_, chase_.pattern);
  if (std::string wrong = cli::plot_problem(plot_); !wrong.empty()) return wrong;
  return read_seed(seed_, chase_.seed);
}

// The whole grid is one plan and one report, not one run per cell, so a single exit status covers
// all cells. The plan can be made only inside measure_and_report, because the rows and columns are
// the nodes found in the topology.
int MatrixCommand::run(measure::Invocation& invocation) {
  return measure::measure_and_report(
      invocation, options_, plot_,
      [this](const topology::Topology& topology, measure::MatrixPlan& plan, std::string& error) {
        return measure::make_matrix_plan(options_, chase_, topology, plan, error);
      },
      measure::measure_matrix);
}

}  // namespace memband::commands::internal
