// Whole-program tests of memband on small arrays (seconds, not minutes). The program's
// path comes from MEMBAND_PROGRAM.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/allowed_cpus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/program_output.hpp"

namespace memband::testing {
namespace {

// Runs the program named by MEMBAND_PROGRAM as a child process and judges it from outside: by its
// exit status, its two output streams and the files it leaves. Small builders assemble an argument
// vector, run_child executes it, and a test then parses the result as JSON, CSV or plain text. The
// exit status carries the meaning: 0 for success, 2 for a usage error or a missing gnuplot, 3 for
// unreliable figures under --strict, 4 for a series cut short, 74 for output that could not be
// written. Tests share no state, and those that write files make their own scratch directory.
std::string program() {
  // getenv gives null for an unset variable, and building a std::string from null is undefined, so
  // the choice below has to come before the conversion.
  const char* path = std::getenv("MEMBAND_PROGRAM");
  return path != nullptr ? path : "memband";
}

// memband and these arguments, through MEMBAND_LAUNCHER when it is set.
std::vector<std::string> memband(const std::vector<std::string>& args) {
  // May hold more than one word when a launcher stands in front of the program, so the arguments
  // have to go after its last word. The address-space tests look at this length to find out
  // whether a launcher is in use.
  std::vector<std::string> argv = program_command(program());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A quick run: 1 MiB arrays, two samples a kernel, no minimum time.
std::vector<std::string> quick(std::vector<std::string> extra) {
  std::vector<std::string> argv =
      memband({"--size", "1MiB", "--repetitions", "2", "--min-time", "0"});
  // Extras go last, after the defaults. The FIFO test relies on this: it ends its extras with
  // --output and then pushes the path as the next word.
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

TEST(MembandProgram, RunsOnOneAndTwoThreadsAndValidates) {
  for (const char* threads : {"1", "2"}) {
    const ChildResult result = run_child(quick({"--threads", threads, "--format", "json"}));
    // ASSERT rather than EXPECT: after a failed run the output may not be JSON, and parse would
    // throw instead of showing the child's error text.
    ASSERT_EQ(result.exit_code, 0) << threads << " threads: " << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json.at("threads"), std::atoi(threads));
    EXPECT_EQ(json.at("validated"), true) << threads;
    // One entry per worker, so the length has to equal the thread count asked for.
    EXPECT_EQ(json.at("worker_pus").size(), static_cast<std::size_t>(std::atoi(threads)));
    // No --kernels is given, so the whole default set runs: copy, scale, add, triad, read and
    // write.
    ASSERT_EQ(json.at("kernels").size(), 6u) << threads;
    for (const auto& kernel : json.at("kernels")) {
      // --repetitions 2 is tested as a lower bound: more samples than two pass, fewer do not.
      EXPECT_GE(kernel.at("samples_s").size(), 2u) << kernel.at("kernel");
      EXPECT_GT(kernel.at("best_gbps").get<double>(), 0.0) << kernel.at("kernel");
    }
  }
}

// The first processing unit this test may run on.
int first_allowed_cpu() { return allowed_cpus().front(); }

// The default thread count has to follow the affinity mask the process inherits, not the number of
// processors in the machine.
TEST(MembandProgram, TasksetOfOneProcessorGivesOneThreadByDefault) {
  const int cpu = first_allowed_cpu();
  std::vector<std::string> argv = quick({"--format", "json"});
  // taskset sets the mask and then executes the rest of the line, so it goes in front of the whole
  // command, a launcher included.
  argv.insert(argv.begin(), {"taskset", "-c", std::to_string(cpu)});
  const ChildResult result = run_child(argv);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json.at("threads"), 1);
  // A list of processing units for each worker, hence the nesting: with cpu 3 the expected value
  // is [[3]]. The explicit array() calls keep the JSON library from reading the braces in another
  // way.
  EXPECT_EQ(json.at("worker_pus"), nlohmann::json::array({nlohmann::json::array({cpu})}));
}

TEST(MembandProgram, TableAndCsvOnStandardOutput) {
  // No --format here, so this also pins the table as the default format.
  const ChildResult table = run_child(quick({"--threads", "1", "--kernels", "copy,read"}));
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("Validation:     passed"), std::string::npos) << table.out;
  // A carriage return is how a progress line rewrites itself in place; in captured standard error
  // it would be noise.
  EXPECT_EQ(table.err.find('\r'), std::string::npos)
      << "no progress line when standard error is not a terminal";
  EXPECT_EQ(error_line_count(table.err), 0u) << table.err;
  const ChildResult csv = run_child(quick({"--threads", "1", "--format", "csv"}));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  // One header line and one row for each of the six default kernels: 1 + 6 = 7.
  EXPECT_EQ(line_count(csv.out), 7u) << csv.out;
  // rfind with position 0 can match only at the very start, so comparing with 0 means "starts
  // with". The same idiom is used for CSV heads and error prefixes further down.
  EXPECT_EQ(csv.out.rfind("kernel,threads,", 0), 0u) << csv.out;
}

TEST(MembandProgram, UsageErrorsExitTwoWithOneLineAndMeasureNothing) {
  // A different refusal in each row: a zero count, an unknown unit, a well-formed size of about 98
  // TiB per array, an unknown kernel, an unknown option and an output folder that does not exist.
  // The last shows that the output path is tried before measuring, since nothing may reach
  // standard output.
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
    // The --bogus case has a single word, so args[1] is read only after the size check.
    EXPECT_EQ(result.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_EQ(result.out, "") << args[0];
  }
}

TEST(MembandProgram, HelpAndVersion) {
  const ChildResult help = run_child(memband({"--help"}));
  EXPECT_EQ(help.exit_code, 0);
  // Help that was asked for goes to standard output with status 0, unlike a usage error, which
  // goes to standard error with status 2.
  EXPECT_NE(help.out.find("Examples:"), std::string::npos) << help.out;
  const ChildResult version = run_child(memband({"--version"}));
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("memband ", 0), 0u) << version.out;
}

TEST(MembandProgram, AFullOutputExitsSeventyFour) {
  // /dev/full opens normally and fails on writing with "no space left", so these cases catch a
  // program that checks the open but not the write or the final flush. One case reaches it through
  // --output, the other through the child's standard output. Status 74 is EX_IOERR of sysexits.h.
  const struct {
    const char* what;
    std::vector<std::string> extra;
    // Filled by position: the second member holds environment variables and the third a path for
    // standard output, with std::nullopt where there is none.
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
    EXPECT_EQ(error_line_count(result.err), 1u) << c.what << ": " << result.err;
  }
}

// A quick series: tiny arrays, two samples a kernel, no minimum time.
std::vector<std::string> quick_series(const char* mode, std::vector<std::string> extra) {
  // The mode is a subcommand, so it comes before the options.
  std::vector<std::string> argv = memband({mode, "--repetitions", "2", "--min-time", "0"});
  // Compared as a std::string because == on two char pointers would compare addresses, not text.
  if (std::string(mode) == "sweep") {
    // Two octaves at two steps each, with both ends included, give 2 * 2 + 1 = 5 sizes.
    argv.insert(argv.end(), {"--from", "16KiB", "--to", "64KiB", "--steps-per-octave", "2"});
  } else {
    // Scaling keeps the size and varies the threads, so --threads 2 gives two points: one thread,
    // then two.
    argv.insert(argv.end(), {"--threads", "2", "--size", "1MiB"});
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// A fresh directory for the files of one test.
std::string scratch_directory() {
  // Must be a writable string: mkdtemp replaces the six X characters in place.
  std::string pattern = ::testing::TempDir() + "memband-series-XXXXXX";
  // On success this points into pattern itself, so the name is copied into a new string before
  // pattern goes out of scope.
  const char* made = mkdtemp(pattern.data());
  // An empty string stands for failure. Callers assert that it is not empty, because dir + "/name"
  // would otherwise be a path in the root folder.
  return made != nullptr ? std::string(made) : std::string();
}

TEST(MembandSeries, SweepAndScalingWriteJsonAndCsvOfTheRightShape) {
  const struct {
    const char* mode;
    // The half steps are rounded to a multiple of 64 bytes: 16384 times the square root of 2 is
    // about 23170.5, and 362 * 64 = 23168; from 32768 it is about 46341, and 724 * 64 = 46336.
    std::vector<std::uint64_t> sizes;
    // Runs parallel to sizes: entry i of both describes point i, so the two lists must have the
    // same length.
    std::vector<std::size_t> threads;
  } cases[] = {
      {"sweep", {16384, 23168, 32768, 46336, 65536}, {1, 1, 1, 1, 1}},
      {"scaling", {1048576, 1048576}, {1, 2}},
  };
  for (const auto& c : cases) {
    const ChildResult json_run = run_child(quick_series(c.mode, {"--format", "json"}));
    ASSERT_EQ(json_run.exit_code, 0) << c.mode << ": " << json_run.err;
    const auto json = nlohmann::json::parse(json_run.out);
    EXPECT_EQ(json.at("schema"), "memband-series/2") << c.mode;
    EXPECT_EQ(json.at("series"), c.mode);
    EXPECT_EQ(json.at("validated"), true) << c.mode;
    // Stops here on a wrong count, because at(i) below would throw for a missing point.
    ASSERT_EQ(json.at("points").size(), c.sizes.size()) << c.mode;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const auto& point = json.at("points").at(i);
      EXPECT_EQ(point.at("size_bytes"), c.sizes[i]) << c.mode << " point " << i;
      EXPECT_EQ(point.at("threads"), c.threads[i]) << c.mode << " point " << i;
      EXPECT_EQ(point.at("validated"), true) << c.mode << " point " << i;
      ASSERT_EQ(point.at("kernels").size(), 6u) << c.mode << " point " << i;
      for (const auto& kernel : point.at("kernels")) {
        EXPECT_GE(kernel.at("samples_s").size(), 2u) << c.mode << " " << kernel.at("kernel");
      }
    }

    // A second run, since one run writes one format. Its timings differ from the JSON run's, so
    // the checks below compare shape and fixed columns, not measured figures.
    const ChildResult csv_run = run_child(quick_series(c.mode, {"--format", "csv"}));
    ASSERT_EQ(csv_run.exit_code, 0) << c.mode << ": " << csv_run.err;
    std::istringstream csv(csv_run.out);
    std::string line;
    // Takes the header off the stream, so that the loops below start at the first data row.
    std::getline(csv, line);
    // A sweep also gives the caches as its curve showed them, on every row.
    const bool sweep = std::string(c.mode) == "sweep";
    // The exact header, names and order. A new column has to be added here and in the field counts
    // below: 17 names up to validated, then complete and bytes_touched make 19, and
    // caches_measured makes 20 for a sweep.
    EXPECT_EQ(line, std::string("kernel,threads,size_bytes,kernel_set,stores,timing,samples,"
                                "clean_samples,disturbed_samples,passes_per_sample,best_gbps,"
                                "median_gbps,worst_gbps,spread_fraction,unreliable,implausible,"
                                "validated") +
                        (sweep ? ",caches_measured" : "") + ",complete,bytes_touched")
        << c.mode;
    // Also the row order expected within a point: the outer loop walks the points, the inner one
    // these kernels.
    const char* const kernels[] = {"copy", "scale", "add", "triad", "read", "write"};
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      for (const char* kernel : kernels) {
        ASSERT_TRUE(std::getline(csv, line)) << c.mode << ": rows missing";
        // For the first sweep row this is "copy,1,16384,". The closing comma matters: without it a
        // longer number starting with the same digits would match too.
        const std::string head = std::string(kernel) + "," + std::to_string(c.threads[i]) + "," +
                                 std::to_string(c.sizes[i]) + ",";
        EXPECT_EQ(line.rfind(head, 0), 0u) << c.mode << ": " << line << ", expected " << head;
        // One more than the number of commas, each comparison adding 0 or 1. This holds while no
        // field contains a comma of its own.
        std::size_t fields = 1;
        for (char ch : line) fields += ch == ',';
        EXPECT_EQ(fields, sweep ? 20u : 19u) << c.mode << ": " << line;
        // What the kernel touches: the size times its arrays (copy c = a, scale b = 3c,
        // add c = a + b, triad a = b + 3c, read a, write c), the sweep plot's x.
        const std::string_view name = kernel;
        const std::uint64_t arrays = name == "add" || name == "triad"    ? 3
                                     : name == "copy" || name == "scale" ? 2
                                                                         : 1;
        // bytes_touched is the last field, so it is the text after the last comma. For triad at
        // 16384 bytes it must be 16384 * 3 = 49152, for copy 32768.
        EXPECT_EQ(line.substr(line.rfind(',') + 1), std::to_string(c.sizes[i] * arrays))

            << c.mode << ": " << line;
      }
    }
    // All expected rows have been read by now, so one more successful read means a surplus row.
    EXPECT_FALSE(std::getline(csv, line)) << c.mode << ": extra row " << line;
  }
}

TEST(MembandSeries, PlotsAreWellFormedSvgWithOneLinePerKernel) {
  // A macro that the build has to supply: the path of the Python script that checks the image.
  const char* checker = MEMBAND_SVG_CHECK;
  for (const char* mode : {"sweep", "scaling"}) {
    const std::string dir = scratch_directory();
    ASSERT_FALSE(dir.empty());
    const std::string svg = dir + "/" + mode + ".svg";
    const ChildResult result =
        run_child(quick_series(mode, {"--kernels", "copy,triad,read", "--plot", svg}));
    ASSERT_EQ(result.exit_code, 0) << mode << ": " << result.err;
    // The words after the file name are the line labels the checker is to look for, here the three
    // kernels that were plotted.
    const ChildResult check = run_child({"python3", checker, svg, "copy", "triad", "read"});
    EXPECT_EQ(check.exit_code, 0) << mode << ": " << check.out << check.err;
    // umask cannot be read without setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file created between the two calls would get wider permissions.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat image {};
    ASSERT_EQ(stat(svg.c_str(), &image), 0);
    // With a umask of 022 the expected mode is 0666 & ~022 = 0644. An image that kept the 0600
    // which mkstemp gives its files would fail here.
    EXPECT_EQ(image.st_mode & 0777, 0666 & ~mask) << "a new file's mode, as any other report";
    // Looks for text inside an SVG element: a sweep marks the L1d cache on its plot, while a
    // scaling plot has a label that starts with Threads.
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
  // Status 2 here does not mean that nothing was done: the measurement ran, and the checks below
  // find its report, the plot data and the script on disk. Only the drawing is missing.
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(error_line_count(result.err), 1u) << result.err;
  EXPECT_NE(result.err.find("gnuplot-nox"), std::string::npos) << result.err;
  // A header and one row for each of the five sizes, with a single kernel: 1 + 5 = 6.
  EXPECT_EQ(line_count(read_file(dir + "/sweep.csv")), 6u) << "the report is written";
  EXPECT_EQ(line_count(read_file(dir + "/sweep.dat")), 6u) << "the plot data are written";
  // The data and the script take the plot's name with another ending, so sweep.svg goes with
  // sweep.dat and sweep.gp, and the script has to refer to that data file.
  EXPECT_NE(read_file(dir + "/sweep.gp").find("sweep.dat"), std::string::npos);
}

// memband latency and memband loaded on tiny sizes: two samples a point, no minimum time.
std::vector<std::string> quick_latency(std::vector<std::string> extra) {
  // 4, 8, 16, 32 and 64 KiB: one step per octave, both ends included. With --chains 2 a point is
  // measured with two chains and with one.
  std::vector<std::string> argv =
      memband({"latency", "--from", "4KiB", "--to", "64KiB", "--steps-per-octave", "1", "--chains",
               "2", "--repetitions", "2", "--min-time", "0"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

std::vector<std::string> quick_loaded(std::vector<std::string> extra) {
  // Two threads split into one that chases and one that makes the load. The delays are given
  // largest first, the order the program insists on.
  std::vector<std::string> argv =
      memband({"loaded", "--threads", "2", "--size", "1MiB", "--load-size", "1MiB", "--delays",
               "1000,0", "--repetitions", "2", "--min-time", "0"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// The fields of every line of `csv`; empty when a line has another count than the first.
std::vector<std::string> csv_lines(const std::string& csv, std::size_t& columns) {
  std::istringstream in(csv);
  std::vector<std::string> lines;
  // Reset first, so that empty input gives no lines and a count of 0.
  columns = 0;
  for (std::string line; std::getline(in, line);) {
    std::size_t fields = 1;
    for (char ch : line) fields += ch == ',';
    // The header sets the width that the later lines have to match.
    if (lines.empty()) columns = fields;
    // Uneven input gives an empty list, while columns keeps the header's width. Callers therefore
    // assert the number of lines first, which fails in this case as well.
    if (fields != columns) return {};
    lines.push_back(line);
  }
  return lines;
}

TEST(MembandLatency, JsonCsvAndPlotOfATinySweep) {
  const ChildResult json_run = run_child(quick_latency({"--format", "json"}));
  ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
  const auto json = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(json.at("schema"), "memband-latency/1");
  EXPECT_EQ(json.at("cycles_whole"), true);
  EXPECT_EQ(json.at("complete"), true);
  EXPECT_EQ(json.at("threads"), 1);
  const std::vector<std::uint64_t> sizes = {4096, 8192, 16384, 32768, 65536};
  ASSERT_EQ(json.at("points").size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto& point = json.at("points").at(i);
    EXPECT_EQ(point.at("size_bytes"), sizes[i]) << "point " << i;
    EXPECT_EQ(point.at("cycle").at("whole"), true) << sizes[i];
    // A chase that closes after as many loads as there are lines has gone through the whole array.
    // A shorter cycle would stay within part of it and give the latency of a smaller size.
    EXPECT_EQ(point.at("cycle").at("loads"), point.at("lines")) << sizes[i];
    ASSERT_EQ(point.at("chains").size(), 2u) << sizes[i];
    // The larger chain count comes first; the CSV rows checked below keep the same order.
    EXPECT_EQ(point.at("chains").at(0).at("chains"), 2) << sizes[i];
    EXPECT_EQ(point.at("chains").at(1).at("chains"), 1) << sizes[i];
    for (const auto& chain : point.at("chains")) {
      EXPECT_GE(chain.at("samples_s").size(), 2u) << sizes[i];
      EXPECT_GT(chain.at("median_ns").get<double>(), 0.0) << sizes[i];
    }
  }
  const ChildResult csv_run = run_child(quick_latency({"--format", "csv"}));
  ASSERT_EQ(csv_run.exit_code, 0) << csv_run.err;
  std::size_t columns = 0;
  const std::vector<std::string> lines = csv_lines(csv_run.out, columns);
  // A header and two rows, for two chains and one, at each of the five sizes: 1 + 2 * 5 = 11.
  ASSERT_EQ(lines.size(), 1 + 2 * sizes.size()) << csv_run.out;
  EXPECT_EQ(columns, 15u) << lines.front();
  EXPECT_EQ(lines.front().rfind("size_bytes,chains,best_ns,median_ns,", 0), 0u) << lines.front();
  EXPECT_EQ(lines[1].rfind("4096,2,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("4096,1,", 0), 0u) << lines[2];

  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  const std::string svg = dir + "/latency.svg";
  const ChildResult plot = run_child(quick_latency({"--plot", svg}));
  ASSERT_EQ(plot.exit_code, 0) << plot.err;
  // The labels differ in number as well as in the figure: "2 chains" but "1 chain".
  const ChildResult check = run_child({"python3", MEMBAND_SVG_CHECK, svg, "2 chains", "1 chain"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(read_file(svg).find(">L1d<"), std::string::npos) << "a line at the L1d's size";
}

TEST(MembandLoaded, JsonCsvAndPlotOfATinyRun) {
  // One kernel that just reads and one that also writes, so both kinds of load are covered.
  for (const char* kernel : {"read", "triad"}) {
    const ChildResult json_run =
        run_child(quick_loaded({"--load-kernel", kernel, "--format", "json"}));
    ASSERT_EQ(json_run.exit_code, 0) << kernel << ": " << json_run.err;
    const auto json = nlohmann::json::parse(json_run.out);
    EXPECT_EQ(json.at("schema"), "memband-loaded/1") << kernel;
    EXPECT_EQ(json.at("load").at("kernel"), kernel);
    // Of the two workers one does the chase, which leaves one for the load; worker_pus still lists
    // both.
    EXPECT_EQ(json.at("load").at("threads"), 1) << kernel;
    EXPECT_EQ(json.at("worker_pus").size(), 2u) << kernel;
    EXPECT_EQ(json.at("latency_worker").at("cycle").at("whole"), true) << kernel;
    ASSERT_EQ(json.at("points").size(), 2u) << kernel;
    // Points keep the order of --delays, so 1000 comes before 0.
    EXPECT_EQ(json.at("points").at(0).at("delay"), 1000) << kernel;
    EXPECT_EQ(json.at("points").at(1).at("delay"), 0) << kernel;
    for (const auto& point : json.at("points")) {
      EXPECT_GT(point.at("load_gbps").get<double>(), 0.0) << kernel;
      EXPECT_GT(point.at("median_ns").get<double>(), 0.0) << kernel;
      EXPECT_GE(point.at("samples_s").size(), 2u) << kernel;
    }
    const std::string dir = scratch_directory();
    ASSERT_FALSE(dir.empty());
    const std::string svg = dir + "/loaded.svg";
    const ChildResult plot = run_child(quick_loaded(
        {"--load-kernel", kernel, "--format", "csv", "--output", dir + "/l.csv", "--plot", svg}));
    ASSERT_EQ(plot.exit_code, 0) << kernel << ": " << plot.err;
    std::size_t columns = 0;
    const std::vector<std::string> lines = csv_lines(read_file(dir + "/l.csv"), columns);
    // A header and one row for each of the two delays.
    ASSERT_EQ(lines.size(), 3u) << kernel;
    EXPECT_EQ(columns, 12u) << lines.front();
    // The row starts with the delay, the load's kernel and the number of load threads, for example
    // "1000,read,1,".
    EXPECT_EQ(lines[1].rfind(std::string("1000,") + kernel + ",1,", 0), 0u) << lines[1];
    const ChildResult check = run_child(
        {"python3", MEMBAND_SVG_CHECK, svg, std::string("the chase under load (") + kernel + ")"});
    EXPECT_EQ(check.exit_code, 0) << kernel << ": " << check.out << check.err;
  }
}

TEST(MembandLatency, UsageErrorsAreOneLineNamingTheOptionAndMeasureNothing) {
  // Each case has at least two words, which the messages below rely on when they print args[1].
  // The expected text is a fragment of the error, enough to show that it names the option or the
  // reason. Sizes are printed in the program's own form, so 1MiB comes back as "1 MiB".
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"latency", "--chains", "33"}, "--chains '33'"},
      {{"latency", "--pattern", "sideways"}, "--pattern"},
      {{"latency", "--from", "1MiB", "--to", "4KiB"}, "--from 1 MiB is larger than --to 4 KiB"},
      {{"latency", "--seed", "-1"}, "--seed '-1'"},
      {{"latency", "--kernels", "copy"}, "--kernels"},
      {{"loaded", "--threads", "1"}, "needs at least 2 workers"},
      {{"loaded", "--delays", "5,10"}, "largest first"},
      {{"loaded", "--delays", "5,x"}, "'x' is not a whole number"},
      {{"loaded", "--load-kernel", "fetch"}, "--load-kernel"},
      {{"loaded", "--plot", "l.pdf"}, "--plot l.pdf"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(memband(c.args));
    EXPECT_EQ(result.exit_code, 2) << c.args[1] << ": " << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    // Empty standard output shows that no report was begun.
    EXPECT_EQ(result.out, "") << c.args[1];
  }
}

// Every array's pages in a placement check on `node`, where the kernel said where they are.
void expect_on_node(const nlohmann::json& check, unsigned node, const std::string& where) {
  const std::string binding = check.at("binding");
  EXPECT_TRUE(binding == "strict" || binding == "not strict" || binding == "unavailable")
      << where << ": " << binding;
  // Where the page locations could not be read, the report has to give no figures at all.
  // Returning here lets the placement tests pass on such machines.
  if (!check.at("checked").get<bool>()) {
    EXPECT_EQ(check.at("arrays"), nlohmann::json::array()) << where << ": no figure unchecked";
    return;
  }
  // An ASSERT in a helper leaves the helper, not the test that called it, so the caller goes on
  // with its next check.
  ASSERT_FALSE(check.at("arrays").empty()) << where;
  for (const auto& array : check.at("arrays")) {
    EXPECT_EQ(array.at("intended_nodes"), nlohmann::json::array({node})) << where;
    EXPECT_EQ(array.at("on_intended"), array.at("sampled")) << where << ", " << array.at("array");
    // A map from node number to page count: 16 sampled pages on node 0 must read {"0": 16}.
    // Comparing the whole object also rules out an entry for a second node.
    EXPECT_EQ(array.at("on_node"), (nlohmann::json{{std::to_string(node), array.at("sampled")}}))
        << where << ", " << array.at("array");
  }
}

TEST(MembandPlacement, EveryMeasuringCommandBindsToTheNodeAskedForAndSaysWhereThePagesAre) {
  const std::vector<std::string> node0 = {"--memory-node", "0", "--format", "json"};
  // Takes argv by value, so node0 can be extended for one case and stays unchanged for the others.
  const auto with = [](std::vector<std::string> argv, const std::vector<std::string>& extra) {
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  // The matrix case passes no --memory-node: it goes through the nodes itself, and each of its
  // cells names its own.
  const struct {
    const char* what;
    std::vector<std::string> argv;
    const char* checks;  // where the checks are: "" the report's, else its points' or cells'
  } cases[] = {
      {"run", quick(with(node0, {"--cpu-node", "0", "--kernels", "read"})), ""},
      {"sweep",
       memband(with({"sweep", "--from", "1MiB", "--to", "2MiB", "--steps-per-octave", "1",
                     "--kernels", "read", "--repetitions", "2", "--min-time", "0"},
                    node0)),
       "points"},
      {"latency", with(quick_latency(node0), {"--cpu-node", "0"}), "points"},
      {"loaded", quick_loaded(node0), ""},
      {"matrix",
       memband({"matrix", "--size", "1MiB", "--latency-size", "1MiB", "--repetitions", "2",
                "--min-time", "0", "--format", "json"}),
       "cells"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(c.argv);
    ASSERT_EQ(result.exit_code, 0) << c.what << ": " << result.err;
    const auto json = nlohmann::json::parse(result.out);
    if (std::string(c.checks).empty()) {
      // In these reports the node is a string, "0", while a matrix cell holds it as a number,
      // which is read as unsigned below.
      EXPECT_EQ(json.at("memory_node"), "0") << c.what;
      expect_on_node(json.at("placement_check"), 0, c.what);
      continue;
    }
    ASSERT_FALSE(json.at(c.checks).empty()) << c.what;
    for (const auto& part : json.at(c.checks)) {
      if (std::string(c.checks) != "cells") {
        expect_on_node(part.at("placement_check"), 0, c.what);
        continue;
      }
      const unsigned memory = part.at("memory_node");
      // A cell carries two separate checks, one for the bandwidth arrays and one for the latency
      // array. Both are held against the cell's own memory node, not against node 0.
      expect_on_node(part.at("bandwidth").at("placement_check"), memory, c.what);
      expect_on_node(part.at("latency").at("placement_check"), memory, c.what);
    }
  }
}

TEST(MembandPlacement, ANodeThatIsNotThereIsAUsageErrorNamingTheNodesThereAre) {
  // The test takes it that no machine running it has a NUMA node 4096. The expected texts stop
  // where the list of nodes or another part that depends on the machine would begin.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--cpu-node", "4096"},
       "memband: --cpu-node 4096: there is no NUMA node 4096 (NUMA nodes here: "},
      {{"--memory-node", "4096"},
       "memband: --memory-node 4096: there is no NUMA node 4096 (NUMA nodes here: "},
      {{"latency", "--cpu-node", "4096"},
       "memband latency: --cpu-node 4096: there is no NUMA node"},
      {{"loaded", "--memory-node", "4096"}, "memband loaded: --memory-node 4096: there is no NUMA"},
      {{"scaling", "--cpu-node", "4096"}, "memband scaling: --cpu-node 4096: there is no NUMA"},
      {{"matrix", "--size", "1024GiB"}, "memband matrix: CPU node "},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(memband(c.args));
    EXPECT_EQ(result.exit_code, 2) << c.args[1] << ": " << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    // Matched at the start of the line, so the "memband latency:" style of prefix, which names the
    // subcommand, is part of what is tested.
    EXPECT_EQ(result.err.rfind(c.says, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "") << c.args[1];
  }
}

// A topology from a description binds nothing (hwloc's binding is then a no-op that reports
// success): where the binding matters the run stops, naming why; on one node it runs, its
// report saying the memory was not bound, never "bound (strict)".
TEST(MembandPlacement, ADescribedTopologyIsNeverSaidToBeBound) {
  ChildOptions two_nodes;
  // hwloc builds its topology from this variable instead of from the hardware. Two packages with
  // one NUMA node each make node 1 exist, so the run gets past the check for unknown nodes and
  // reaches the binding.
  two_nodes.env["HWLOC_SYNTHETIC"] = "package:2 numa:1 core:1 pu:1";
  const char* const unbound =
      "cannot bind memory to NUMA node 1: the topology is not read from "
      "this machine, so nothing can be bound";
  // The sweep-like commands say in addition where they stopped: latency at its first size, 4 KiB,
  // and matrix at its first pair of nodes.
  const struct {
    std::vector<std::string> argv;
    std::string says;
  } cases[] = {
      {quick({"--memory-node", "1"}), std::string("memband: ") + unbound},
      {quick_latency({"--memory-node", "1"}), std::string("memband latency: at 4 KiB: ") + unbound},
      {memband({"matrix", "--size", "1MiB", "--latency-size", "1MiB", "--repetitions", "2",
                "--min-time", "0"}),
       "memband matrix: at CPU node 0, memory node 0: cannot bind memory to NUMA node 0: the "
       "topology is not read from this machine, so nothing can be bound"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(c.argv, two_nodes);
    EXPECT_NE(result.exit_code, 0) << c.says << ": " << result.out;
    // The newline after the text makes the reason the end of its line, with nothing added behind
    // it.
    EXPECT_NE(result.err.find(c.says + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("bound (strict)"), std::string::npos) << result.err;
  }
  ChildOptions one_node;
  // With a single node there is nowhere else for the memory to be, so the missing binding does not
  // stop the run.
  one_node.env["HWLOC_SYNTHETIC"] = "package:1 numa:1 core:1 pu:1";
  const ChildResult json = run_child(quick({"--memory-node", "0", "--format", "json"}), one_node);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out).at("placement_check").at("binding"), "unavailable");
  const ChildResult table = run_child(quick({"--memory-node", "0"}), one_node);
  EXPECT_NE(table.out.find("Placement:      memory on NUMA node 0, not bound (unavailable)\n"),
            std::string::npos)
      << table.out;
}

// Hostile runs: names that try to run commands, huge sizes, memory that is not there,
// outputs that would clash, a FIFO as the report.

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// `argv` run in the folder `dir`.
std::vector<std::string> in_directory(const std::string& dir, std::vector<std::string> argv) {
  // After the script, "sh" becomes $0 and dir becomes $1; shift then leaves the program's own
  // words in "$@". The names are passed as arguments and not pasted into the script, so line feeds
  // and shell characters in them arrive unchanged. exec makes the exit status the program's own.
  argv.insert(argv.begin(), {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir});
  return argv;
}

// A stand-in gnuplot in `dir` that runs `body` (a shell script).
void write_gnuplot(const std::string& dir, const std::string& body) {
  const std::string path = dir + "/gnuplot";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before it is made executable and run. A second call replaces the earlier script.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
}

TEST(MembandHostile, APlotNameNeverRunsAsCommandsAndAnOptionLikeNameStillDraws) {
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  // In a gnuplot script a line that starts with ! is a shell command and # starts a comment, so
  // this name pasted in raw would run touch while still ending in .svg. The run is started inside
  // dir, so that INJECTED would show up where the test looks.
  const ChildResult injected =
      run_child(in_directory(dir, quick_series("sweep", {"--plot", "p\n!touch INJECTED\n#.svg"})));
  EXPECT_EQ(injected.exit_code, 2) << injected.err;
  EXPECT_EQ(line_count(injected.err), 1u) << injected.err;
  EXPECT_NE(injected.err.find("p\\n!touch"), std::string::npos) << "printed escaped";
  EXPECT_FALSE(exists(dir + "/INJECTED"));
  const ChildResult newline =
      run_child(quick_series("sweep", {"--output", dir + "/two\nlines.txt"}));
  EXPECT_EQ(newline.exit_code, 2) << newline.err;

  // Names gnuplot would take for an option, a command ('<', '|'), or a datablock ('$').
  for (const std::string name :
       {"-V.svg", "<touch INJECTED.svg", "|touch INJECTED.svg", "$x.svg"}) {
    // The --plot=NAME form ties the value to its option; as a separate word, "-V.svg" could be
    // taken for an option itself.
    const ChildResult drawn = run_child(
        in_directory(dir, quick_series("sweep", {"--kernels", "copy", "--plot=" + name})));
    EXPECT_EQ(drawn.exit_code, 0) << name << ": " << drawn.err;
    // A real drawing is well over 100 bytes, so an empty or barely started file does not pass.
    EXPECT_GT(read_file(dir + "/" + name).size(), 100u) << name;
    // The data file's name comes from the plot's, so a leading < or | taken as a command would
    // touch INJECTED.dat, and through the image name INJECTED.svg. Both are looked for.
    EXPECT_FALSE(exists(dir + "/INJECTED.dat")) << name;
    EXPECT_FALSE(exists(dir + "/INJECTED.svg")) << name;
  }
}

TEST(MembandHostile, SuccessIsClaimedOnlyForAnImageThatExists) {
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + ":" + std::getenv("PATH");
  // In the failing case the message carries the last line gnuplot wrote, not "first". Three spaces
  // precede "broken": one after the colon and the two the line began with. Status 127 is what a
  // shell gives for a command it cannot find, so it has to be reported like a missing gnuplot,
  // with 2 instead of 74.
  const struct {
    const char* what;
    const char* gnuplot;
    int exit_code;
    std::string says;
  } cases[] = {
      {"gnuplot that draws nothing", "exit 0", 74, "no image made"},
      {"gnuplot that fails", "echo first >&2; echo '  broken  ' >&2; exit 1", 74,
       "failed on " + dir + "/p.gp (no image made):   broken"},
      {"a launcher that cannot find gnuplot", "exit 127", 2, "gnuplot-nox"},
  };
  for (const auto& c : cases) {
    write_gnuplot(dir, c.gnuplot);
    const ChildResult result =
        run_child(quick_series("sweep", {"--kernels", "copy", "--plot", dir + "/p.svg"}),
                  {"", {{"PATH", path}}, std::nullopt});
    EXPECT_EQ(result.exit_code, c.exit_code) << c.what << ": " << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.what << ": " << result.err;
    EXPECT_EQ(error_line_count(result.err), 1u) << c.what << ": " << result.err;
    EXPECT_FALSE(exists(dir + "/p.svg")) << c.what;
  }
}

// Interrupted while gnuplot draws: the program ends by the signal, its temporary image and
// script are removed, and gnuplot is not left running.
TEST(MembandHostile, AnInterruptWhileDrawingLeavesNoTemporaryFile) {
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  // The script notes its own process number, interrupts its parent, which is the program under
  // test, and then becomes sleep. exec keeps the process number, so the one in the file stays
  // right. The redirections let go of the inherited output streams, which a surviving sleep would
  // otherwise hold open.
  write_gnuplot(dir,
                "echo $$ > \"$(dirname \"$0\")/pid\"; kill -INT $PPID; "
                "exec sleep 60 > /dev/null 2>&1");
  const ChildResult result =
      run_child(quick_series("sweep", {"--kernels", "copy", "--plot", dir + "/p.svg"}),
                {"", {{"PATH", dir + ":" + std::getenv("PATH")}}, std::nullopt});
  // The program has to end by the signal itself, not by an ordinary exit, so that whoever started
  // it can see the interrupt.
  EXPECT_EQ(result.signal, SIGINT) << result.err;
  // Gone, or a zombie that nobody has reaped yet, well before its sleep would end; a killed
  // process may still be on its way out when the program has ended, so it is given 20 s.
  const std::string pid = read_file(dir + "/pid");
  std::string stat;
  for (int tries = 0; tries < 200; ++tries) {
    // The number was written by echo and ends in a line feed, which is cut off for the path. When
    // the process is gone there is nothing to read, and the empty text counts as success.
    stat = read_file("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    // The state letter follows the command name, which stands in brackets and may itself contain
    // brackets or spaces; hence the search from the end. In "123 (sleep) Z 1" the match is at the
    // closing bracket, and the letter is two characters on.
    const std::size_t state = stat.rfind(") ");
    if (stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z')) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Worked out again because the one in the loop is gone, and the loop may also have ended by
  // running out of tries.
  const std::size_t state = stat.rfind(") ");
  EXPECT_TRUE(stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z')) << stat;
  std::filesystem::remove(dir + "/pid");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Temporary files are recognised by a leading dot in their name; the data and the script may
    // stay.
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
  EXPECT_FALSE(exists(dir + "/p.svg"));
}

TEST(MembandHostile, OutputsThatWouldBeOneFileAreRefusedBeforeMeasuring) {
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  // Three ways to clash: the report takes the name of the data file derived from p.svg, the name
  // of the plot itself, or that of the script. The last is spelled with "/./", so comparing the
  // paths as plain text would miss it.
  const struct {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {
      {{"--format", "json", "--output", dir + "/p.dat", "--plot", dir + "/p.svg"},
       "the plot's data"},
      {{"--output", dir + "/q.svg", "--plot", dir + "/q.svg"}, "the plot (--plot)"},
      {{"--output", dir + "/./r.gp", "--plot", dir + "/r.png"}, "gnuplot script"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(quick_series("sweep", c.args));
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find(c.names), std::string::npos) << result.err;
  }
  // With the exit status above, this shows that the refusal comes before a file is created.
  EXPECT_FALSE(exists(dir + "/p.dat") || exists(dir + "/q.svg") || exists(dir + "/r.gp"))
      << "nothing is written";
}

TEST(MembandHostile, SizesThatCannotBeHadAreOneLineNamingTheOption) {
  // The large values probe the arithmetic. 18446744073709551615 is 2^64 - 1; 16000000000GB is
  // 1.6e19 bytes, which fits in 64 unsigned bits but not in signed ones; 4611686018427387904 is
  // 2^62, and four times that wraps round to 0. Without overflow checks a product could look small
  // enough to accept.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"sweep", "--to", "18446744073709551615B"}, "--to '18446744073709551615B'"},
      {{"sweep", "--to", "16000000000GB"}, "--to '16000000000GB'"},
      {{"sweep", "--to", "4611686018427387904B"}, "--to '4611686018427387904B'"},
      {{"sweep", "--to", "100GiB"}, "--to '100GiB' (the largest size, 100 GiB per array)"},
      {{"--size", "1B", "--threads", "1"}, "--size '1B': too small for 1 thread"},
      {{"--size", "1.5MiB"}, "not a whole number"},
      {{"--kernels", ","}, "--kernels ','"},
      {{"--size", "\x1b[2J"}, "--size '\\x1b[2J'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = memband(c.args);
    // Keeps the run short should a case be accepted after all.
    argv.insert(argv.end(), {"--min-time", "0", "--repetitions", "1"});
    const ChildResult result = run_child(argv);
    EXPECT_EQ(result.exit_code, 2) << c.args.back() << ": " << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    // The size "\x1b[2J" would clear a terminal if echoed as it is, so the message must contain
    // the escaped form checked above and not the byte itself.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "no raw escape sequence";
  }
}

TEST(MembandHostile, MemoryBeyondTheLimitIsRefusedAndAFailedPointKeepsTheSeries) {
  // More than one word means that a launcher comes first.
  if (program_command(program()).size() > 1) {
    GTEST_SKIP() << "under an emulator or launcher, the address-space limit would bind it too";
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit in a 100 MiB address space";
#endif
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  // 100 MiB of address space: the 1 MiB to 8 MiB points fit, 64 MiB does not.
  const std::vector<std::string> limited = {"prlimit", "--as=104857600"};
  // One step per octave plans seven points: 1, 2, 4, 8, 16, 32 and 64 MiB.
  const std::vector<std::string> sweep = {
      "sweep", "--from",    "1MiB", "--to",       "64MiB", "--steps-per-octave",
      "1",     "--kernels", "copy", "--min-time", "0",     "--repetitions",
      "1"};
  std::vector<std::string> refused = limited;
  // prlimit comes first and the program follows as its command, so the limit is in force from the
  // start.
  for (const std::string& word : memband(sweep)) refused.push_back(word);
  refused.insert(refused.end(), {"--output", dir + "/refused.csv"});
  const ChildResult before = run_child(refused);
  // With the memory check on, the largest point is judged before the first is measured, so the run
  // is refused with 2 as a usage error.
  EXPECT_EQ(before.exit_code, 2) << before.err;
  EXPECT_EQ(line_count(before.err), 1u) << before.err;
  EXPECT_NE(before.err.find("address-space limit 100 MiB"), std::string::npos) << before.err;
  EXPECT_FALSE(exists(dir + "/refused.csv")) << "no file is made for a run that did not run";

  for (const char* format : {"csv", "json", "table"}) {
    const std::string out = dir + "/partial." + format;
    std::vector<std::string> forced = limited;
    for (const std::string& word : memband(sweep)) forced.push_back(word);
    // With the check off, the sweep starts and meets the limit when an allocation fails. That
    // gives status 4 and a report that holds the points measured up to then.
    forced.insert(forced.end(), {"--no-memory-check", "--format", format, "--output", out});
    const ChildResult partial = run_child(forced);
    EXPECT_EQ(partial.exit_code, 4) << format << ": " << partial.err;
    EXPECT_NE(partial.err.find("points measured before"), std::string::npos) << partial.err;
    const std::string text = read_file(out);
    if (std::string(format) == "csv") {
      // A header and at least two points. The exact number is left open, because it depends on how
      // much address space the program itself takes.
      EXPECT_GE(line_count(text), 3u) << text;
      // Every row's complete column (the last but bytes_touched) says false.
      EXPECT_NE(text.find(",complete,bytes_touched\n"), std::string::npos) << text;
      // The pattern covers the last two columns and the line's end, so a true in an earlier
      // column, such as validated, does not match.
      EXPECT_EQ(std::regex_search(text, std::regex(",true,[0-9]+\n")), false) << text;
      EXPECT_EQ(std::regex_search(text, std::regex(",false,[0-9]+\n")), true) << text;
    } else if (std::string(format) == "json") {
      const auto json = nlohmann::json::parse(text);
      EXPECT_EQ(json.at("complete"), false);
      EXPECT_GE(json.at("points").size(), 2u);
      // Fewer points than planned, which is what complete: false has to mean.
      EXPECT_LT(json.at("points").size(), json.at("planned_points").get<std::size_t>());
      EXPECT_NE(json.at("incomplete_reason").get<std::string>().find("cannot allocate"),
                std::string::npos);
    } else {
      EXPECT_NE(text.find("INCOMPLETE:"), std::string::npos) << text;
    }
  }
}

TEST(MembandHostile, AChaseThatCanBeAllocatedIsMeasuredAndOneThatCannotEndsTheSweep) {
  if (program_command(program()).size() > 1) {
    GTEST_SKIP() << "under an emulator or launcher, the address-space limit would bind it too";
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit in a 154 MiB address space";
#endif
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  // 154 MiB of address space: a chase of 128 MiB fits beside the program, one of 256 MiB
  // does not, and neither would 128 MiB with a table of each line's successor beside it.
  const std::string out = dir + "/chase.csv";
  std::vector<std::string> argv = {"prlimit", "--as=161480704"};
  // The sizes are 32, 64, 128 and 256 MiB. The check is turned off so that the last one fails
  // while allocating and is not refused beforehand.
  for (const std::string& word :
       memband({"latency", "--from", "32MiB", "--to", "256MiB", "--steps-per-octave", "1",
                "--pattern", "random-in-page", "--min-time", "0", "--repetitions", "1",
                "--no-memory-check", "--format", "csv", "--output", out})) {
    argv.push_back(word);
  }
  const ChildResult result = run_child(argv);
  // The failed allocation has to be handled: an ending by a signal, such as an abort, would show
  // here.
  EXPECT_EQ(result.signal, 0) << result.err;
  EXPECT_EQ(result.exit_code, 4) << result.err;
  EXPECT_NE(result.err.find("at 256 MiB: cannot allocate"), std::string::npos) << result.err;
  const std::string csv = read_file(out);
  // 134217728 is 128 * 1024 * 1024. The line feed in front ties the match to the start of a row.
  EXPECT_NE(csv.find("\n134217728,1,"), std::string::npos) << "the 128 MiB point:\n" << csv;
  // A header and the three sizes that fitted: 32, 64 and 128 MiB.
  EXPECT_EQ(line_count(csv), 4u) << csv;
}

TEST(MembandHostile, AFifoAsTheReportIsOpenedOnceAndGetsTheWholeReport) {
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  // The reader starts in the background, and the short sleep gives mkfifo time to finish, since
  // otherwise the program could find no FIFO at that path. wait lets cat finish writing "got"
  // before the test reads it, and the saved status is the program's. timeout ends the reader if
  // nobody ever opens the other end.
  std::vector<std::string> argv = {
      "sh", "-c",
      "mkfifo \"$1/f\" && timeout 60 cat \"$1/f\" > \"$1/got\" & sleep 0.2; shift; \"$@\"; "
      "status=$?; wait; exit $status",
      "sh", dir};
  for (const std::string& word : quick({"--threads", "1", "--format", "csv", "--output"})) {
    argv.push_back(word);
  }
  argv.push_back(dir + "/f");
  const ChildResult result = run_child(argv);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string got = read_file(dir + "/got");
  EXPECT_EQ(got.rfind("kernel,threads,", 0), 0u) << got;
  // cat stops at the first close, so a report written over two openings would arrive cut short.
  // The seven lines are the header and six kernels.
  EXPECT_EQ(line_count(got), 7u) << got;
}

// Beyond the file-size limit a write fails with EFBIG: an error said in one line, status 74,
// the earlier report kept and no temporary file left, where SIGXFSZ would end the program.
TEST(MembandHostile, AReportBeyondTheFileSizeLimitKeepsTheEarlierOne) {
  const std::string dir = scratch_directory();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/a.json") << "OLD";
  // The limit is set in a shell that then becomes the program, so it does not touch the test
  // process. It is small enough that the JSON report goes past it.
  std::vector<std::string> argv = {"sh", "-c", "ulimit -f 4 && exec \"$@\"", "sh"};
  for (const std::string& word :
       quick({"--threads", "1", "--format", "json", "--output", dir + "/a.json"})) {
    argv.push_back(word);
  }
  const ChildResult result = run_child(argv);
  EXPECT_EQ(result.exit_code, 74) << result.err;
  EXPECT_EQ(error_line_count(result.err), 1u) << result.err;
  // The old text survives only if the new report is written elsewhere and takes over the name once
  // it is complete.
  EXPECT_EQ(read_file(dir + "/a.json"), "OLD");
  std::size_t files = 0;
  // Adds 1 for each entry that is not a folder; a.json alone gives 1.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files += !entry.is_directory();
  EXPECT_EQ(files, 1u) << "a temporary file was left";
}

// Figures from clean samples: the rules every kernel's JSON keeps, whatever the machine.
void expect_clean_figures(const nlohmann::json& kernel) {
  const std::string name = kernel.at("kernel");
  const std::size_t samples = kernel.at("samples");
  const std::size_t clean = kernel.at("clean_samples");
  // A sample is either clean or disturbed, so the two counts must add up to the total.
  EXPECT_EQ(clean + kernel.at("disturbed_samples").get<std::size_t>(), samples) << name;
  EXPECT_EQ(kernel.at("samples_s").size(), samples) << name;
  std::vector<double> rates;
  for (std::size_t i = 0; i < samples; ++i) {
    // Disturbed samples are left out as long as there is at least one clean sample. With none, all
    // of them count, so the list is empty only when there are no samples.
    if (clean > 0 && kernel.at("disturbed")[i].get<bool>()) continue;
    // Decimal gigabytes per second: 2e9 bytes in 0.5 s give 4.
    rates.push_back(kernel.at("samples_bytes")[i].get<double>() /
                    kernel.at("samples_s")[i].get<double>() / 1e9);
  }
  ASSERT_FALSE(rates.empty()) << name;
  std::sort(rates.begin(), rates.end());
  // The allowance is a billionth of the best rate, room for rounding when the rate is worked out
  // again here but not for picking a different sample.
  EXPECT_NEAR(kernel.at("best_gbps").get<double>(), rates.back(), 1e-9 * rates.back()) << name;
  EXPECT_NEAR(kernel.at("worst_gbps").get<double>(), rates.front(), 1e-9 * rates.back()) << name;
  // Figures drawn from disturbed samples alone must be marked as such. The reverse is not
  // demanded: a kernel with clean samples may be unreliable too.
  if (clean == 0) {
    EXPECT_TRUE(kernel.at("unreliable").get<bool>()) << name;
  }
}

TEST(MembandDisturbed, OnAQuietRunTheFiguresAreConsistent) {
  const ChildResult result = run_child(quick({"--threads", "1", "--format", "json"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  // quick puts its extras last, so "json" is the final word the program was given.
  EXPECT_EQ(json.at("context").at("command_line").back(), "json") << "the words as given";
  EXPECT_FALSE(json.at("context").at("date_utc").get<std::string>().empty());
  for (const auto& kernel : json.at("kernels")) expect_clean_figures(kernel);
}

TEST(MembandDisturbed, ABusyLoopOnTheWorkersProcessorDisturbsItsSamples) {
  const int cpu = first_allowed_cpu();
  // One worker on the first allowed core, sharing it with a busy loop; samples of a few
  // milliseconds, each longer than the scheduler's turns between the two.
  std::vector<std::string> argv = {
      "sh", "-c",
      "taskset -c \"$1\" sh -c 'while :; do :; done' & loop=$!; shift; \"$@\"; status=$?; "
      "kill $loop; exit $status",
      "sh", std::to_string(cpu)};
  // --strict turns unreliable figures into exit status 3, which the end of this test compares with
  // the JSON.
  for (const std::string& word :
       memband({"--threads", "1", "--size", "32MiB", "--kernels", "copy,triad", "--repetitions",
                "3", "--min-time", "0.1", "--format", "json", "--strict"})) {
    argv.push_back(word);
  }
  const ChildResult result = run_child(argv);
  // Parsed without checking the status first, because both 0 and 3 are possible here and the
  // report has to be written in either case.
  const auto json = nlohmann::json::parse(result.out);
  bool unreliable = false;
  std::size_t disturbed = 0;
  for (const auto& kernel : json.at("kernels")) {
    expect_clean_figures(kernel);
    unreliable = unreliable || kernel.at("unreliable").get<bool>();
    disturbed += kernel.at("disturbed_samples").get<std::size_t>();
  }
  // The consistency checks above hold on any system, but the claim that the loop is noticed needs
  // the kernel's figures on run-queue waiting, so the rest is skipped without them.
  if (!json.at("disturbance_sources").at("run_queue_wait").get<bool>()) {
    GTEST_SKIP() << "no run-queue accounting here (an emulator, or no schedstat)";
  }
  EXPECT_GT(disturbed, 0u) << result.out;
  // Disturbed samples alone do not change the status: enough clean ones may remain. It is 3 only
  // when at least one kernel is marked unreliable.
  EXPECT_EQ(result.exit_code, unreliable ? 3 : 0) << result.err;
  if (unreliable) {
    EXPECT_NE(result.err.find("warning: unreliable figures for"), std::string::npos) << result.err;
    // The busy loop is the cause, unless the hypervisor stole more still on a busy host.
    EXPECT_TRUE(result.err.find("the cause: other processes on the workers' cores") !=
                    std::string::npos ||
                result.err.find("the cause: hypervisor steal") != std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace memband::testing
