// Whole-program tests of memband on small arrays (seconds, not minutes). The program's
// path comes from MEMBAND_PROGRAM.
#include <gtest/gtest.h>
#include <sched.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace memband::testing {
namespace {

std::string program() {
  const char* path = std::getenv("MEMBAND_PROGRAM");
  return path != nullptr ? path : "memband";
}

// memband and these arguments, through MEMBAND_LAUNCHER when it is set.
std::vector<std::string> memband(const std::vector<std::string>& args) {
  std::vector<std::string> argv = program_command(program());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A quick run: 1 MiB arrays, two samples a kernel, no minimum time.
std::vector<std::string> quick(std::vector<std::string> extra) {
  std::vector<std::string> argv =
      memband({"--size", "1MiB", "--repetitions", "2", "--min-time", "0"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

std::size_t line_count(const std::string& text) {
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
    EXPECT_EQ(json.at("worker_pus").size(), static_cast<std::size_t>(std::atoi(threads)));
    ASSERT_EQ(json.at("kernels").size(), 6u) << threads;
    for (const auto& kernel : json.at("kernels")) {
      EXPECT_GE(kernel.at("samples_s").size(), 2u) << kernel.at("kernel");
      EXPECT_GT(kernel.at("best_gbps").get<double>(), 0.0) << kernel.at("kernel");
    }
  }
}

// The first processing unit this test may run on.
int first_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

TEST(MembandProgram, TasksetOfOneProcessorGivesOneThreadByDefault) {
  const int cpu = first_allowed_cpu();
  std::vector<std::string> argv = quick({"--format", "json"});
  argv.insert(argv.begin(), {"taskset", "-c", std::to_string(cpu)});
  const ChildResult result = run_child(argv);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json.at("threads"), 1);
  EXPECT_EQ(json.at("worker_pus"), nlohmann::json::array({nlohmann::json::array({cpu})}));
}

TEST(MembandProgram, TableAndCsvOnStandardOutput) {
  const ChildResult table = run_child(quick({"--threads", "1", "--kernels", "copy,read"}));
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("Validation:     passed"), std::string::npos) << table.out;
  EXPECT_EQ(table.err, "") << "no progress line when standard error is not a terminal";
  const ChildResult csv = run_child(quick({"--threads", "1", "--format", "csv"}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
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
    const ChildResult result = run_child(memband(args));
    EXPECT_EQ(result.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_EQ(result.out, "") << args[0];
  }
}

TEST(MembandProgram, HelpAndVersion) {
  const ChildResult help = run_child(memband({"--help"}));
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos) << help.out;
  const ChildResult version = run_child(memband({"--version"}));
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
  for (const auto& c : cases) {
    std::vector<std::string> argv = quick({"--threads", "1"});
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const ChildResult result = run_child(argv, c.options);
    EXPECT_EQ(result.exit_code, 74) << c.what << ": " << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << c.what << ": " << result.err;
  }
}

// A quick series: tiny arrays, two samples a kernel, no minimum time.
std::vector<std::string> quick_series(const char* mode, std::vector<std::string> extra) {
  std::vector<std::string> argv = memband({mode, "--repetitions", "2", "--min-time", "0"});
  if (std::string(mode) == "sweep") {
    argv.insert(argv.end(), {"--from", "16KiB", "--to", "64KiB", "--steps-per-octave", "2"});
  } else {
    argv.insert(argv.end(), {"--threads", "2", "--size", "1MiB"});
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// A fresh directory for the files of one test.
std::string scratch_directory() {
  std::string pattern = ::testing::TempDir() + "memband-series-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(MembandSeries, SweepAndScalingWriteJsonAndCsvOfTheRightShape) {
  const struct {
    const char* mode;
    std::vector<std::uint64_t> sizes;
    std::vector<std::size_t> threads;
  } cases[] = {
      {"sweep", {16384, 23168, 32768, 46336, 65536}, {1, 1, 1, 1, 1}},
      {"scaling", {1048576, 1048576}, {1, 2}},
  };
  for (const auto& c : cases) {
    const ChildResult json_run = run_child(quick_series(c.mode, {"--format", "json"}));
    ASSERT_EQ(json_run.exit_code, 0) << c.mode << ": " << json_run.err;
    const auto json = nlohmann::json::parse(json_run.out);
    EXPECT_EQ(json.at("schema"), "memband-series/1") << c.mode;
    EXPECT_EQ(json.at("series"), c.mode);
    EXPECT_EQ(json.at("validated"), true) << c.mode;
    ASSERT_EQ(json.at("points").size(), c.sizes.size()) << c.mode;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const auto& point = json.at("points").at(i);
      EXPECT_EQ(point.at("array_bytes"), c.sizes[i]) << c.mode << " point " << i;
      EXPECT_EQ(point.at("threads"), c.threads[i]) << c.mode << " point " << i;
      EXPECT_EQ(point.at("validated"), true) << c.mode << " point " << i;
      ASSERT_EQ(point.at("kernels").size(), 6u) << c.mode << " point " << i;
      for (const auto& kernel : point.at("kernels")) {
        EXPECT_GE(kernel.at("samples_s").size(), 2u) << c.mode << " " << kernel.at("kernel");
      }
    }

    const ChildResult csv_run = run_child(quick_series(c.mode, {"--format", "csv"}));
    ASSERT_EQ(csv_run.exit_code, 0) << c.mode << ": " << csv_run.err;
    std::istringstream csv(csv_run.out);
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "size_bytes,kernel,threads,best_gbps,median_gbps,worst_gbps,complete") << c.mode;
    const char* const kernels[] = {"copy", "scale", "add", "triad", "read", "write"};
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      for (const char* kernel : kernels) {
        ASSERT_TRUE(std::getline(csv, line)) << c.mode << ": rows missing";
        const std::string head =
            std::to_string(c.sizes[i]) + "," + kernel + "," + std::to_string(c.threads[i]) + ",";
        EXPECT_EQ(line.rfind(head, 0), 0u) << c.mode << ": " << line << ", expected " << head;
        std::size_t fields = 1;
        for (char ch : line) fields += ch == ',';
        EXPECT_EQ(fields, 7u) << c.mode << ": " << line;
      }
    }
    EXPECT_FALSE(std::getline(csv, line)) << c.mode << ": extra row " << line;
  }
}

TEST(MembandSeries, PlotsAreWellFormedSvgWithOneLinePerKernel) {
  const char* checker = MEMBAND_SVG_CHECK;
  for (const char* mode : {"sweep", "scaling"}) {
    const std::string dir = scratch_directory();
    ASSERT_FALSE(dir.empty());
    const std::string svg = dir + "/" + mode + ".svg";
    const ChildResult result =
        run_child(quick_series(mode, {"--kernels", "copy,triad,read", "--plot", svg}));
    ASSERT_EQ(result.exit_code, 0) << mode << ": " << result.err;
    const ChildResult check = run_child({"python3", checker, svg, "copy", "triad", "read"});
    EXPECT_EQ(check.exit_code, 0) << mode << ": " << check.out << check.err;
    EXPECT_NE(read_file(svg).find(mode == std::string("sweep") ? ">L1d<" : ">Threads"),
              std::string::npos)
        << mode;
  }
}

TEST(MembandSeries, WithoutGnuplotOneLineNamesThePackageExitTwoAndTheDataAreWritten) {
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  const ChildResult result =
      run_child(quick_series("sweep", {"--kernels", "copy", "--format", "csv", "--output",
                                       dir + "/sweep.csv", "--plot", dir + "/sweep.svg"}),
                {"", {{"PATH", "/nonexistent"}}, std::nullopt});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(line_count(result.err), 1u) << result.err;
  EXPECT_NE(result.err.find("gnuplot-nox"), std::string::npos) << result.err;
  EXPECT_EQ(line_count(read_file(dir + "/sweep.csv")), 6u) << "the report is written";
  EXPECT_EQ(line_count(read_file(dir + "/sweep.dat")), 6u) << "the plot data are written";
  EXPECT_NE(read_file(dir + "/sweep.gp").find("sweep.dat"), std::string::npos);
}

}  // namespace
}  // namespace memband::testing
