/*
 * Checks that record formatting and integer reading give the same results while the process runs
 * under a locale whose decimal point is a comma. The fixture switches the whole C locale before
 * the test body and puts "C" back afterwards; the body compares full output strings and two reads.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "tests/support/scripted.hpp"
#include "textio/free_format.hpp"
#include "textio/reader.hpp"
#include "textio/record.hpp"

namespace memband::textio {
namespace {

// The report and the reader never depend on the C locale's decimal point.
class CommaDecimalLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) return;
    }
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  // The locale belongs to the whole process, so tests that run later in the same binary would
  // inherit the comma without this.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaDecimalLocale, SameRecordsAndReads) {
  // Without this check the test could pass under a locale that uses a period and prove nothing.
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  const std::vector<Value> row = {"Copy:      ", 2326.3057, 0.13308, 0.13, 0.14};
  EXPECT_EQ(format_record(RowLayout, row, FixedStyle::ExactRounding),
            "Copy:       2326.3057      0.1331      0.1300      0.1400\r\n");
  EXPECT_EQ(format_record(RowLayout, row, FixedStyle::DigitArithmetic),
            "Copy:       2326.3057      0.1331      0.1300      0.1400\r\n");
  const std::vector<Value> sum = {"Sum of b is = ", 4359761588853745152.0};
  EXPECT_EQ(format_free(sum, FreeLayout::A), " Sum of b is =   4.359761588853745E+018\r\n");
  EXPECT_EQ(format_free(sum, FreeLayout::B), " Sum of b is =    4.35976158885375D+018\r\n");
  const std::vector<Value> two = {2.0};
  EXPECT_EQ(format_free(two, FreeLayout::B), "   2.00000000000000     \r\n");
  for (const ReaderStyle style : {ReaderStyle::Terse, ReaderStyle::Diagnostic}) {
    memband::testing::ScriptedLines in({"8.7"});
    EXPECT_EQ(read_integer(in, style).value, 8);
  }
}

}  // namespace
}  // namespace memband::textio
