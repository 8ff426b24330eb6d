// Whole-program tests of memband on small arrays (seconds, not minutes). The program's
// path comes from MEMBAND_PROGRAM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/child_process.hpp"

namespace memband::testing {
namespace {

// Runs the memband executable as a child process and judges it from outside, by its exit status,
// standard output and standard error. Most tests build their arguments with quick(), which puts
// the options of a small run ahead of the test's own, pass them to run_child and check the
// ChildResult. JSON reports are parsed and checked field by field, other output by searching its
// text. Without MEMBAND_PROGRAM in the environment, the bare name memband is run.
std::string program() {
  const char* path = std::getenv("MEMBAND_PROGRAM");
  return path != nullptr ? path : "memband";
}

// A quick run: 1 MiB arrays, two samples a kernel, no minimum time.
std::vector<std::string> quick(std::vector<std::string> extra) {
  std::vector<std::string> argv = {program(), "--size",     "1MiB", "--repetitions",
                                   "2",       "--min-time", "0"};
  // The extra words go after the defaults, and the program stays first, so a caller can still put
  // a wrapper in front of the whole command.
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

std::size_t line_count(const std::string& text) {
  // Counts newline characters, so text after the last one adds nothing: "a\nb" gives 1, empty text
  // 0.
  std::size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  return lines;
}

TEST(MembandProgram, RunsOnOneAndTwoThreadsAndValidates) {
  for (const char* threads : {"1", "2"}) {
    const ChildResult result = run_child(quick({"--threads", threads, "--format", "json"}));
    ASSERT_EQ(result.exit_code, 0) << threads << " threads: " << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json.at("threads"), std::atoi(threads));
    EXPECT_EQ(json.at("validated"), true) << threads;
    // One entry per worker, each itself a list of processing units.
    EXPECT_EQ(json.at("worker_pus").size(), static_cast<std::size_t>(std::atoi(threads)));
    ASSERT_EQ(json.at("kernels").size(), 6u) << threads;
    for (const auto& kernel : json.at("kernels")) {
      EXPECT_GE(kernel.at("samples_s").size(), 2u) << kernel.at("kernel");
      EXPECT_GT(kernel.at("best_gbps").get<double>(), 0.0) << kernel.at("kernel");
    }
  }
}

TEST(MembandProgram, TasksetOfOneProcessorGivesOneThreadByDefault) {
  std::vector<std::string> argv = quick({"--format", "json"});
  // The child inherits the affinity taskset sets, and no --threads is passed, so the single thread
  // must come from the mask. Processor 0 has to be available to the test itself.
  argv.insert(argv.begin(), {"taskset", "-c", "0"});
  const ChildResult result = run_child(argv);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json.at("threads"), 1);
  EXPECT_EQ(json.at("worker_pus"), nlohmann::json::parse("[[0]]"));
}

TEST(MembandProgram, TableAndCsvOnStandardOutput) {
  const ChildResult table = run_child(quick({"--threads", "1", "--kernels", "copy,read"}));
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("Validation:     passed"), std::string::npos) << table.out;
  EXPECT_EQ(table.err, "") << "no progress line when standard error is not a terminal";
  const ChildResult csv = run_child(quick({"--threads", "1", "--format", "csv"}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // A header and one row for each of the six default kernels; rfind from position 0 then matches
  // only at the very start.
  EXPECT_EQ(line_count(csv.out), 7u) << csv.out;
  EXPECT_EQ(csv.out.rfind("kernel,threads,", 0), 0u) << csv.out;
}

TEST(MembandProgram, UsageErrorsExitTwoWithOneLineAndMeasureNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--threads", "0"},
      {"--size", "1XiB"},
      {"--size", "100000GiB"},
      {"--kernels", "copy,nothing"},
      {"--bogus"},
      {"--threads", "1", "--output", "/nonexistent-dir/report.txt"},
  };
  for (const auto& args : cases) {
    // Built without quick(), so each case's words are the only arguments.
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult result = run_child(argv);
    EXPECT_EQ(result.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_EQ(result.out, "") << args[0];
  }
}

TEST(MembandProgram, HelpAndVersion) {
  const ChildResult help = run_child({program(), "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos) << help.out;
  const ChildResult version = run_child({program(), "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("memband ", 0), 0u) << version.out;
}

TEST(MembandProgram, AFullOutputExitsSeventyFour) {
  const struct {
    const char* what;
    std::vector<std::string> extra;
    ChildOptions options;
  } cases[] = {
      {"--output /dev/full", {"--output", "/dev/full"}, {}},
      {"standard output on /dev/full", {}, {"", {}, "/dev/full"}},
  };
  // /dev/full opens normally and fails each write for lack of space, so the error comes while the
  // report is written. That gives 74, unlike the output path in a missing directory above, which
  // gives 2.
  for (const auto& c : cases) {
    std::vector<std::string> argv = quick({"--threads", "1"});
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const ChildResult result = run_child(argv, c.options);
    EXPECT_EQ(result.exit_code, 74) << c.what << ": " << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << c.what << ": " << result.err;
  }
}

}  // namespace
}  // namespace memband::testing
