// Whole-program tests of memband_mpi: small arrays under the MPI launcher, with more ranks
// than a small machine has cores. The program's path comes from MEMBAND_MPI_PROGRAM; the
// launcher and its options (space-separated) are built in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/allowed_cpus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/program_output.hpp"

namespace memband::testing {
namespace {

std::string program() {
  const char* path = std::getenv("MEMBAND_MPI_PROGRAM");
  return path != nullptr ? path : "memband_mpi";
}

// Runs a job; in a sanitizer build Open MPI's own allocations would count as leaks, and a
// failed allocation must return null as it does without the sanitizer.
ChildResult run_job(const std::vector<std::string>& argv, ChildOptions options = {}) {
  options.env["ASAN_OPTIONS"] = "detect_leaks=0:halt_on_error=1:allocator_may_return_null=1";
  return run_child(argv, options);
}

// The launcher of `ranks` ranks, ended after 100 s if the job hangs (exit 124).
std::vector<std::string> launch(int ranks, std::vector<std::string> args) {
  std::vector<std::string> argv = {"timeout", "-k", "10", "100", MEMBAND_MPIEXEC};
  std::istringstream flags(MEMBAND_MPIEXEC_FLAGS);
  for (std::string flag; flags >> flag;) argv.push_back(flag);
  argv.insert(argv.end(), {"-np", std::to_string(ranks), program()});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A quick run: one unpinned worker a rank, small arrays, a few samples a kernel.
std::vector<std::string> quick(int ranks, std::vector<std::string> extra, const char* size = "1MiB",
                               const char* repetitions = "5") {
  std::vector<std::string> args = {"--threads",  "1", "--bind",        "none",     "--size", size,
                                   "--min-time", "0", "--repetitions", repetitions};
  args.insert(args.end(), extra.begin(), extra.end());
  return launch(ranks, args);
}

// Two ranks, each with one unpinned worker on small arrays and its own `first` or `second`.
std::vector<std::string> two_ranks(const std::vector<std::string>& first,
                                   const std::vector<std::string>& second) {
  const std::vector<std::string> common = {"--threads", "1", "--bind", "none", "--size", "1MiB"};
  std::vector<std::string> argv = launch(1, common);
  argv.insert(argv.end(), first.begin(), first.end());
  argv.insert(argv.end(), {":", "-np", "1", program()});
  argv.insert(argv.end(), common.begin(), common.end());
  argv.insert(argv.end(), second.begin(), second.end());
  return argv;
}

// A fresh directory for the reports of a test, removed with what is in it.
class ReportDir {
 public:
  ReportDir() {
    char dir[] = "/tmp/memband-mpi-test-XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ReportDir(const ReportDir&) = delete;
  ReportDir& operator=(const ReportDir&) = delete;
  ~ReportDir() {
    for (const std::string& name : made_) unlink(name.c_str());
    rmdir(path_.c_str());
  }
  // A file in the directory, not yet there.
  std::string file(const std::string& name) {
    made_.push_back(path_ + "/" + name);
    return made_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> made_;
};

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Lines of standard error that memband_mpi wrote (the launcher adds its own), but the
// warnings, which a busy machine may add to any run.
std::vector<std::string> program_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("memband_mpi", 0) == 0 && line.find(": warning: ") == std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(MembandMpiProgram, AggregatesEveryRankAndValidates) {
  for (int ranks : {2, 3}) {
    const ChildResult result = run_job(quick(ranks, {"--format", "json"}));
    ASSERT_EQ(result.exit_code, 0) << ranks << " ranks: " << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json.at("schema"), "memband_mpi/2");
    EXPECT_EQ(json.at("ranks"), ranks);
    EXPECT_EQ(json.at("threads"), ranks) << "one worker a rank";
    EXPECT_EQ(json.at("validated"), true);
    const auto& per_rank = json.at("per_rank");
    ASSERT_EQ(per_rank.size(), static_cast<std::size_t>(ranks));
    std::uint64_t elements = 0;
    for (int r = 0; r < ranks; ++r) {
      EXPECT_EQ(per_rank[r].at("rank"), r);
      EXPECT_EQ(per_rank[r].at("schema"), "memband/2");
      EXPECT_EQ(per_rank[r].at("validated"), true) << "rank " << r;
      EXPECT_FALSE(per_rank[r].at("host").get<std::string>().empty());
      elements += per_rank[r].at("elements").get<std::uint64_t>();
    }
    EXPECT_EQ(json.at("elements"), elements) << "the aggregate covers all ranks' arrays";
    const auto& kernels = json.at("kernels");
    ASSERT_EQ(kernels.size(), 6u);
    // Each aggregate sample lasts as long as the slowest rank's and moves every rank's
    // bytes, so its rate is at least any one rank's rate over the same time. (A rank's rate
    // on its own clock can beat the aggregate when another rank was slowed down.)
    for (std::size_t k = 0; k < kernels.size(); ++k) {
      const auto& aggregate = kernels[k];
      const auto& times = aggregate.at("samples_s");
      std::uint64_t bytes = 0;
      double best_rank = 0.0;
      for (const auto& rank : per_rank) {
        const auto& own = rank.at("kernels").at(k);
        ASSERT_EQ(own.at("samples_s").size(), times.size()) << "every rank times every sample";
        bytes += own.at("bytes_per_pass").get<std::uint64_t>();
        const auto& disturbed = aggregate.at("disturbed");
        for (std::size_t i = 0; i < times.size(); ++i) {
          EXPECT_LE(own.at("samples_s")[i].get<double>(), times[i].get<double>())
              << "rank " << rank.at("rank") << ", sample " << i << ": longer than the slowest";
          if (own.at("disturbed")[i].get<bool>()) {
            EXPECT_TRUE(disturbed[i].get<bool>())
                << "rank " << rank.at("rank") << ", sample " << i
                << ": a rank's disturbed sample disturbs the job's";
          }
        }
        // The aggregate's figures come from its clean samples (all, when none is clean).
        const bool any_clean = aggregate.at("clean_samples").get<std::size_t>() > 0;
        const double passes = aggregate.at("passes_per_sample").get<double>();
        double shortest = 0.0;
        for (std::size_t i = 0; i < times.size(); ++i) {
          if (any_clean && disturbed[i].get<bool>()) continue;
          const double t = times[i].get<double>();
          shortest = shortest == 0.0 ? t : std::min(shortest, t);
        }
        best_rank =
            std::max(best_rank, own.at("bytes_per_pass").get<double>() * passes / shortest / 1e9);
      }
      EXPECT_EQ(aggregate.at("bytes_per_pass"), bytes) << "all ranks' bytes";
      EXPECT_GE(aggregate.at("best_gbps").get<double>(), best_rank)
          << ranks << " ranks, " << aggregate.at("kernel");
    }
  }
}

// --runs 2: the ranks run both trials in step, and every rank's own figures keep them apart.
TEST(MembandMpiProgram, AJobOfTwoTrialsGivesTheAggregateAndEveryRankBoth) {
  const ChildResult result =
      run_job(quick(2, {"--format", "json", "--runs", "2", "--kernels", "copy,triad"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json.at("runs"), 2);
  ASSERT_EQ(json.at("trials").size(), 2u);
  EXPECT_EQ(json.at("trials").at(1).at("order"), nlohmann::json({"triad", "copy"}));
  const auto& aggregate = json.at("kernels");
  for (std::size_t k = 0; k < aggregate.size(); ++k) {
    const auto& times = aggregate.at(k).at("samples_s");
    const std::size_t first = aggregate.at(k).at("trial_samples").at(0);
    // The samples of the second trial where some rank's own time was shorter than the
    // slowest's: a rank's own seconds, not the aggregate's again.
    std::size_t own_in_second = 0;
    for (const auto& rank : json.at("per_rank")) {
      EXPECT_EQ(rank.at("runs"), 2) << "rank " << rank.at("rank");
      const auto& own = rank.at("kernels").at(k);
      EXPECT_EQ(own.at("kernel"), aggregate.at(k).at("kernel"));
      EXPECT_EQ(own.at("trial_samples"), aggregate.at(k).at("trial_samples"))
          << "rank " << rank.at("rank") << ": every rank times every sample of each trial";
      for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_LE(own.at("samples_s")[i].get<double>(), times[i].get<double>())
            << "rank " << rank.at("rank") << ", " << own.at("kernel") << " sample " << i
            << ": its own, in the aggregate's order";
        own_in_second += i >= first && own.at("samples_s")[i] < times[i];
      }
    }
    EXPECT_GT(own_in_second, 0u) << aggregate.at(k).at("kernel");
  }
}

TEST(MembandMpiProgram, OnlyRankZeroWritesTableAndCsv) {
  const ChildResult table = run_job(quick(3, {"--kernels", "copy,triad"}));
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(count(table.out, "memory bandwidth"), 1u) << table.out;
  EXPECT_EQ(count(table.out, "Validation:     passed"), 1u) << table.out;
  EXPECT_EQ(count(table.out, "  rank "), 3u) << table.out;
  EXPECT_EQ(program_lines(table.err), std::vector<std::string>{}) << table.err;

  const ChildResult csv = run_job(quick(2, {"--format", "csv"}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("kernel,threads,", 0), 0u) << csv.out;
  EXPECT_EQ(count(csv.out, "\n"), 1u + 6u * 3u) << "header, aggregate and two ranks\n" << csv.out;
  EXPECT_EQ(count(csv.out, ",all,all\n"), 6u) << "the aggregate's rank and host\n" << csv.out;
}

TEST(MembandMpiProgram, UsageErrorsGiveOneLineFromOneRank) {
  const std::vector<std::vector<std::string>> cases = {
      {"--threads", "0"},
      {"--bogus"},
      {"--output", "/nonexistent-dir/report.txt"},
  };
  for (const auto& args : cases) {
    const ChildResult result = run_job(quick(3, args));
    EXPECT_EQ(result.exit_code, 2) << args[0] << ": " << result.err;
    EXPECT_EQ(program_lines(result.err).size(), 1u) << args[0] << ": " << result.err;
    EXPECT_EQ(result.out, "") << args[0];
  }
  const ChildResult help = run_job(launch(2, {"--help"}));
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(count(help.out, "Examples:"), 1u) << help.out;
  EXPECT_NE(help.out.find("mpirun"), std::string::npos) << help.out;
}

TEST(MembandMpiProgram, ARankThatCannotAllocateEndsTheJobWithOneLine) {
  // The report file of an earlier run is kept when this one fails.
  char path[] = "/tmp/memband-mpi-report-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string earlier = "an earlier report\n";
  ASSERT_EQ(write(fd, earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
  close(fd);
  ChildOptions options;
  options.env["MEMBAND_MPI_TEST_ADDRESS_LIMIT_RANK"] = "1";
  const ChildResult result = run_job(quick(3, {"--output", path}, "64MiB"), options);
  std::ifstream kept(path);
  const std::string left((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  unlink(path);
  EXPECT_EQ(left, earlier) << "the failed run left the report file as it was";
  EXPECT_EQ(result.exit_code, 2) << result.err;
  const std::vector<std::string> lines = program_lines(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0].rfind("memband_mpi: rank 1 (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("cannot allocate"), std::string::npos) << lines[0];
  EXPECT_EQ(result.out, "");
}

TEST(MembandMpiProgram, ARanksValidationFailureEndsEveryRankWithOneAndNamesIt) {
  ChildOptions options;
  options.env["MEMBAND_MPI_TEST_MISMATCH_RANK"] = "2";
  const ChildResult result = run_job(quick(3, {"--format", "json"}), options);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const std::vector<std::string> lines = program_lines(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0].rfind("memband_mpi: validation failed on rank 2 (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("copy left c[7] = -2, expected 2"), std::string::npos) << lines[0];
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json.at("validated"), false) << "the aggregate says that validation failed";
}

TEST(MembandMpiProgram, ARankKilledInMidRunEndsTheJob) {
  ChildOptions options;
  options.env["MEMBAND_MPI_TEST_KILL_RANK"] = "1";
  const ChildResult result = run_job(quick(3, {}, "1MiB", "1000"), options);
  EXPECT_NE(result.exit_code, 124) << "the job hung until the timeout";
  // The launcher says so, or passes the signal on as 128 + SIGKILL.
  EXPECT_TRUE(result.exit_code == 128 + 9 || result.err.find("signal 9") != std::string::npos)
      << result.exit_code << ": " << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(MembandMpiProgram, RanksGivenDifferentOptionsEndWithOneLineNamingRankAndOption) {
  ReportDir dir;
  const std::string a = dir.file("a.json");
  const std::string b = dir.file("b.json");
  const struct {
    std::vector<std::string> first, second;
    std::string option, root_has;
  } cases[] = {
      {{"--kernels", "copy"},
       {"--kernels", "copy,triad"},
       "--kernels copy,triad",
       "--kernels copy"},
      {{"--repetitions", "3"}, {"--repetitions", "4"}, "--repetitions 4", "--repetitions 3"},
      {{"--stores", "nt"}, {"--stores", "cached"}, "--stores cached", "--stores nt"},
      // What rank 0 has is said in words that are true when it was given nothing.
      {{"--min-time", "0"},
       {"--min-time", "0", "--max-time", "0.08"},
       "--max-time 0.08",
       "no --max-time"},
      {{"--min-time", "0", "--max-time", "0.08"},
       {"--min-time", "0"},
       "no --max-time",
       "--max-time 0.08"},
      {{}, {"--min-time", "0.25"}, "--min-time 0.25", "--min-time 0.5"},
      // Where and how the report is written, too.
      {{}, {"--strict"}, "--strict", "no --strict"},
      {{"--format", "json"}, {"--format", "csv"}, "--format csv", "--format json"},
      {{}, {"--format", "json"}, "--format json", "--format table"},
      {{"--output", a}, {"--output", b}, "--output " + b, "--output " + a},
      {{"--output", a}, {}, "no --output", "--output " + a},
      {{"--no-memory-check"}, {}, "no --no-memory-check", "--no-memory-check"},
      // Where the memory goes and whose cores the workers take.
      {{"--memory-node", "0"}, {}, "--memory-node local", "--memory-node 0"},
      {{}, {"--cpu-node", "0"}, "--cpu-node 0", "no --cpu-node"},
      {{"--runs", "2"}, {}, "--runs 1", "--runs 2"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_job(two_ranks(c.first, c.second));
    EXPECT_EQ(result.exit_code, 2) << c.option << ": " << result.err;
    const std::vector<std::string> lines = program_lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << c.option << ": " << result.err;
    EXPECT_EQ(lines[0].rfind("memband_mpi: rank 1 (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("has " + c.option + " where rank 0 has " + c.root_has + ";"),
              std::string::npos)
        << c.option << ": " << lines[0];
    EXPECT_EQ(result.out, "") << c.option;
    EXPECT_FALSE(exists(a) || exists(b)) << c.option << ": a report was written";
  }
}

TEST(MembandMpiProgram, EachRanksPlacementIsCheckedAndReported) {
  const ChildResult json_run = run_job(quick(2, {"--memory-node", "0", "--format", "json"}));
  ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
  const auto json = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(json.at("memory_node"), "0");
  for (const auto& rank : json.at("per_rank")) {
    EXPECT_EQ(rank.at("memory_node"), "0");
    EXPECT_EQ(rank.at("worker_nodes"), nlohmann::json::array()) << "workers not pinned";
    const auto& check = rank.at("placement_check");
    if (!check.at("checked").get<bool>()) continue;
    for (const auto& array : check.at("arrays")) {
      EXPECT_EQ(array.at("on_intended"), array.at("sampled")) << rank.at("rank");
      EXPECT_EQ(array.at("intended_nodes"), nlohmann::json::array({0})) << rank.at("rank");
    }
  }
  // The aggregate's pages are every rank's together.
  const auto& all = json.at("placement_check");
  if (all.at("checked").get<bool>()) {
    const auto& one = json.at("per_rank").at(0).at("placement_check").at("arrays").at(0);
    EXPECT_EQ(all.at("arrays").at(0).at("sampled").get<int>(), 2 * one.at("sampled").get<int>());
  }
  const ChildResult table = run_job(quick(2, {"--memory-node", "0"}));
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("Placement:      memory on NUMA node 0, bound"), std::string::npos)
      << table.out;
  EXPECT_EQ(count(table.out, ", not pinned; "), 2u) << "each rank's pages said: " << table.out;
}

TEST(MembandMpiProgram, HelpOrVersionOnSomeRanksEndsTheJobWithOneLineNamingTheRank) {
  const struct {
    std::vector<std::string> first, second;
    const char* says;
  } cases[] = {
      {{}, {"--version"}, "memband_mpi: rank 1 ("},
      {{"--version"}, {}, "memband_mpi: rank 0 ("},
      {{}, {"--help"}, "memband_mpi: rank 1 ("},
      {{"--help"}, {}, "memband_mpi: rank 0 ("},
  };
  for (const auto& c : cases) {
    const std::string flag = c.first.empty() ? c.second[0] : c.first[0];
    const ChildResult result = run_job(two_ranks(c.first, c.second));
    EXPECT_NE(result.exit_code, 124) << flag << ": the job hung until the timeout";
    EXPECT_EQ(result.exit_code, 2) << flag << ": " << result.err;
    const std::vector<std::string> lines = program_lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << flag << ": " << result.err;
    EXPECT_EQ(lines[0].rfind(c.says, 0), 0u) << flag << ": " << lines[0];
    EXPECT_NE(lines[0].find("given " + flag + " where rank "), std::string::npos) << lines[0];
    EXPECT_EQ(result.out, "") << flag;
  }
  // Given to every rank, the help or version is printed once.
  const ChildResult version = run_job(two_ranks({"--version"}, {"--version"}));
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(count(version.out, "memband_mpi "), 1u) << version.out;
  EXPECT_EQ(program_lines(version.err), std::vector<std::string>{}) << version.err;
  const ChildResult mixed = run_job(two_ranks({"--help"}, {"--version"}));
  EXPECT_EQ(mixed.exit_code, 0) << mixed.err;
  EXPECT_EQ(count(mixed.out, "Examples:"), 1u) << "rank 0's help:\n" << mixed.out;
}

TEST(MembandMpiProgram, ARankThatStopsAnsweringEndsTheJobNamingItAndWritesNothing) {
  char dir[] = "/tmp/memband-mpi-stop-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string report = std::string(dir) + "/report.json";
  ChildOptions options;
  options.env["MEMBAND_MPI_TEST_STOP_RANK"] = "1";
  const ChildResult result =
      run_job(quick(3, {"--format", "json", "--output", report}, "1MiB", "1000"), options);
  EXPECT_NE(result.exit_code, 124) << "the job hung until the timeout";
  EXPECT_NE(result.exit_code, 0) << result.err;
  const std::vector<std::string> lines = program_lines(result.err);
  ASSERT_GE(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0].rfind("memband_mpi: rank 1 (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("stopped answering"), std::string::npos) << lines[0];
  EXPECT_FALSE(std::ifstream(report).good()) << "no report is written";
  rmdir(dir);
}

TEST(MembandMpiProgram, ARankStoppedAtAnyMeetingEndsTheJobNamingItAndWritesNothing) {
  // Two ranks: only the stopped one can be the one that does not answer, whatever the
  // machine's load, so a short bound on the meetings is safe.
  const struct {
    const char* rank;
    const char* step;
  } cases[] = {
      {"1", "at start-up"},
      {"1", "while the ranks read their options"},
      {"1", "while the ranks checked their options"},
      {"1", "while the ranks compared their options"},
      {"1", "while the ranks agreed on their options"},
      {"1", "while the ranks weighed their arrays"},
      {"1", "while the ranks planned their runs"},
      {"1", "while rank 0 checked the output"},
      {"1", "after the run"},
      {"1", "while rank 0 wrote the report"},
      {"0", "at start-up"},
      {"0", "while the ranks compared their options"},
      {"0", "while the ranks weighed their arrays"},
      {"0", "while rank 0 wrote the report"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string("rank ") + c.rank + " " + c.step;
    ReportDir dir;
    const std::string report = dir.file("report.json");
    ChildOptions options;
    options.env["MEMBAND_MPI_TEST_STOP_RANK"] = c.rank;
    options.env["MEMBAND_MPI_TEST_STOP_AT"] = c.step;
    options.env["MEMBAND_MPI_TEST_MEETING_S"] = "1";
    const ChildResult result =
        run_job(quick(2, {"--format", "json", "--output", report, "--kernels", "copy"}), options);
    EXPECT_NE(result.exit_code, 124) << what << ": the job hung until the timeout";
    EXPECT_NE(result.exit_code, 0) << what << ": " << result.err;
    const std::vector<std::string> lines = program_lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << what << ": " << result.err;
    EXPECT_EQ(lines[0].rfind(std::string("memband_mpi: rank ") + c.rank + " (", 0), 0u)
        << what << ": " << lines[0];
    EXPECT_NE(lines[0].find(std::string("stopped answering: no word from it within ")),
              std::string::npos)
        << what << ": " << lines[0];
    EXPECT_NE(lines[0].find(std::string(" s ") + c.step + ";"), std::string::npos)
        << what << ": " << lines[0];
    EXPECT_FALSE(exists(report)) << what << ": a report was written";
    EXPECT_EQ(result.out, "") << what;
  }
  // Rank 0 held up past twice its bound, but not as long as rank 1 waits for it, comes back
  // to every rank's report: it writes nothing, and rank 1 names it.
  {
    ReportDir dir;
    const std::string report = dir.file("report.json");
    ChildOptions options;
    options.env["MEMBAND_MPI_TEST_STOP_RANK"] = "0";
    options.env["MEMBAND_MPI_TEST_STOP_AT"] = "while rank 0 wrote the report";
    options.env["MEMBAND_MPI_TEST_MEETING_S"] = "2";
    options.env["MEMBAND_MPI_TEST_HOLD_S"] = "5";
    const ChildResult result =
        run_job(quick(2, {"--format", "json", "--output", report, "--kernels", "copy"}), options);
    EXPECT_EQ(result.exit_code, 2) << result.err;
    const std::vector<std::string> lines = program_lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("memband_mpi: rank 0 (", 0), 0u) << lines[0];
    EXPECT_FALSE(exists(report)) << "rank 0 held up wrote the report";
  }
  // Stopped after the last meeting, it would hold the others in MPI_Finalize; the report,
  // already written, is whole.
  ReportDir dir;
  const std::string report = dir.file("report.json");
  ChildOptions options;
  options.env["MEMBAND_MPI_TEST_STOP_RANK"] = "1";
  options.env["MEMBAND_MPI_TEST_STOP_AT"] = "at the end";
  options.env["MEMBAND_MPI_TEST_MEETING_S"] = "1";
  const ChildResult result =
      run_job(quick(2, {"--format", "json", "--output", report, "--kernels", "copy"}), options);
  EXPECT_NE(result.exit_code, 124) << "the job hung until the timeout";
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(program_lines(result.err),
            std::vector<std::string>{
                "memband_mpi: the ranks did not all finish within 1 s of the last meeting; the "
                "job ends"})
      << result.err;
  std::ifstream written(report);
  EXPECT_FALSE(nlohmann::json::parse(written, nullptr, false).is_discarded())
      << "the report is whole";
}

TEST(MembandMpiProgram, EachRankCarriesItsOwnReliabilityAndStrictEndsWithThree) {
  // Rank 1 counts every sample of its own as disturbed: the aggregate has no clean sample.
  ChildOptions options;
  options.env["MEMBAND_MPI_TEST_DISTURB_RANK"] = "1";
  const ChildResult result = run_job(quick(2, {"--format", "json", "--kernels", "copy"}), options);
  ASSERT_EQ(result.exit_code, 0) << "without --strict: " << result.err;
  const auto json = nlohmann::json::parse(result.out);
  const auto& aggregate = json.at("kernels").at(0);
  EXPECT_EQ(aggregate.at("clean_samples"), 0) << result.out;
  EXPECT_EQ(aggregate.at("unreliable"), true) << result.out;
  const auto& per_rank = json.at("per_rank");
  ASSERT_EQ(per_rank.size(), 2u);
  const auto& disturbed = per_rank[1].at("kernels").at(0);
  EXPECT_EQ(disturbed.at("clean_samples"), 0);
  EXPECT_EQ(disturbed.at("unreliable"), true) << "rank 1";
  // Rank 0's own samples are clean unless the machine disturbed them; its flag says which.
  const auto& own = per_rank[0].at("kernels").at(0);
  EXPECT_EQ(own.at("unreliable").get<bool>(),
            own.at("clean_samples").get<unsigned>() < json.at("repetitions").get<unsigned>())
      << "rank 0: " << own.dump();

  ReportDir dir;
  const std::string report = dir.file("report.csv");
  const ChildResult strict = run_job(
      quick(2, {"--format", "csv", "--kernels", "copy", "--strict", "--output", report}), options);
  EXPECT_EQ(strict.exit_code, 3) << strict.err;
  EXPECT_TRUE(exists(report)) << "the report is written, as memband writes it";
  EXPECT_EQ(program_lines(strict.err), std::vector<std::string>{}) << strict.err;

  const ChildResult help = run_job(launch(1, {"--help"}));
  EXPECT_NE(
      help.out.find(", 3 a figure of the aggregate is\nunreliable or a rank's sampled pages are "
                    "short of 99 % on their nodes, and --strict\nwas given"),
      std::string::npos)
      << help.out;
}

// The last-level cache of this machine, as memband_mpi reports it.
std::uint64_t last_level_cache_bytes() {
  const ChildResult probe = run_job(quick(1, {"--format", "json", "--kernels", "copy"}));
  if (probe.exit_code != 0) return 0;
  const auto caches = nlohmann::json::parse(probe.out).at("machine").at("caches");
  if (caches.empty()) return 0;
  return caches.back().at("bytes").get<std::uint64_t>() *
         caches.back().at("instances").get<std::uint64_t>();
}

TEST(MembandMpiProgram, AutomaticStoresWeighTheArraysOfEveryRankOnTheMachine) {
  const std::uint64_t llc = last_level_cache_bytes();
  if (llc == 0) GTEST_SKIP() << "no last-level cache reported";
  // One rank's three arrays fill half the cache; three ranks' together, one and a half.
  const std::string size = std::to_string(llc / 6 / 64 * 64) + "B";
  const struct {
    int ranks;
    const char* stores;
  } cases[] = {{1, "cached"}, {3, "nt"}};
  for (const auto& c : cases) {
    const ChildResult result =
        run_job(quick(c.ranks, {"--format", "json", "--kernels", "copy"}, size.c_str(), "2"));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json.at("stores"), c.stores) << c.ranks << " ranks";
    for (const auto& rank : json.at("per_rank")) {
      EXPECT_EQ(rank.at("stores"), c.stores) << c.ranks << " ranks, rank " << rank.at("rank");
    }
  }
}

// The first processing unit this test may run on, as taskset names it.
std::string first_allowed_cpu() { return std::to_string(allowed_cpus().front()); }

// The launcher's options without "--bind-to none": the launcher's own default binding.
std::vector<std::string> default_binding(int ranks, const std::vector<std::string>& args) {
  std::vector<std::string> argv = launch(ranks, args);
  for (auto at = argv.begin(); at + 1 < argv.end(); ++at) {
    if (*at == "--bind-to" && at[1] == "none") {
      argv.erase(at, at + 2);
      break;
    }
  }
  return argv;
}

std::vector<std::string> on_cpu(const std::string& cpu, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"taskset", "-c", cpu});
  return argv;
}

TEST(MembandMpiProgram, RanksWhoseWorkersWouldShareAProcessorAreRefusedBeforeMeasuring) {
  const std::string cpu = first_allowed_cpu();
  // Pinned workers (--bind core, the default): one core a worker.
  const std::vector<std::string> pinned = {"--threads",  "1",    "--size",        "1MiB",
                                           "--min-time", "0",    "--repetitions", "5",
                                           "--kernels",  "copy", "--format",      "json"};
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::string ranks;  // named in the refusal
  } cases[] = {
      {"2 ranks on one processor", on_cpu(cpu, launch(2, pinned)), "ranks 0 and 1"},
      {"4 ranks on one processor", on_cpu(cpu, launch(4, pinned)), "ranks 0, 1, 2 and 3"},
      // Bound to a whole package each, every rank's first core is the same one.
      {"3 ranks bound as the launcher binds by default", default_binding(3, pinned),
       "ranks 0, 1 and 2"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_job(c.argv);
    EXPECT_NE(result.exit_code, 124) << c.what << ": the job hung until the timeout";
    if (result.exit_code == 0) {
      // The launcher bound the ranks apart (a machine of several packages): no processing
      // unit has workers of two ranks.
      const auto json = nlohmann::json::parse(result.out);
      std::vector<int> seen;
      for (const auto& rank : json.at("per_rank")) {
        for (const auto& pus : rank.at("worker_pus")) {
          for (const auto& pu : pus) seen.push_back(pu.get<int>());
        }
      }
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end())
          << c.what << ": " << result.out;
      EXPECT_NE(std::string(c.what).find("by default"), std::string::npos) << c.what;
      continue;
    }
    EXPECT_EQ(result.exit_code, 2) << c.what << ": " << result.err;
    const std::vector<std::string> lines = program_lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << result.err;
    EXPECT_EQ(lines[0].rfind("memband_mpi: " + c.ranks + " on ", 0), 0u)
        << c.what << ": " << lines[0];
    EXPECT_NE(lines[0].find(" pin workers to processing unit "), std::string::npos) << lines[0];
    if (std::string(c.what).find("one processor") != std::string::npos) {
      EXPECT_NE(lines[0].find("processing unit " + cpu + ":"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(result.out, "") << c.what;
  }
}

// Four ranks with unpinned workers, all on one processor, take turns on it: a sample lasts
// from the first rank's start to the last one's end, so that the aggregate is about what that
// processor gives one rank alone. Counted rank by rank it came out 3 to 4 times that; the
// bound of twice leaves room for the machine's own movement, and a busy machine gets three
// tries, one rank alone and four in turn, on the last processor allowed (the other tests take
// the first).
TEST(MembandMpiProgram, RanksThatTakeTurnsOnOneProcessorCountItOnce) {
  const std::string cpu = std::to_string(allowed_cpus().back());
  const auto best = [&cpu](int ranks) {
    const ChildResult result = run_job(
        on_cpu(cpu, launch(ranks, {"--threads", "1", "--bind", "none", "--size", "16MiB",
                                   "--min-time", "0.2", "--kernels", "copy", "--format", "json"})));
    EXPECT_EQ(result.exit_code, 0) << ranks << " ranks: " << result.err;
    if (result.exit_code != 0) return 0.0;
    return nlohmann::json::parse(result.out).at("kernels").at(0).at("best_gbps").get<double>();
  };
  std::string tries;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double alone = best(1);
    const double together = best(4);
    ASSERT_GT(alone, 0.0);
    if (together < 2.0 * alone) return;
    tries += " " + std::to_string(together) + " against " + std::to_string(alone) + ";";
  }
  ADD_FAILURE() << "4 ranks on processor " << cpu << " against one rank alone, GB/s:" << tries;
}

}  // namespace
}  // namespace memband::testing
