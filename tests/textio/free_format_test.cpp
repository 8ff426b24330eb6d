/*
 * Checks how a list of texts and numbers becomes output records of at most 80 columns. Each
 * statement is formatted in layout A and layout B, and split_records cuts the result at CR LF and
 * fails if anything follows the last one. The layouts differ in two ways that the cases keep
 * coming back to: B puts a blank between a number and a following text, and A starts a new record
 * where B splits a text to fill the current one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/records.hpp"
#include "textio/free_format.hpp"

namespace memband::textio {
namespace {

struct StatementCase {
  const char* name;
  std::vector<Value> items;
  std::vector<std::string> layout_a;  // the records, without CR LF
  std::vector<std::string> layout_b;
};

using memband::testing::split_records;

// In k80 the character at column n is the last digit of n, so a broken piece shows where it was
// cut.
const std::string k52(52, '-');
const std::string k80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// The last case shows both kinds of break. The opening blank, 36 characters of text and the number
// use 49 columns. The closing text has 34, which would make 83, so A moves it whole to a new
// record. B adds its blank, fits 30 characters to reach 80 and carries over the last four, mber.
TEST(FreeFormat, ReportStatementsInBothLayouts) {
  const StatementCase cases[] = {
      {"rule line", {std::string_view(k52)}, {" " + k52}, {" " + k52}},
      {"G2",
       {"of ", 29015, " microseconds"},
       {" of        29015 microseconds"},
       {" of        29015  microseconds"}},
      {"G3",
       {"   (= ", 2902, " clock ticks)"},
       {"    (=         2902 clock ticks)"},
       {"    (=         2902  clock ticks)"}},
      {"C1",
       {"Sum of a is = ", 21798807941554601984.0},
       {" Sum of a is =   2.179880794155460E+019"},
       {" Sum of a is =    2.17988079415546D+019"}},
      {"prompt",
       {"Please enter the number of Bytes per DOUBLE PRECISION", " number : "},
       {" Please enter the number of Bytes per DOUBLE PRECISION number : "},
       {" Please enter the number of Bytes per DOUBLE PRECISION number : "}},
      {"complaint",
       {"Your answer ", 7, " does not make sense."},
       {" Your answer            7 does not make sense."},
       {" Your answer            7  does not make sense."}},
      {"granularity message",
       {"Your clock granularity appears to be less ", "than one microsecond"},
       {" Your clock granularity appears to be less than one microsecond"},
       {" Your clock granularity appears to be less than one microsecond"}},
      {"manually entered",
       {"You have manually entered a size of ", 8, " bytes per DOUBLE PRECISION number"},
       {" You have manually entered a size of            8", "  bytes per DOUBLE PRECISION number"},
       {" You have manually entered a size of            8  bytes per DOUBLE PRECISION nu",
        " mber"}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(split_records(format_free(tc.items, FreeLayout::A)), tc.layout_a) << tc.name;
    EXPECT_EQ(split_records(format_free(tc.items, FreeLayout::B)), tc.layout_b) << tc.name;
  }
}

// Both layouts give 12 columns here, in different ways: A's integer field is 12 wide and gets no
// extra blank, while B writes a blank and then 11 columns.
TEST(FreeFormat, NumbersAtTheStartOfARecord) {
  const std::vector<Value> integer = {5};
  EXPECT_EQ(split_records(format_free(integer, FreeLayout::A)),
            std::vector<std::string>{"           5"});
  EXPECT_EQ(split_records(format_free(integer, FreeLayout::B)),
            std::vector<std::string>{"           5"});  // a blank, then 11 columns
  const std::vector<Value> most_negative = {-2147483647 - 1};
  EXPECT_EQ(split_records(format_free(most_negative, FreeLayout::A)),
            std::vector<std::string>{" -2147483648"});
  EXPECT_EQ(split_records(format_free(most_negative, FreeLayout::B)),
            std::vector<std::string>{" -2147483648"});
  const std::vector<Value> two = {2.0};
  EXPECT_EQ(split_records(format_free(two, FreeLayout::A)),
            std::vector<std::string>{"   2.00000000000000     "});
}

// Neighbouring texts join with nothing between them. In B the separating blank comes only after a
// number, so 1, x, y gives 1 xy and not 1 x y.
TEST(FreeFormat, TextsJoinAndTextAfterNumber) {
  const std::vector<Value> texts = {"ab", "cd"};
  EXPECT_EQ(split_records(format_free(texts, FreeLayout::A))[0], " abcd");
  EXPECT_EQ(split_records(format_free(texts, FreeLayout::B))[0], " abcd");
  const std::vector<Value> number_text = {1, "x", "y", 2, 3};
  EXPECT_EQ(split_records(format_free(number_text, FreeLayout::A))[0],
            "           1xy           2           3");
  EXPECT_EQ(split_records(format_free(number_text, FreeLayout::B))[0],
            "           1 xy           2           3");
}

// The blank that opens a record counts towards the 80 columns, which leaves 79 for text; the
// continuation record opens with a blank as well.
TEST(FreeFormat, EightyCharacterTextBreaksAfterSeventyNine) {
  const std::vector<Value> items = {std::string_view(k80)};
  const std::vector<std::string> expected = {" " + k80.substr(0, 79), " 0"};
  EXPECT_EQ(split_records(format_free(items, FreeLayout::A)), expected);
  EXPECT_EQ(split_records(format_free(items, FreeLayout::B)), expected);
}

// The text is too long for any one record, so A, having moved to a new one, must still break it
// after 79 characters. B uses 49 columns, a blank and 30 characters, and goes on from character
// 30.
TEST(FreeFormat, LayoutABreaksBeforeATextThatDoesNotFitTheRest) {
  // 49 columns used, then an 80-character text: a new record, never one of 81 columns.
  const std::vector<Value> items = {"You have manually entered a size of ", 8,
                                    std::string_view(k80)};
  const std::vector<std::string> a = split_records(format_free(items, FreeLayout::A));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[1], " " + k80.substr(0, 79));
  EXPECT_EQ(a[2], " 0");
  const std::vector<std::string> b = split_records(format_free(items, FreeLayout::B));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].size(), 80u);
  EXPECT_EQ(b[1], " " + k80.substr(30));
}

// Numbers are never split. Six integers use 72 columns and a seventh would need 84; three doubles
// also use 72 and a fourth would need 96.
TEST(FreeFormat, NumbersMoveToANewRecordWhenTheFieldDoesNotFit) {
  std::vector<Value> items;
  for (int i = 0; i < 7; ++i) items.push_back(i);
  const auto a = split_records(format_free(items, FreeLayout::A));  // six fields of 12
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].size(), 72u);
  EXPECT_EQ(a[1], "           6");
  const auto b = split_records(format_free(items, FreeLayout::B));  // six fields of 1 + 11
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].size(), 72u);
  const std::vector<Value> doubles = {1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(split_records(format_free(doubles, FreeLayout::A)).size(), 2u);  // 3 x 24 = 72
  EXPECT_EQ(split_records(format_free(doubles, FreeLayout::B)).size(), 2u);
}

// The statements put breaks in awkward places: a text that needs at least four records, long texts
// next to numbers, and a 79-character text that fills its record exactly, so that the number after
// it has no column left.
TEST(FreeFormat, NoRecordIsLongerThanEightyColumns) {
  const std::string long_text(250, 'x');
  const std::vector<std::vector<Value>> statements = {
      {std::string_view(long_text)},
      {"a", 1, std::string_view(long_text), 2.5, std::string_view(k80), -3},
      {std::string_view(k80), std::string_view(k80), 1, 2, 3, 4, 5, 6, 7},
      {std::string_view(long_text.data(), 79), 1.0, 1.0},
  };
  for (const FreeLayout layout : {FreeLayout::A, FreeLayout::B}) {
    for (const auto& statement : statements) {
      for (const std::string& record : split_records(format_free(statement, layout))) {
        EXPECT_LE(record.size(), 80u) << record;
        EXPECT_FALSE(record.empty());
      }
    }
  }
}

// Even with nothing to write, a record comes out, holding just its opening blank. An empty text
// adds nothing to it.
TEST(FreeFormat, EmptyStatementIsASingleBlank) {
  EXPECT_EQ(format_free({}, FreeLayout::A), " \r\n");
  EXPECT_EQ(format_free({}, FreeLayout::B), " \r\n");
  const std::vector<Value> empty_text = {""};
  EXPECT_EQ(format_free(empty_text, FreeLayout::A), " \r\n");
}

}  // namespace
}  // namespace memband::textio
