// The command table: one row per command, the plain run first.
#include "commands/commands.hpp"
#include "commands/internal/commands.hpp"

namespace memband::commands {

namespace {

using internal::RunCommand;
using internal::SeriesCommand;

// One row per command; a new subcommand is its file and a row here.
const CommandSpec kTable[] = {
    {"", "", cli::run_description(), cli::run_footer,
     [] { return std::unique_ptr<Command>(new RunCommand); }},
    {"sweep", "Bandwidth against array size, from L1d to main memory",
     "memband sweep measures the kernels at array sizes from inside the first-level cache to\n"
     "main memory: one complete memband run per size, each on the same pinned workers.\n",
     internal::sweep_footer,
     [] { return std::unique_ptr<Command>(new SeriesCommand(report::SeriesKind::sweep)); }},
    {"scaling", "Bandwidth against threads, 1, 2, 3, ... up to --threads",
     "memband scaling measures the kernels on 1, 2, 3, ... pinned threads at one size in main\n"
     "memory: one complete memband run per thread count, each added thread on a new core\n"
     "(taking the NUMA nodes in turn where there are several).\n",
     internal::scaling_footer,
     [] { return std::unique_ptr<Command>(new SeriesCommand(report::SeriesKind::scaling)); }},
    {"compare", "Compare two sides of reports: medians, their ratio, its interval, a verdict",
     "memband compare reads the JSON reports of a baseline and a candidate (two machines, a\n"
     "setting before and after, a node against the others, today against last week) and\n"
     "says for every kernel whether the candidate is faster, slower or the same.\n",
     internal::compare_footer, internal::make_compare_command},
    {"ab", "Two configurations in alternating rounds (A B A B ...), then compared",
     "memband ab measures two configurations of memband (its options, or two builds) in\n"
     "alternating rounds in one invocation, keeps every round's report, and compares them as\n"
     "memband compare does, each round a run: whether the candidate is faster, slower or the\n"
     "same.\n",
     internal::ab_footer, internal::make_ab_command},
    {"latency", "Load-to-use latency against working-set size, from L1d to main memory",
     "memband latency measures how long a load waits for its data, one pinned thread chasing\n"
     "pointers through a random cycle over every cache line of a working set, at sizes from\n"
     "inside the first-level cache to main memory.\n",
     internal::latency_footer,
     [] { return std::unique_ptr<Command>(new internal::LatencyCommand); }},
    {"loaded", "Latency against bandwidth: one core chases while the others load the memory",
     "memband loaded measures the loaded-latency curve: one worker's ns per load in main memory\n"
     "while every other worker runs a bandwidth kernel, from a delay between its blocks that\n"
     "leaves the memory nearly idle down to none.\n",
     internal::loaded_footer, [] { return std::unique_ptr<Command>(new internal::LoadedCommand); }},
    {"matrix", "Each NUMA node's cores on each node's memory: bandwidth and idle latency",
     "memband matrix measures, for every NUMA node with cores and every node with memory, the\n"
     "bandwidth of all the first node's cores on arrays bound to the second's memory, and the\n"
     "idle latency of one of those cores chasing pointers there: local against remote memory,\n"
     "beside the distances the system gives.\n",
     internal::matrix_footer, [] { return std::unique_ptr<Command>(new internal::MatrixCommand); }},
};

}  // namespace

// The plain run's footer followed by a list of every subcommand's help call, taken from the table
// so that a new row appears without a change here. The list reads "memband sweep --help, memband
// scaling --help" and so on, in table order.
std::string program_footer() {
  std::string names;
  for (const CommandSpec& spec : kTable) {
    // The plain run is marked by an empty name, not a null one; the first character is read
    // directly, so each row needs a real string. It is skipped because its help is the text being
    // built.
    if (*spec.name == '\0') continue;
    // The separator goes in front of each name but the first, which is recognised by names still
    // being empty, so no comma is left at the end.
    names += std::string(names.empty() ? "" : ", ") + "memband " + spec.name + " --help";
  }
  // Row 0 has to be the plain run, here as in parse_memband, which takes the front row for the
  // plain command and the others as subcommands.
  return kTable[0].footer() + "\n\nEach command tells more of itself: " + names + ".";
}

// The span looks at a static array, so it and pointers to its rows, such as the spec that
// parse_memband stores in parsed, stay valid for the whole run. Its order is part of the contract:
// subcommand i is row i + 1.
std::span<const CommandSpec> command_table() { return kTable; }

// Gives the start of the messages on standard error, so that the user sees which command speaks:
// "memband: " for the plain run and "memband sweep: " for a sweep. The trailing space belongs to
// the prefix.
std::string message_prefix(const CommandSpec& spec) {
  // The explicit std::string is needed because two plain character pointers cannot be added.
  return *spec.name == '\0' ? "memband: " : std::string("memband ") + spec.name + ": ";
}

}  // namespace memband::commands
