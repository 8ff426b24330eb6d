#include <sys/resource.h>
#include <unistd.h>

#include <mpi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "mpi/mpi.hpp"
#include "platform/exit_status.hpp"
#include "platform/platform.hpp"
#include "topology/topology.hpp"

namespace memband::mpi {

namespace {

const char* const kDescription =
    "memband_mpi runs memband's measurement on every rank of an MPI job, each rank on its\n"
    "own arrays with its own pinned workers (one per physical core of the rank's binding by\n"
    "default, so the launcher's --map-by and --bind-to decide the placement); ranks on one\n"
    "machine that would pin workers to one processing unit are refused. All ranks start\n"
    "every sample together; a sample lasts from the first rank's start to the last one's\n"
    "end, and the aggregate rate is all ranks' bytes over that time. Only rank 0 writes.\n";

const char* const kFooter =
    "Kernels, sizes and bytes counted as in memband --help; --threads and --size are per rank.\n"
    "\n"
    "Examples:\n"
    "  mpirun -np 4 --bind-to core memband_mpi         4 ranks, one core each\n"
    "  mpirun -np 5 --map-by slot:PE=3 --bind-to core memband_mpi   5 ranks, 3 cores each\n"
    "  mpirun --hostfile hosts -np 8 --map-by node memband_mpi --format json --output run.json\n"
    "  srun -N 4 --ntasks-per-node=1 --cpus-per-task=CORES memband_mpi\n"
    "                                                 one rank a node under Slurm, on its cores\n"
    "  mpirun -np 2 --map-by numa --bind-to numa memband_mpi --memory-node interleave\n"
    "                                                 a rank a NUMA node, its pages interleaved\n"
    "\n"
    "--memory-node and --cpu-node work as in memband, on every rank within its binding; the\n"
    "report names each rank's NUMA nodes and the share of its sampled pages on their intended\n"
    "nodes, and a warning names each rank whose pages fall short of 99 %.\n"
    "\n"
    "Exit status: 0 measured and validated on every rank, 1 validation failed on a rank\n"
    "(named on stderr), 2 usage error, ranks given different options (--help and --version\n"
    "too), a rank that could not allocate its arrays or start its workers, or one that\n"
    "stopped answering (nothing measured or written), 3 a figure of the aggregate is\n"
    "unreliable or a rank's sampled pages are short of 99 % on their nodes, and --strict\n"
    "was given, 74 the report could not be written. Under mpirun, prefer --output FILE:\n"
    "mpirun hides a failed write to standard output.";

// Test hooks, read from the environment: MEMBAND_MPI_TEST_KILL_RANK=R makes rank R kill
// itself with SIGKILL in mid-run, MEMBAND_MPI_TEST_STOP_RANK=R stop itself with SIGSTOP
// (there, or at the meeting MEMBAND_MPI_TEST_STOP_AT names: see Session);
// MEMBAND_MPI_TEST_ADDRESS_LIMIT_RANK=R limits rank R's address space to 16 MiB above what
// it uses, so that its arrays cannot be allocated; MEMBAND_MPI_TEST_MISMATCH_RANK=R makes
// rank R report element 7 of c as wrong; MEMBAND_MPI_TEST_DISTURB_RANK=R makes rank R count
// every sample of its own as disturbed.
void limit_address_space() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  const auto page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  const rlim_t bytes = static_cast<rlim_t>(pages * page + (16ull << 20));
  const rlimit limit{bytes, bytes};
  (void)setrlimit(RLIMIT_AS, &limit);
}

// A setting as one line, and back.
std::string setting_line(const cli::OptionSetting& setting) {
  return setting.name + (setting.value ? "=" + *setting.value : "");
}

cli::OptionSetting setting_of(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return {line, std::nullopt};
  return {line.substr(0, equals), line.substr(equals + 1)};
}

// Collective: "" when this rank was given the options rank 0 was given, else which of them
// differs.
std::string options_differ(const Session& session, const measure::Options& options) {
  const std::vector<cli::OptionSetting> mine = cli::agreed_options(options);
  std::string text;
  for (const cli::OptionSetting& setting : mine) text += setting_line(setting) + '\n';
  const std::string root_text = from_root(session, text, "while the ranks compared their options");
  std::size_t start = 0;
  for (const cli::OptionSetting& setting : mine) {
    const std::size_t end = std::min(root_text.find('\n', start), root_text.size());
    const cli::OptionSetting theirs = setting_of(root_text.substr(start, end - start));
    if (theirs != setting) {
      return "has " + cli::setting_text(setting) + " where rank 0 has " +
             (theirs.name.empty() ? std::string("nothing") : cli::setting_text(theirs)) +
             "; give every rank the same options";
    }
    start = std::min(end + 1, root_text.size());
  }
  return "";
}

// Collective: kExitOk when the ranks go on to measure; else the status every rank ends with,
// having printed the help or version (every rank was given --help or --version) or one line
// (a usage error, or --help or --version given to some ranks only).
int agree_on_parse(const Session& session, const cli::ParseStatus parsed, const std::string& text,
                   const std::string& prefix) {
  const auto asked = [](char status) { return status == 'h' || status == 'v'; };
  const char mine = parsed == cli::ParseStatus::help      ? 'h'
                    : parsed == cli::ParseStatus::version ? 'v'
                    : parsed == cli::ParseStatus::ok      ? 'o'
                                                          : 'e';
  const std::string all = meet(
      session, std::string(1, mine),
      [](const std::vector<std::string>& statuses) {
        std::string line;
        for (const std::string& status : statuses) line += status.empty() ? 'e' : status[0];
        return std::vector<std::string>(statuses.size(), line);
      },
      Deadline::kMeetingS, "while the ranks read their options");
  if (static_cast<int>(all.size()) == session.ranks() &&
      std::all_of(all.begin(), all.end(), asked)) {
    int status = kExitOk;
    if (session.root()) {
      std::fputs(text.c_str(), stdout);
      status = std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
    }
    return std::atoi(
        from_root(session, std::to_string(status), "while rank 0 printed its help").c_str());
  }
  std::string failure;
  if (asked(mine)) {
    const std::size_t other = all.find_first_not_of("hv");
    failure = std::string("given ") + (mine == 'h' ? "--help" : "--version") + " where rank " +
              std::to_string(other) + " was not; give it to every rank or to none";
  } else if (parsed != cli::ParseStatus::ok) {
    failure = text.substr(text.rfind(prefix, 0) == 0 ? prefix.size() : 0);
  }
  return all_succeeded(session, failure, "while the ranks checked their options") ? kExitOk
                                                                                  : kExitUsage;
}

// Collective: this rank's plan, the stores and the memory check weighing every rank on its
// machine; "" or why this rank cannot run.
std::string plan_rank(const Session& session, const measure::Options& options,
                      topology::Topology& topology, measure::Plan& plan) {
  std::string failure;
  if (topology::query_topology(topology, failure) == topology::QueryStatus::ok) {
    (void)measure::make_run_plan(options, topology, plan, failure);
  }
  // The ranks on one machine share its caches and memory.
  const std::uint64_t node_array_bytes = session.node_sum(failure.empty() ? plan.size_bytes : 0);
  if (failure.empty()) {
    (void)measure::make_job_plan(options, topology, node_array_bytes, session.host(), plan,
                                 failure);
  }
  return failure;
}

}  // namespace

int memband_mpi_main(int argc, char** argv) {
  Session session(argc, argv);
  platform::handle_ending_signals();
  const cli::ProgramText program{"memband_mpi", kDescription, kFooter};
  cli::RunOptions command;
  const cli::Subcommand* none = nullptr;
  std::string text;
  const cli::ParseStatus parsed =
      cli::parse_command_line(program, command, {}, argc, argv, none, text);
  const measure::Options& options = command.options();
  const std::string prefix = std::string(program.name) + ": ";
  if (const int status = agree_on_parse(session, parsed, text, prefix);
      status != kExitOk || parsed != cli::ParseStatus::ok) {
    return status;
  }
  if (!all_succeeded(session, options_differ(session, options),
                     "while the ranks agreed on their options")) {
    return kExitUsage;
  }
  engine::SteadyClock clock;
  measure::Invocation invocation{cli::version(), &clock, measure::Messages(stderr, prefix, prefix),
                                 std::vector<std::string>(argv, argv + argc)};
  topology::Topology topology;
  measure::Plan plan;
  const std::string planned = plan_rank(session, options, topology, plan);
  if (session.root()) {
    for (const std::string& warning : topology.warnings) {
      invocation.messages.warn("warning: " + warning);
    }
  }
  if (!all_succeeded(session, planned, "while the ranks planned their runs") ||
      !processors_apart(session, plan.config.worker_pus)) {
    return kExitUsage;
  }
  // Rank 0 checks the output before measuring, so that a bad path costs no run.
  measure::Outputs outputs(options.output, "");
  std::string failure;
  if (session.root()) (void)outputs.report.check("--output", options.output, failure);
  if (!all_succeeded(session, failure, "while rank 0 checked the output")) return kExitUsage;

  if (test_hook_names("MEMBAND_MPI_TEST_ADDRESS_LIMIT_RANK", session.rank())) {
    limit_address_space();
  }
  engine::Progress quiet;
  std::optional<measure::TerminalProgress> terminal;
  if (session.root()) terminal.emplace(stderr);
  StepHook hook(session, terminal ? static_cast<engine::Progress&>(*terminal) : quiet);
  if (test_hook_names("MEMBAND_MPI_TEST_KILL_RANK", session.rank())) hook.kill_in_mid_run();
  if (session.stops_at("mid-run")) hook.stop_in_mid_run();
  if (test_hook_names("MEMBAND_MPI_TEST_DISTURB_RANK", session.rank())) hook.disturb_every_sample();
  report::Run run;
  const measure::Lockstep lockstep{hook, hook};
  const engine::RunStatus status =
      measure::measure_job(invocation, plan, topology, lockstep, run, text);
  terminal.reset();  // clears the progress line; the hook shows no progress after run()
  // Every rank has left run() at the same point: the ones that failed say why.
  if (!all_succeeded(
          session,
          status == engine::RunStatus::ok || status == engine::RunStatus::peer_failed ? "" : text,
          "after the run") ||
      status != engine::RunStatus::ok) {
    return kExitUsage;
  }

  if (test_hook_names("MEMBAND_MPI_TEST_MISMATCH_RANK", session.rank())) {
    run.result.mismatch = engine::Mismatch{"copy", "c", 7, 2.0, -2.0};
  }
  return write_report(session, invocation, options, run, hook, outputs);
}

}  // namespace memband::mpi
