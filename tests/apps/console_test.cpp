// Whole-program tests of the console question and of the failure statuses, on the asking
// program (the programs with a digits probe that finds no digit count), natively or under
// wine. From the environment:
//   MEMBAND_ASKING_PROGRAM  path of the asking program
//   MEMBAND_LAUNCHER        optional program to start it with (wine, an emulator), and its
//                           arguments
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace memband::testing {
namespace {

struct Asking {
  std::string path;
  // A Windows program, run under wine.
  bool under_wine() const { return path.ends_with(".exe"); }
  // The console input device and the line end of standard error, a text stream.
  std::string device() const { return under_wine() ? "CONIN$" : "/dev/stdin"; }
  std::string line_end() const { return under_wine() ? "\r\n" : "\n"; }
};

Asking asking_program() {
  Asking program;
  if (const char* path = std::getenv("MEMBAND_ASKING_PROGRAM")) program.path = path;
  return program;
}

const std::string kHyphens = "----------------------------------------------\r\n";
const std::string kHmm = " Hmmmm.  I am unable to determine the size.\r\n";
const std::string kAsk = " Please enter the number of Bytes per DOUBLE PRECISION number : \r\n";

// What memband_d (layout A) or memband_d_ms (layout B) writes for the answer `shown`.
std::string complaint(bool ms, const std::string& shown) {
  return " Your answer " + std::string(12 - shown.size(), ' ') + shown + (ms ? "  " : " ") +
         "does not make sense.\r\n Try again.\r\n" + kAsk;
}

std::string entered(bool ms, const std::string& shown) {
  const std::string number = std::string(11 - shown.size(), ' ') + shown;
  if (ms) {
    return " You have manually entered a size of  " + number +
           "  bytes per DOUBLE PRECISION nu\r\n mber\r\n" + kHyphens;
  }
  return " You have manually entered a size of  " + number +
         "\r\n  bytes per DOUBLE PRECISION number\r\n" + kHyphens;
}

struct FailureCase {
  const char* name;
  const char* input;
  bool complains;       // a first answer other than 4 or 8
  int status_d;         // low byte of 0xC0000000 + error number
  const char* error_d;  // memband_d's first line, up to the device name
  int error_ms;         // memband_d_ms's error number; its status is 1
  const char* text_ms;
  int errorlevel_d;  // %ERRORLEVEL% in cmd
};

const FailureCase kFailures[] = {
    {"letters", "abc\n", false, 59, "severe (59): syntax error in free-format input", 140,
     "invalid integer", -1073741765},
    {"empty input", "", false, 24, "severe (24): end-of-file during read", 153,
     "end of file on input", -1073741800},
    {"2147483648", "2147483648\n", false, 64, "severe (64): input conversion error", 140,
     "invalid integer", -1073741760},
    {"a slash, then the end", "/\n", true, 24, "severe (24): end-of-file during read", 153,
     "end of file on input", -1073741800},
};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program_.path.empty()) GTEST_SKIP() << "MEMBAND_ASKING_PROGRAM is not set";
  }
  ChildResult run(const std::vector<std::string>& args, const std::string& input,
                  bool stderr_to_stdout = false) const {
    std::vector<std::string> argv = program_command(program_.path);
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.input = input;
    options.stderr_to_stdout = stderr_to_stdout;
    return run_child(argv, options);
  }
  Asking program_ = asking_program();
};

TEST_F(Console, UnreadableAnswersEndEachProgramWithItsStatusAfterTheReport) {
  for (const FailureCase& tc : kFailures) {
    for (const bool ms : {false, true}) {
      SCOPED_TRACE(::testing::Message() << tc.name << (ms ? ", memband_d_ms" : ", memband_d"));
      const std::string variant = ms ? "memband_d_ms" : "memband_d";
      const ChildResult result = run({variant}, tc.input, true);
      EXPECT_EQ(result.exit_code, ms ? 1 : tc.status_d);
      // The prompts are all out before the failure report begins.
      const std::string prompts = kHmm + kAsk + (tc.complains ? complaint(ms, "0") : "");
      ASSERT_EQ(result.out.substr(0, prompts.size()), prompts);
      const std::string report = result.out.substr(prompts.size());
      const std::string e = program_.line_end();
      const std::string first =
          ms ? e + e + "memband_d_ms: run-time error " + std::to_string(tc.error_ms) + ": " +
                   tc.text_ms + e
             : "memband_d: " + std::string(tc.error_d) + ", unit -4, file " + program_.device() + e;
      EXPECT_EQ(report.substr(0, first.size()), first);
      // Every line of the report ends with the platform's line end.
      std::size_t lines = 0;
      for (std::size_t at = 0; (at = report.find('\n', at)) != std::string::npos; ++at, ++lines) {
        EXPECT_EQ(report.compare(at + 1 - e.size(), e.size(), e), 0) << "line " << lines + 1;
      }
      EXPECT_GE(lines, ms ? 12u : 4u);
      EXPECT_EQ(report.substr(report.size() - e.size()), e);
    }
  }
}

TEST_F(Console, CmdSeesTheWholeStatus) {
  if (!program_.under_wine()) GTEST_SKIP() << "cmd runs under wine only";
  // cmd takes a Windows path; wine maps the root of the file system to drive Z:.
  std::string windows_path = "Z:" + program_.path;
  for (char& ch : windows_path) {
    if (ch == '/') ch = '\\';
  }
  for (const FailureCase& tc : kFailures) {
    for (const bool ms : {false, true}) {
      SCOPED_TRACE(::testing::Message() << tc.name << (ms ? ", memband_d_ms" : ", memband_d"));
      const std::string command =
          windows_path + (ms ? " memband_d_ms" : " memband_d") + " & echo %ERRORLEVEL%";
      ChildOptions options;
      options.input = tc.input;
      std::vector<std::string> argv = program_command("cmd");
      argv.insert(argv.end(), {"/c", command});
      const ChildResult result = run_child(argv, options);
      const std::string expected = std::to_string(ms ? 1 : tc.errorlevel_d) + "\r\n";
      ASSERT_GE(result.out.size(), expected.size());
      EXPECT_EQ(result.out.substr(result.out.size() - expected.size()), expected);
    }
  }
}

struct AnswerCase {
  const char* input;
  const char* first;  // the first answer, when it draws a complaint
  const char* shown;  // the answer shown as entered
  const char* memory;
};

TEST_F(Console, AnAnswerTheProgramReadsRunsTheBenchmark) {
  const AnswerCase cases[] = {
      {"5\n8\n", "5", "8", "  432"},
      {"4\r\n", nullptr, "4", "  216"},
      {"8\r\n", nullptr, "8", "  432"},
  };
  for (const AnswerCase& tc : cases) {
    for (const bool ms : {false, true}) {
      SCOPED_TRACE(::testing::Message() << tc.input << (ms ? ", memband_d_ms" : ", memband_d"));
      const ChildResult result = run({ms ? "memband_d_ms" : "memband_d"}, tc.input);
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_EQ(result.err, "");
      const std::string expected = kHmm + kAsk + (tc.first ? complaint(ms, tc.first) : "") +
                                   entered(ms, tc.shown) +
                                   " Array size =   18901234\r\n"
                                   " Offset     =          0\r\n"
                                   " The total memory requirement is" +
                                   tc.memory + " MB\r\n";
      EXPECT_EQ(result.out.substr(0, expected.size()), expected);
      const std::string sum_c = ms ? " Sum of c is =    5.81301544855357D+018\r\n"
                                   : " Sum of c is =   5.813015448553570E+018\r\n";
      ASSERT_GE(result.out.size(), sum_c.size());
      EXPECT_EQ(result.out.substr(result.out.size() - sum_c.size()), sum_c);
    }
  }
}

TEST_F(Console, AClockThatDoesNotAdvanceIsToldOnStandardError) {
  for (const bool ms : {false, true}) {
    for (const char* clocks : {"frozen-clock", "frozen-clocks"}) {
      const std::string variant = ms ? "memband_d_ms" : "memband_d";
      SCOPED_TRACE(clocks);
      const ChildResult result = run({variant, clocks}, "8\n");
      EXPECT_EQ(result.exit_code, 71) << variant;
      EXPECT_EQ(result.err,
                variant + ": the time-of-day clock does not advance" + program_.line_end());
      const std::string rule = " ----------------------------------------------------\r\n";
      ASSERT_GE(result.out.size(), rule.size());
      EXPECT_EQ(result.out.substr(result.out.size() - rule.size()), rule) << variant;
    }
  }
}

}  // namespace
}  // namespace memband::testing
