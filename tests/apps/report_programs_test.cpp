// Whole-program tests: run one built program (natively or under wine) and check its exit
// status and its report, line by line. The program comes from the environment:
//   MEMBAND_PROGRAM   path of the program
//   MEMBAND_VARIANT   memband_d or memband_d_ms
//   MEMBAND_LAUNCHER  optional program to start it with (wine, an emulator), and its
//                     arguments, separated by spaces
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/records.hpp"

namespace memband::testing {
namespace {

struct Program {
  std::string path;
  bool ms = false;  // memband_d_ms
  // A Windows program, run under wine.
  bool windows() const { return path.ends_with(".exe"); }
};

Program program_under_test() {
  Program program;
  if (const char* path = std::getenv("MEMBAND_PROGRAM")) program.path = path;
  if (const char* variant = std::getenv("MEMBAND_VARIANT")) {
    program.ms = std::string(variant) == "memband_d_ms";
  }
  return program;
}

ChildResult run_program(const Program& program, const ChildOptions& options = {}) {
  return run_child(program_command(program.path), options);
}

// The report as expected: "{N}" stands for an N-column number field, read afterwards.
std::vector<std::string> expected_lines(bool ms) {
  const std::string rule = " ----------------------------------------------------";
  const std::string hyphens = "----------------------------------------------";
  const std::string after_number = ms ? "  " : " ";
  return {
      hyphens,
      " Double precision appears to have 16 digits of accuracy",
      " Assuming 8 bytes per DOUBLE PRECISION word",
      hyphens,
      " Array size =   18901234",
      " Offset     =          0",
      " The total memory requirement is  432 MB",
      " You are running each test  10 times",
      " The *best* time for each test is used",
      rule,
      " Your clock granularity/precision appears to be {6} microseconds",
      " The tests below will each take a time on the order ",
      " of {12}" + after_number + "microseconds",
      "    (= {12}" + after_number + "clock ticks)",
      " Increase the size of the arrays if this shows that",
      " you are not getting at least 20 clock ticks per test.",
      rule,
      " WARNING -- The above is only a rough guideline.",
      " For best results, please be sure you know the",
      " precision of your system timer.",
      rule,
      "Function     Rate (MB/s)  RMS time   Min time  Max time",
      "Copy:      {10}  {10}  {10}  {10}",
      "Scale:     {10}  {10}  {10}  {10}",
      "Add:       {10}  {10}  {10}  {10}",
      "Triad:     {10}  {10}  {10}  {10}",
      ms ? " Sum of a is =    2.17988079415546D+019" : " Sum of a is =   2.179880794155460E+019",
      ms ? " Sum of b is =    4.35976158885375D+018" : " Sum of b is =   4.359761588853745E+018",
      ms ? " Sum of c is =    5.81301544855357D+018" : " Sum of c is =   5.813015448553570E+018",
  };
}

std::regex pattern_regex(const std::string& pattern) {
  static const std::regex field(R"(\{([0-9]+)\})");
  static const std::regex special(R"([.^$|()\[\]*+?\\/])");
  std::string regex;
  std::sregex_iterator it(pattern.begin(), pattern.end(), field), end;
  std::size_t last = 0;
  for (; it != end; ++it) {
    regex += std::regex_replace(pattern.substr(last, it->position() - last), special, R"(\$&)");
    regex += "([ 0-9.A-Za-z+-]{" + (*it)[1].str() + "})";
    last = it->position() + it->length();
  }
  regex += std::regex_replace(pattern.substr(last), special, R"(\$&)");
  return std::regex(regex);
}

// The report's records, each of at most 80 columns and free of stray line ends.
std::vector<std::string> records(const std::string& out) {
  const std::vector<std::string> lines = split_records(out);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray line end in: " << line;
    EXPECT_LE(line.size(), 80u);
  }
  return lines;
}

// The number in a right-justified field; an infinite rate as each program shows it.
double field_value(const std::string& field, std::size_t line) {
  if (field == " Infinity " || field == "++++++++++") return INFINITY;
  char* end = nullptr;
  const double value = std::strtod(field.c_str(), &end);
  EXPECT_TRUE(field.find_first_not_of(' ') != std::string::npos && *end == '\0' &&
              field.back() != ' ' && field.find_first_of("EeINn") == std::string::npos)
      << "not a right-justified number: \"" << field << "\" in line " << line;
  return value;
}

// Checks the whole report and the numbers in it; returns them in order of appearance.
std::vector<double> check_report(const Program& program, const std::string& out) {
  const std::vector<std::string> lines = records(out);
  const std::vector<std::string> expected = expected_lines(program.ms);
  EXPECT_EQ(lines.size(), expected.size());
  std::vector<double> numbers;
  for (std::size_t i = 0; i < std::min(lines.size(), expected.size()); ++i) {
    std::smatch match;
    if (!std::regex_match(lines[i], match, pattern_regex(expected[i]))) {
      ADD_FAILURE() << "line " << i + 1 << ": \"" << lines[i] << "\"\n expected \"" << expected[i]
                    << "\"";
      continue;
    }
    for (std::size_t group = 1; group < match.size(); ++group) {
      numbers.push_back(field_value(match[group].str(), i + 1));
    }
  }
  if (numbers.size() != 3 + 16) {
    ADD_FAILURE() << "numbers missing from the report";
    return numbers;
  }

  const double step = program.ms ? 0.001 : 0.01;
  // Any whole number of reading steps up to a second: 10000, 20000, ... or 1000, 2000, ...
  // (a clock updated every 15.625 ms gives 15000 in memband_d_ms).
  const double quantum = numbers[0];
  EXPECT_TRUE(quantum >= step * 1e6 && quantum <= 1e6 && std::fmod(quantum, step * 1e6) == 0.0)
      << "timer granularity " << quantum;
  const double microseconds = numbers[1];
  EXPECT_GE(microseconds, 0);
  EXPECT_NEAR(std::remainder(microseconds, step * 1e6), 0.0, 1e-6) << microseconds;
  EXPECT_EQ(numbers[2], std::round(microseconds / quantum)) << "clock ticks";

  const double bytes[] = {2 * 8.0 * 18901234, 2 * 8.0 * 18901234, 3 * 8.0 * 18901234,
                          3 * 8.0 * 18901234};
  for (int kernel = 0; kernel < 4; ++kernel) {
    const double rate = numbers[3 + 4 * kernel];
    const double rms = numbers[4 + 4 * kernel];
    const double min = numbers[5 + 4 * kernel];
    const double max = numbers[6 + 4 * kernel];
    SCOPED_TRACE(::testing::Message() << "kernel " << kernel + 1);
    EXPECT_GE(min, 0.0);
    EXPECT_LE(min, rms + 5e-5);
    EXPECT_LE(rms, max + 5e-5);
    for (const double time : {min, max}) {
      EXPECT_NEAR(std::remainder(time, step), 0.0, 1e-9) << time << " is not a timer step";
    }
    if (min == 0.0) {
      EXPECT_EQ(rate, INFINITY) << "a kernel faster than one timer step";
    } else {
      // The printed minimum is a whole timer step; the true one differs from it by the
      // rounding of two readings (up to about 1.5e-11 s each late in the day).
      EXPECT_NEAR(rate, bytes[kernel] / min / 1e6, 5.1e-5 + rate * 3e-11 / min);
    }
  }
  return numbers;
}

ChildOptions with_zone(std::optional<std::string> zone) {
  ChildOptions options;
  options.env["TZ"] = std::move(zone);
  return options;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program_.path.empty()) GTEST_SKIP() << "MEMBAND_PROGRAM is not set";
  }
  Program program_ = program_under_test();
};

TEST_F(Report, WholeReportAndExitStatus) {
  const ChildResult result = run_program(program_);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  check_report(program_, result.out);
}

// A POSIX zone whose local time is now `lead_seconds` (or up to a second more) before
// midnight: its offset is chosen from the current UTC time of day.
std::string zone_before_midnight(double lead_seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const double utc_of_day =
      std::fmod(static_cast<double>(now.tv_sec), 86400.0) + now.tv_nsec * 1e-9;
  long east = static_cast<long>(std::floor(86400.0 - lead_seconds - utc_of_day));
  east = ((east % 86400) + 86400) % 86400;
  char zone[32];
  std::snprintf(zone, sizeof zone, "MBT-%02ld:%02ld:%02ld", east / 3600, east / 60 % 60, east % 60);
  return zone;
}

TEST_F(Report, StartedJustBeforeLocalMidnight) {
  for (const double lead : {0.2, 0.6, 1.0}) {
    const std::string zone = zone_before_midnight(lead);
    SCOPED_TRACE(zone);
    const ChildResult result = run_program(program_, with_zone(zone));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.find("less than one microsecond"), std::string::npos);
    for (const double number : check_report(program_, result.out)) EXPECT_GE(number, 0.0);
  }
}

TEST_F(Report, AnyTimeZoneGivesACompleteReport) {
  const std::optional<std::string> zones[] = {std::nullopt, "UTC",       "IST-5:30",
                                              "NPT-5:45",   "garbage!!", "<+1245>-12:45"};
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.value_or("TZ unset"));
    const ChildResult result = run_program(program_, with_zone(zone));
    EXPECT_EQ(result.exit_code, 0);
    check_report(program_, result.out);
  }
}

TEST_F(Report, ReportThatCannotBeWrittenIsAFailure) {
  ChildOptions to_full_device;
  to_full_device.stdout_path = "/dev/full";
  const ChildResult result = run_program(program_, to_full_device);
  EXPECT_EQ(result.exit_code, 74);
  const std::string name = program_.ms ? "memband_d_ms" : "memband_d";
  // Standard error is a text stream: its line end is the platform's.
  const std::string line_end = program_.windows() ? "\r\n" : "\n";
  EXPECT_EQ(result.err, name + ": the report could not be written to standard output: " +
                            "No space left on device" + line_end);
}

}  // namespace
}  // namespace memband::testing
