/*
 * Runs scripted input lines through the free-format integer reader and checks the status, the
 * value, the failure report and the exit code. The tables give the expected outcome for both
 * reader styles side by side, and expect_reads() plays each row once per style. The later tests
 * take a failed ReadResult, pass it to the report and status functions together with the number of
 * lines read, and then check the variant that ends the process, which needs a child process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "tests/support/scripted.hpp"
#include "textio/reader.hpp"

namespace memband::textio {
namespace {

using memband::testing::ScriptedLines;

// The expected reports below are built from the same call, so the tests hold on each platform
// whatever the console is called there.
const std::string_view kDevice = platform::console_input_name();

// One input script with the outcome expected from each style. The value counts only beside
// kAssigned; the 0 next to other statuses is filler that is not compared.
struct ReadCase {
  std::vector<std::string> lines;
  ReadStatus status_d;  // memband_d
  std::int32_t value_d;
  ReadStatus status_ms;  // memband_d_ms
  std::int32_t value_ms;
};

// The brackets keep empty lines visible in a failure message: the lines "" and "4" become "[][4]".
std::string describe(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "[" + line + "]";
  return text;
}

constexpr ReadStatus kAssigned = ReadStatus::Assigned;
constexpr ReadStatus kNoValue = ReadStatus::NoValue;
constexpr ReadStatus kSyntax = ReadStatus::SyntaxError;
constexpr ReadStatus kEnd = ReadStatus::EndOfInput;
constexpr ReadStatus kRange = ReadStatus::OutOfRange;
constexpr ReadStatus kZeroRepeat = ReadStatus::ZeroRepeatCount;

// Plays each case under both styles and names the input and the style when a check fails.
void expect_reads(std::span<const ReadCase> cases) {
  for (const auto& tc : cases) {
    for (const ReaderStyle style : {ReaderStyle::Terse, ReaderStyle::Diagnostic}) {
      const bool d = style == ReaderStyle::Terse;
      // A read consumes lines, so each style gets its own script; sharing one would leave the
      // second style at the end of the input.
      ScriptedLines in(tc.lines);
      const ReadResult result = read_integer(in, style);
      const ReadStatus expected = d ? tc.status_d : tc.status_ms;
      EXPECT_EQ(result.status, expected) << describe(tc.lines) << (d ? " memband_d" : " ms");
      if (expected == kAssigned) {
        EXPECT_EQ(result.value, d ? tc.value_d : tc.value_ms) << describe(tc.lines);
      }
    }
  }
}

// Blank lines before the value are skipped, and text after a separator is ignored even if it is
// not a number. A fraction is cut toward zero, so "-8.9" gives -8, and "3*-2.5" drops the repeat
// count and gives -2. The smallest value is spelled -2147483647 - 1 because 2147483648 by itself
// does not fit a 32-bit int.
TEST(ReadInteger, AcceptedForms) {
  const ReadCase cases[] = {
      {{"8"}, kAssigned, 8, kAssigned, 8},
      {{"", "   ", "\t", "4"}, kAssigned, 4, kAssigned, 4},
      {{"  8  "}, kAssigned, 8, kAssigned, 8},
      {{"4 8"}, kAssigned, 4, kAssigned, 4},
      {{"8,9"}, kAssigned, 8, kAssigned, 8},
      {{"8 bytes, I think"}, kAssigned, 8, kAssigned, 8},
      {{"8/"}, kAssigned, 8, kAssigned, 8},
      {{"+8"}, kAssigned, 8, kAssigned, 8},
      {{"-8"}, kAssigned, -8, kAssigned, -8},
      {{"2*4"}, kAssigned, 4, kAssigned, 4},
      {{"3*-2.5"}, kAssigned, -2, kAssigned, -2},
      {{"8.7"}, kAssigned, 8, kAssigned, 8},
      {{"-8.9"}, kAssigned, -8, kAssigned, -8},
      {{"4.0"}, kAssigned, 4, kAssigned, 4},
      {{"8.99"}, kAssigned, 8, kAssigned, 8},
      {{"8e0"}, kAssigned, 8, kAssigned, 8},
      {{"8E+1"}, kAssigned, 80, kAssigned, 80},
      {{"8d0"}, kAssigned, 8, kAssigned, 8},
      {{".5"}, kAssigned, 0, kAssigned, 0},
      {{"8."}, kAssigned, 8, kAssigned, 8},
      {{"1e-400"}, kAssigned, 0, kAssigned, 0},
      {{"2147483647"}, kAssigned, 2147483647, kAssigned, 2147483647},
      {{"-2147483648"}, kAssigned, -2147483647 - 1, kAssigned, -2147483647 - 1},
      {{"0"}, kAssigned, 0, kAssigned, 0},
  };
  expect_reads(cases);
}

// A slash, an empty place before a comma and a repeat count with nothing after it are null values:
// the read succeeds but assigns nothing. That sets them apart from the syntax errors tested
// further down.
TEST(ReadInteger, ValuesThatLeaveTheVariableUnchanged) {
  const ReadCase cases[] = {
      {{"/"}, kNoValue, 0, kNoValue, 0},    {{"  / 8"}, kNoValue, 0, kNoValue, 0},
      {{",8"}, kNoValue, 0, kNoValue, 0},   {{"3*"}, kNoValue, 0, kNoValue, 0},
      {{"3*,4"}, kNoValue, 0, kNoValue, 0},
  };
  expect_reads(cases);
}

// Terse rejects a carriage return and logical words, while Diagnostic takes the first as a blank
// and the second as 1 or 0. In Diagnostic a number with a decimal point passes through a float,
// whose 24-bit significand cannot hold 16777217 (2^24 + 1), so 16777216 comes back. The zero
// repeat count and the range errors are the same in both styles.
TEST(ReadInteger, StyleDifferences) {
  const ReadCase cases[] = {
      {{"8\r"}, kSyntax, 0, kAssigned, 8},  // a Windows line end is a blank in memband_d_ms
      {{"\r", "4\r"}, kSyntax, 0, kAssigned, 4},
      {{"T"}, kSyntax, 0, kAssigned, 1},
      {{".false."}, kSyntax, 0, kAssigned, 0},
      {{"true"}, kSyntax, 0, kAssigned, 1},
      {{"0*4"}, kZeroRepeat, 0, kZeroRepeat, 0},
      {{"2147483648"}, kRange, 0, kRange, 0},
      {{"-2147483649"}, kRange, 0, kRange, 0},
      {{"3e9"}, kRange, 0, kRange, 0},
      {{"1e400"}, kRange, 0, kRange, 0},
      {{"1e39"}, kRange, 0, kRange, 0},                            // past a float, and past 32 bits
      {{"16777217.0"}, kAssigned, 16777217, kAssigned, 16777216},  // read as a float
  };
  expect_reads(cases);
}

TEST(ReadInteger, Failures) {
  // 2^20 sevens are well-formed digits, so the expected status is OutOfRange and not SyntaxError,
  // however long the number is.
  const std::string megabyte_of_digits(1 << 20, '7');
  const ReadCase cases[] = {
      {{"abc"}, kSyntax, 0, kSyntax, 0},      {{}, kEnd, 0, kEnd, 0},
      {{"", "  "}, kEnd, 0, kEnd, 0},         {{"8-"}, kSyntax, 0, kSyntax, 0},
      {{"+"}, kSyntax, 0, kSyntax, 0},        {{"."}, kSyntax, 0, kSyntax, 0},
      {{"8..0"}, kSyntax, 0, kSyntax, 0},     {{"8e"}, kSyntax, 0, kSyntax, 0},
      {{"'8'"}, kSyntax, 0, kSyntax, 0},      {{"*4"}, kSyntax, 0, kSyntax, 0},
      {{"x*4"}, kSyntax, 0, kSyntax, 0},      {{"2*abc"}, kSyntax, 0, kSyntax, 0},
      {{"2*3*4"}, kSyntax, 0, kSyntax, 0},    {{std::string("8\0", 2)}, kSyntax, 0, kSyntax, 0},
      {{"\xff\xfe"}, kSyntax, 0, kSyntax, 0}, {{megabyte_of_digits}, kRange, 0, kRange, 0},
  };
  expect_reads(cases);
}

// The 8 left over on the first line is dropped, so the second read returns 16. The third read
// finds no line, and the count stays at 2 because an end of input is not a line read.
TEST(ReadInteger, EachReadStartsOnANewLine) {
  ScriptedLines in({"4 8", "16"});
  EXPECT_EQ(read_integer(in, ReaderStyle::Terse).value, 4);
  EXPECT_EQ(read_integer(in, ReaderStyle::Terse).value, 16);
  EXPECT_EQ(read_integer(in, ReaderStyle::Terse).status, ReadStatus::EndOfInput);
  EXPECT_EQ(in.lines_read(), 2);
}

TEST(FailedReadReport, MemBandDIsOneLineAndATrace) {
  ScriptedLines in({"abc"});
  const ReadResult failure = read_integer(in, ReaderStyle::Terse);
  const std::string report =
      failed_read_report(failure, ReaderStyle::Terse, {"REALSIZE", 1, kDevice}, in.lines_read());
  // Just the first line is compared in full; of the trace after it, the test asks that it name the
  // routine.
  EXPECT_EQ(report.substr(0, report.find('\n')),
            "memband_d: severe (59): syntax error in free-format input, unit -4, file " +
                std::string(platform::console_input_name()));
  EXPECT_NE(report.find("REALSIZE"), std::string::npos);
  // The low byte is the error number from the message: 59 is 0x3B, and in the cases below 24 is
  // 0x18 and 64 is 0x40.
  EXPECT_EQ(failed_read_status(failure, ReaderStyle::Terse), static_cast<int>(0xC000003Bu));

  // Built by hand with nothing but a status, which is enough to choose the number and the message.
  ReadResult end;
  end.status = ReadStatus::EndOfInput;
  EXPECT_EQ(failed_read_status(end, ReaderStyle::Terse), static_cast<int>(0xC0000018u));
  EXPECT_NE(failed_read_report(end, ReaderStyle::Terse, {"REALSIZE", 2, kDevice}, 0)
                .find("severe (24): end-of-file during read"),
            std::string::npos);
  ReadResult range;
  range.status = ReadStatus::OutOfRange;
  EXPECT_EQ(failed_read_status(range, ReaderStyle::Terse), static_cast<int>(0xC0000040u));
}

TEST(FailedReadReport, MemBandDMsShowsTheLineWithAMarker) {
  // The blank first line is skipped but still counted, which is why the report says two records
  // read. The control character at the end must be printed as a question mark.
  ScriptedLines in({"", "  8x\x01"});
  const ReadResult failure = read_integer(in, ReaderStyle::Diagnostic);
  ASSERT_EQ(failure.status, ReadStatus::SyntaxError);
  // Columns count from zero: two blanks and the 8 come before the x. The report indents the line
  // by four, so the caret stands after 4 + 3 = 7 blanks.
  EXPECT_EQ(failure.column, 3u);
  const std::string report = failed_read_report(failure, ReaderStyle::Diagnostic,
                                                {"REALSIZE", 2, kDevice}, in.lines_read());
  const std::string expected =
      "\n\nmemband_d_ms: run-time error 140: invalid integer\n"
      "  routine REALSIZE, read statement 2\n"
      "  statement: free-format READ\n"
      "  unit 5, connected to " +
      std::string(platform::console_input_name()) +
      "\n"
      "  form: FORMATTED, access: SEQUENTIAL\n"
      "  records read: 2, records written: 0\n"
      "  current input line:\n"
      "      8x?\n"
      "       ^\n"
      "Active routines:\n"
      "  REALSIZE\n"
      "  MEMBAND (main program)\n"
      "End of diagnostics\n";
  EXPECT_EQ(report, expected);
  EXPECT_EQ(failed_read_status(failure, ReaderStyle::Diagnostic), 1);
}

TEST(FailedReadReport, LongLinesShowAWindowAroundTheError) {
  // The error is the q at index 5001 of a line of 10002 characters, far from both ends, so the
  // window has to be cut on both sides.
  const std::string line = std::string(5000, ' ') + "8q" + std::string(5000, 'z');
  ScriptedLines in({line});
  const ReadResult failure = read_integer(in, ReaderStyle::Diagnostic);
  const std::string report =
      failed_read_report(failure, ReaderStyle::Diagnostic, {"REALSIZE", 1, kDevice}, 1);
  // 20 is the length of the searched text with its newline, so shown is the index where the
  // window's first character stands.
  const auto shown = report.find("current input line:\n") + 20;
  const std::string window = report.substr(shown, report.find('\n', shown) - shown);
  // The marker line begins one past the newline that ends the window and runs up to the next
  // newline.
  const std::string marker =
      report.substr(shown + window.size() + 1,
                    report.find('\n', shown + window.size() + 1) - shown - window.size() - 1);
  EXPECT_LE(window.size(), 80u);
  // The caret is the marker's last character, so the same index in the window must hold the
  // character it points at.
  EXPECT_EQ(window[marker.size() - 1], 'q');
  EXPECT_EQ(marker.back(), '^');
}

// Gives the death tests one statement that builds the script and reads from it, so both happen in
// the child process. The value read is dropped.
void read_or_exit(std::vector<std::string> lines, ReaderStyle style) {
  ScriptedLines in(std::move(lines));
  std::int32_t target = 0;
  read_integer_or_exit(in, style, {"REALSIZE", 1, kDevice}, target);
}

// The patterns are regular expressions matched against the child's standard error, hence the
// escaped parentheses. Diagnostic ends with 1, with the error number appearing in its text alone.
TEST(FailedReadDeathTest, ExitsWithEachProgramsStatus) {
  // memband_d ends with 0xC0000000 + its error number: a POSIX parent sees the low byte.
  EXPECT_EXIT(read_or_exit({"abc"}, ReaderStyle::Terse), ::testing::ExitedWithCode(0x3B),
              "severe \\(59\\)");
  EXPECT_EXIT(read_or_exit({}, ReaderStyle::Terse), ::testing::ExitedWithCode(0x18),
              "severe \\(24\\)");
  EXPECT_EXIT(read_or_exit({"2147483648"}, ReaderStyle::Terse), ::testing::ExitedWithCode(0x40),
              "severe \\(64\\)");
  EXPECT_EXIT(read_or_exit({"0*4"}, ReaderStyle::Diagnostic), ::testing::ExitedWithCode(1),
              "run-time error 138: invalid repetition value");
}

// The slash is a null value, so the 7 set beforehand must survive; the second read then replaces
// it with 5.
TEST(ReadIntegerOrExit, AssignsOrKeepsTheVariable) {
  std::int32_t target = 7;
  ScriptedLines slash({"/"});
  read_integer_or_exit(slash, ReaderStyle::Terse, {"REALSIZE", 1, kDevice}, target);
  EXPECT_EQ(target, 7);
  ScriptedLines five({"5"});
  read_integer_or_exit(five, ReaderStyle::Diagnostic, {"REALSIZE", 1, kDevice}, target);
  EXPECT_EQ(target, 5);
}

}  // namespace
}  // namespace memband::textio
