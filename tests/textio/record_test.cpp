/*
 * Checks how a layout and a list of values become text records ending in CR LF. Most tests call
 * format_record() directly and compare its output with whole expected lines, often for both number
 * styles, since these agree except on special values such as infinity. Small layouts declared
 * between the tests isolate the walk's rules: where it resumes when values are left over, when it
 * stops, and when skipped columns turn into blanks. The last test goes through RecordWriter and
 * looks at what reaches the sink.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/records.hpp"
#include "tests/support/scripted.hpp"
#include "textio/record.hpp"

namespace memband::textio {
namespace {

// A layout, the values fed to it and the text expected from both number styles; name appears in
// the failure message.
struct RecordCase {
  const char* name;
  RecordLayout layout;
  std::vector<Value> values;
  const char* expected;  // records without their CR LF, joined by '|'
};

// The records of `text`, joined by '|'.
std::string records_of(const std::string& text) {
  const std::vector<std::string> records = memband::testing::split_records(text);
  std::string joined;
  // The separator goes before each record but the first, so an empty first record still shows as a
  // leading '|'.
  for (std::size_t i = 0; i < records.size(); ++i) joined += (i == 0 ? "" : "|") + records[i];
  return joined;
}

constexpr std::string_view kHyphens46 = "----------------------------------------------";

// A number too wide for its field turns into asterisks that fill the field: -1027 needs five
// characters where four are given, 1000000 needs seven in six, and -86399.9700 needs eleven in
// ten. Negative values that round to zero, such as -0.00004, lose their sign.
TEST(WriteRecord, ReportLinesOfBothPrograms) {
  const RecordCase cases[] = {
      {"P1", PlainLayout, {kHyphens46}, "----------------------------------------------"},
      {"P2",
       DigitsLayout,
       {"Double precision appears to have ", 16, " digits of accuracy"},
       " Double precision appears to have 16 digits of accuracy"},
      {"P3",
       AssumeLayout,
       {"Assuming ", 8, " bytes per DOUBLE PRECISION word"},
       " Assuming 8 bytes per DOUBLE PRECISION word"},
      {"S1", SizeLayout, {"Array size = ", 18901234}, " Array size =   18901234"},
      {"S2", SizeLayout, {"Offset     = ", 0}, " Offset     =          0"},
      {"S3",
       MemoryLayout,
       {"The total memory requirement is ", 432, " MB"},
       " The total memory requirement is  432 MB"},
      {"S3 -1027",
       MemoryLayout,
       {"The total memory requirement is ", -1027, " MB"},
       " The total memory requirement is **** MB"},
      {"S4",
       TrialsLayout,
       {"You are running each test ", 10, " times"},
       " You are running each test  10 times"},
      {"S5",
       TrialsLayout,
       {"The *best* time for each test is used"},
       " The *best* time for each test is used"},
      {"S6",
       GranularityLayout,
       {"Your clock granularity/precision appears to be ", 10000, " microseconds"},
       " Your clock granularity/precision appears to be  10000 microseconds"},
      {"S6 1000000",
       GranularityLayout,
       {"Your clock granularity/precision appears to be ", 1000000, " microseconds"},
       " Your clock granularity/precision appears to be ****** microseconds"},
      {"T0", HeaderLayout, {}, "Function     Rate (MB/s)  RMS time   Min time  Max time"},
      {"T1",
       RowLayout,
       {"Copy:      ", 2326.3057, 0.13308, 0.13, 0.14},
       "Copy:       2326.3057      0.1331      0.1300      0.1400"},
      {"T1 negative",
       RowLayout,
       {"Copy:      ", -0.11, -0.00004, -0.0, -86399.97},
       "Copy:         -0.1100      0.0000      0.0000  **********"},
  };
  for (const auto& tc : cases) {
    for (const FixedStyle style : {FixedStyle::ExactRounding, FixedStyle::DigitArithmetic}) {
      EXPECT_EQ(records_of(format_record(tc.layout, tc.values, style)), tc.expected) << tc.name;
    }
  }
}

// ExactRounding writes the word centred in the ten columns, with a blank on each side, while
// DigitArithmetic fills all ten with plus signs.
TEST(WriteRecord, InfiniteRateShowsPerProgram) {
  const std::vector<Value> row = {"Copy:      ", std::numeric_limits<double>::infinity(), 0.0, 0.0,
                                  0.0};
  EXPECT_EQ(records_of(format_record(RowLayout, row, FixedStyle::ExactRounding)),
            "Copy:       Infinity       0.0000      0.0000      0.0000");
  EXPECT_EQ(records_of(format_record(RowLayout, row, FixedStyle::DigitArithmetic)),
            "Copy:      ++++++++++      0.0000      0.0000      0.0000");
}

TEST(WriteRecord, RowIsFiftySevenCharactersWithNoTrailingBlank) {
  const std::string text = format_record(
      RowLayout, std::vector<Value>{"Add:       ", 1.0, 2.0, 3.0, 4.0}, FixedStyle::ExactRounding);
  // The text takes 11 columns, the rate 10 and each of the three times 2 + 10, which makes 57; CR
  // LF adds two. From index 55 only the last two digits and the line end remain, so a trailing
  // blank would show.
  EXPECT_EQ(text.size(), 57u + 2u);
  EXPECT_EQ(text.substr(55), "00\r\n");
}

// The first group runs twice and takes 1.0 and 2.0, then the last group takes "x" and 7. The
// remaining "y" and 9 start a new record at that last group, so neither "<" nor ">" is repeated.
constexpr LayoutItem kTwoGroups[] = {Literal("<"), Group(2, std::span(layout_items::kRowNumbers)),
                                     Literal(">"), Group(1, std::span(layout_items::kSize))};
constexpr LayoutItem kNoGroup[] = {Text(), Literal("!")};
// The trailing Skip is there to show that skipped columns at the end of a record leave no blanks.
constexpr LayoutItem kSkipThenText[] = {Skip(3), Text(), Skip(4)};

TEST(WriteRecord, ValuesBeyondTheLayoutBeginNewRecordsAtTheLastGroup) {
  // The walk resumes at the last top-level Group, its count applying afresh.
  const std::vector<Value> values = {1.0, 2.0, "x", 7, "y", 9};
  EXPECT_EQ(records_of(format_record(kTwoGroups, values, FixedStyle::ExactRounding)),
            "<    1.0000      2.0000  > x         7| y         9");
  // Without a group the walk resumes at the first item.
  EXPECT_EQ(records_of(format_record(kNoGroup, std::vector<Value>{"a", "b", "c"},
                                     FixedStyle::ExactRounding)),
            "a!|b!|c!");
}

TEST(WriteRecord, SkipsBecomeBlanksOnlyBeforeStoredCharacters) {
  EXPECT_EQ(records_of(
                format_record(kSkipThenText, std::vector<Value>{"abc"}, FixedStyle::ExactRounding)),
            "   abc");
  // No value: the walk stops at the first Text, and the leading Skip stores nothing.
  EXPECT_EQ(format_record(kSkipThenText, {}, FixedStyle::ExactRounding), "\r\n");
}

constexpr LayoutItem kSkipThenEmptyLiteral[] = {Literal("ab"), Skip(3), Literal("")};
constexpr LayoutItem kAnkGroup[] = {Literal(" Ank"), Skip(1), Text()};
// After "x" and "y" the record is full, and the third value resumes at the group, with its literal
// in front.
constexpr LayoutItem kResumeOnAnk[] = {Text(), Group(1, kAnkGroup)};

// An empty text uses up its value but stores nothing, so a Skip before it has nothing to be filled
// for. In the third case the second record therefore ends at " Ank" without the blank, and in the
// last case the empty value yields an empty record before "   z".
TEST(WriteRecord, EmptyTextsStoreNoCharacterSoSkippedColumnsStayOut) {
  const RecordCase cases[] = {
      {"Skip(3), Text() of \"\"", kSkipThenText, {""}, ""},
      {"Literal(ab), Skip(3), Literal()", kSkipThenEmptyLiteral, {}, "ab"},
      {"resumed on Literal( Ank), Skip(1), Text() of \"\"",
       kResumeOnAnk,
       {"x", "y", ""},
       "x Ank y| Ank"},
      {"an empty text before a stored one", kSkipThenText, {"", "z"}, "|   z"},
  };
  for (const auto& tc : cases) {
    for (const FixedStyle style : {FixedStyle::ExactRounding, FixedStyle::DigitArithmetic}) {
      EXPECT_EQ(records_of(format_record(tc.layout, tc.values, style)), tc.expected) << tc.name;
    }
  }
}

// This layout has no item that takes a value, so a walk that started over while values remained
// would never end. The header comes out once and the stray value is not written.
TEST(WriteRecord, HeaderWithValuesDoesNotRepeatForever) {
  EXPECT_EQ(records_of(format_record(HeaderLayout, std::vector<Value>{"stray"},
                                     FixedStyle::ExactRounding)),
            "Function     Rate (MB/s)  RMS time   Min time  Max time");
}

// The layout expects a text first and gets a double. The suite name ends in DeathTest because
// GoogleTest runs such suites before the others.
TEST(WriteRecordDeathTest, AValueOfTheWrongKindFailsAnAssertionInTheSanitizerBuild) {
#ifndef MEMBAND_EXPECT_ASSERTIONS
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  EXPECT_DEATH(format_record(SizeLayout, std::vector<Value>{1.0}, FixedStyle::ExactRounding),
               "value kind does not match its layout item");
#endif
}

// The sink is checked after each call, so a record has to arrive complete with its CR LF before
// the next one begins. The blank before "second" comes from the free format; the plain layout adds
// none.
TEST(RecordWriter, WritesCompleteRecordsToItsSink) {
  memband::testing::StringSink sink;
  RecordWriter writer(sink, FreeLayout::B, FixedStyle::DigitArithmetic);
  writer.write_record(PlainLayout, {"first"});
  EXPECT_EQ(sink.text(), "first\r\n");
  writer.write_free({"second"});
  EXPECT_EQ(sink.text(), "first\r\n second\r\n");
}

}  // namespace
}  // namespace memband::textio
