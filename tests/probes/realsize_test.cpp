/*
 * Drives REALSIZE down both of its paths: a digits probe that succeeds settles the word size at
 * once, and one that returns 0 makes it ask at the console. The helper realsize feeds it scripted
 * answers and collects the report in memory, while a Program chooses the number layout and the
 * style of read errors. The expected console text is put together by complaint and entered. Cases
 * that end the process, through a read error or through realsize_on_stdin, run as death tests in a
 * child process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "probes/probes.hpp"
#include "tests/support/scripted.hpp"

namespace memband::probes {
namespace {

using memband::testing::ScriptedLines;
using textio::FixedStyle;
using textio::FreeLayout;
using textio::ReaderStyle;

const std::string kHyphens(46, '-');

struct Program {
  const char* name;
  FreeLayout free_layout;
  FixedStyle fixed_style;
  ReaderStyle reader;
};

const Program kD{"memband_d", FreeLayout::A, FixedStyle::ExactRounding, ReaderStyle::Terse};
const Program kMs{"memband_d_ms", FreeLayout::B, FixedStyle::DigitArithmetic,
                  ReaderStyle::Diagnostic};

struct Outcome {
  std::int32_t result;
  std::string report;
};

// The answers may be empty when the probe succeeds, as nothing is then read. With a failing probe,
// running out of them counts as end of file and ends the process.
Outcome realsize(const Program& program, std::vector<std::string> answers, DigitsProbe probe) {
  memband::testing::StringSink sink;
  textio::RecordWriter out(sink, program.free_layout, program.fixed_style);
  ScriptedLines in(std::move(answers));
  const std::int32_t result = REALSIZE(out, in, program.reader, probe);
  return {result, sink.text()};
}

int probe_fails() { return 0; }
// Eight and nine digits lie on either side of the border between 4 and 8 bytes.
int probe_single() { return 8; }
int probe_nine() { return 9; }

TEST(Realsize, IeeeDoubleResolvesSixteenDigits) {
  EXPECT_EQ(count_decimal_digits(), 16);
  for (const Program& program : {kD, kMs}) {
    const Outcome outcome = realsize(program, {}, count_decimal_digits);
    EXPECT_EQ(outcome.result, 8);
    EXPECT_EQ(outcome.report, kHyphens + "\r\n" +
                                  " Double precision appears to have 16 digits of accuracy\r\n"
                                  " Assuming 8 bytes per DOUBLE PRECISION word\r\n" +
                                  kHyphens + "\r\n")
        << program.name;
  }
}

TEST(Realsize, EightDigitsMeanFourBytesAndNineMeanEight) {
  const Outcome single = realsize(kD, {}, probe_single);
  EXPECT_EQ(single.result, 4);
  EXPECT_NE(single.report.find(" Double precision appears to have  8 digits of accuracy\r\n"
                               " Assuming 4 bytes per DOUBLE PRECISION word\r\n"),
            std::string::npos);
  EXPECT_EQ(realsize(kMs, {}, probe_nine).result, 8);
}

const char* const kHmm = " Hmmmm.  I am unable to determine the size.\r\n";
const char* const kAsk = " Please enter the number of Bytes per DOUBLE PRECISION number : \r\n";
const char* const kTryAgain = " Try again.\r\n";

std::string complaint(const Program& program, const char* answer) {
  // Layout A: a 12-column field; layout B: a blank, 11 columns, and a blank before the text.
  const bool a = program.free_layout == FreeLayout::A;
  // The number is right-aligned, so "16" gets 10 blanks in front. An answer of more than 12
  // characters would wrap the unsigned difference.
  const std::string number = std::string(12 - std::string(answer).size(), ' ') + answer;
  return std::string(" Your answer ") + number + (a ? " " : "  ") + "does not make sense.\r\n" +
         kTryAgain + " Please enter the number of Bytes per DOUBLE PRECISION number : \r\n";
}

std::string entered(const Program& program, const char* answer) {
  const std::string number = std::string(11 - std::string(answer).size(), ' ') + answer;
  if (program.free_layout == FreeLayout::A) {
    return " You have manually entered a size of " + std::string(" ") + number +
           "\r\n  bytes per DOUBLE PRECISION number\r\n" + kHyphens + "\r\n";
  }
  // Layout B fills the record to 80 columns and breaks inside the word: 38 columns up to the
  // number, 11 for the number and 31 up to "nu". Layout A moves the whole text to the next line
  // instead.
  return " You have manually entered a size of  " + number +
         "  bytes per DOUBLE PRECISION nu\r\n mber\r\n" + kHyphens + "\r\n";
}

struct ConsoleCase {
  std::vector<std::string> answers;
  bool complains;
  const char* first;  // the answer shown in the complaint
  const char* shown;  // the answer shown as entered
  std::int32_t result;
};

TEST(Realsize, ConsolePathOfBothPrograms) {
  // First answers of 4 and 8 pass, while others such as 5 or 16 are refused once; the second
  // answer is then taken as it is, even 0 or -19. A blank line is passed over and 8.7 is cut to 8.
  // A "/" ends the read without storing a value, so the old one stays: 0 at the start, 7 after a
  // 7.
  const ConsoleCase cases[] = {
      {{"8"}, false, "", "8", 8},        {{"", "4"}, false, "", "4", 4},
      {{"8.7"}, false, "", "8", 8},      {{"5", "5"}, true, "5", "5", 5},
      {{"16", "0"}, true, "16", "0", 0}, {{"/", "8"}, true, "0", "8", 8},
      {{"7", "/"}, true, "7", "7", 7},   {{"-3", "-19"}, true, "-3", "-19", -19},
  };
  for (const Program& program : {kD, kMs}) {
    for (const auto& tc : cases) {
      const Outcome outcome = realsize(program, tc.answers, probe_fails);
      std::string expected = std::string(kHmm) + kAsk;
      if (tc.complains) expected += complaint(program, tc.first);
      expected += entered(program, tc.shown);
      EXPECT_EQ(outcome.report, expected) << program.name << ", " << tc.answers[0];
      EXPECT_EQ(outcome.result, tc.result) << program.name << ", " << tc.answers[0];
    }
  }
}

TEST(RealsizeDeathTest, UnreadableAnswerEndsTheProgram) {
  EXPECT_EXIT(realsize(kD, {"abc"}, probe_fails), ::testing::ExitedWithCode(59),
              "memband_d: severe \\(59\\)");
  // The 5 is refused and no second answer follows, so the end of file must be reported for read 2.
  EXPECT_EXIT(realsize(kD, {"5"}, probe_fails), ::testing::ExitedWithCode(24),
              "severe \\(24\\).*\n.*\n  REALSIZE, free-format read 2");
  // This reader style exits with 1 for both errors, so the number in the message has to tell them
  // apart.
  EXPECT_EXIT(realsize(kMs, {"abc"}, probe_fails), ::testing::ExitedWithCode(1),
              "run-time error 140: invalid integer");
  EXPECT_EXIT(realsize(kMs, {}, probe_fails), ::testing::ExitedWithCode(1),
              "run-time error 153: end of file on input");
}

// Runs REALSIZE with a failing probe on the process's real standard input, holding `input`,
// and ends with its result as the exit status.
void realsize_on_stdin(const Program& program, const std::string& input) {
  // mkstemp writes the name it chose over the X's, so the path must be a writable array.
  char path[] = "/tmp/memband-stdin-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    // No case expects 100 or 101, so a failed setup cannot pass for a result.
    std::exit(100);
  }
  close(fd);
  if (std::freopen(path, "rb", stdin) == nullptr) std::exit(101);
  // The open stream keeps the contents readable once the name is gone. The name is removed now
  // because REALSIZE may end the process before it returns.
  unlink(path);
  memband::testing::StringSink sink;
  textio::RecordWriter out(sink, program.free_layout, program.fixed_style);
  textio::StdinLines in;
  // An exit status keeps 8 bits, so the inputs used here must lead to results from 0 to 255.
  std::exit(REALSIZE(out, in, program.reader, probe_fails));
}

TEST(RealsizeDeathTest, ReadsStandardInputLineByLine) {
  // Two blank lines are passed over, the first 5 is refused and the second is accepted.
  EXPECT_EXIT(realsize_on_stdin(kD, "\n  \n5\n5\n"), ::testing::ExitedWithCode(5), "");
  EXPECT_EXIT(realsize_on_stdin(kMs, "4\r\n"), ::testing::ExitedWithCode(4), "");
  // 1048576 blanks before the 8 and no line end after it: neither a very long line nor an
  // unfinished last one may lose the answer.
  EXPECT_EXIT(realsize_on_stdin(kD, std::string(1 << 20, ' ') + "8"), ::testing::ExitedWithCode(8),
              "");
  // The length of 3 keeps the NUL in the string. Built from the literal alone it would stop after
  // the 8, which is a good answer.
  EXPECT_EXIT(realsize_on_stdin(kMs, std::string("8\0\n", 3)), ::testing::ExitedWithCode(1),
              "140: invalid integer");
  EXPECT_EXIT(realsize_on_stdin(kD, ""), ::testing::ExitedWithCode(24), "severe \\(24\\)");
}

struct StdinCase {
  const Program* program;
  const char* input;
  int status;
};

TEST(RealsizeDeathTest, OneCarriageReturnBeforeTheLineEndIsDropped) {
  // As the Windows runtime reads the console: CR LF ends a line, a CR elsewhere stays.
  const StdinCase cases[] = {
      {&kD, "8\r\n", 8},      {&kMs, "8\r\n", 8},   {&kD, "\r\n4\r\n", 4}, {&kMs, "\r\n4\r\n", 4},
      {&kD, "5\r\n8\r\n", 8}, {&kD, "4\r\r\n", 59}, {&kMs, "4\r\r\n", 4},  {&kD, "8\r", 59},
  };
  // "4\r\r\n" loses one CR and keeps the other, which the terse reader refuses with 59 and the
  // diagnostic one accepts after the 4. "8\r" has no LF, so its CR stays and the read ends with
  // 59.
  for (const auto& tc : cases) {
    // The empty pattern matches any error output, so the exit status alone decides.
    EXPECT_EXIT(realsize_on_stdin(*tc.program, tc.input), ::testing::ExitedWithCode(tc.status), "")
        << tc.program->name << ", " << ::testing::PrintToString(std::string(tc.input));
  }
}

}  // namespace
}  // namespace memband::probes
