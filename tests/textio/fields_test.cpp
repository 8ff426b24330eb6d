/*
 * Pins down, character by character, how numbers are laid out in text fields. Tables of cases go
 * through small wrappers that start from an empty string, so what is compared is the whole field
 * with its blanks. Fixed fields are checked in two rounding styles and free fields in two layouts,
 * because the same double can print differently in each. The last test checks the exact decimal
 * digits and their rounding directly, without any field around them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "textio/internal/decimal.hpp"
#include "textio/internal/fields.hpp"

namespace memband::textio::internal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The function under test appends, so starting from an empty string makes the result the field
// alone.
std::string int_field(std::int32_t value, int width) {
  std::string out;
  append_int_field(out, value, width);
  return out;
}

struct IntCase {
  std::int32_t value;
  int width;
  const char* expected;
};

// The sign counts as a column: -432 fills a width of 4, while -1027 needs five and turns the whole
// field into asterisks rather than losing a digit.
TEST(IntField, RightJustifiesWithSignAndOverflowsToAsterisks) {
  const IntCase cases[] = {
      {18901234, 10, "  18901234"},
      {0, 10, "         0"},
      {432, 4, " 432"},
      {-432, 4, "-432"},
      {-1027, 4, "****"},
      {10000, 6, " 10000"},
      {1000000, 6, "******"},
      {8, 1, "8"},
      {16, 2, "16"},
      {-5, 1, "*"},
      {2147483647, 10, "2147483647"},
      {-2147483647 - 1, 10, "**********"},  // the most negative takes 11 columns
      {-2147483647 - 1, 11, "-2147483648"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(int_field(tc.value, tc.width), tc.expected) << tc.value << " in " << tc.width;
  }
}

struct FixedCase {
  double value;
  const char* exact;       // memband_d
  const char* arithmetic;  // memband_d_ms
};

// The defaults, 10 columns with 4 decimals, are what the FixedCase tables assume; tests of other
// shapes pass their own width and decimals.
std::string fixed_field(double value, FixedStyle style, int width = 10, int decimals = 4) {
  std::string out;
  append_fixed_field(out, value, width, decimals, style);
  return out;
}

// Checks each value in both styles and names the style in the message, since one row can pass in
// one and fail in the other. The checks are not fatal, so later rows still run.
void expect_fixed(std::span<const FixedCase> cases) {
  for (const auto& tc : cases) {
    EXPECT_EQ(fixed_field(tc.value, FixedStyle::ExactRounding), tc.exact)
        << "memband_d, " << tc.value;
    EXPECT_EQ(fixed_field(tc.value, FixedStyle::DigitArithmetic), tc.arithmetic)
        << "memband_d_ms, " << tc.value;
  }
}

TEST(FixedField, OrdinaryValues) {
  const FixedCase cases[] = {
      {0.11, "    0.1100", "    0.1100"},       {2326.3057, " 2326.3057", " 2326.3057"},
      {0.13308, "    0.1331", "    0.1331"},    {12345.67891, "12345.6789", "12345.6789"},
      {3489.45856, " 3489.4586", " 3489.4586"}, {0.25, "    0.2500", "    0.2500"},
      {1.0, "    1.0000", "    1.0000"},        {9.99995, "   10.0000", "   10.0000"},
  };
  expect_fixed(cases);
}

// 0.28125 and 0.59375 are sums of powers of two, so a double holds them exactly and the fifth
// decimal is a true tie. Rounding to even gives 2812 from 2812.5 and 5938 from 5937.5. The digit
// arithmetic follows no such rule: it goes up in the first case and down in the second.
TEST(FixedField, HalfwayPointsFollowEachProgramsRule) {
  const FixedCase cases[] = {
      {0.28125, "    0.2812", "    0.2813"},  // exact tie: even / arithmetic rounds up
      {0.59375, "    0.5938", "    0.5937"},  // exact tie: even / arithmetic falls short
      {-0.59375, "   -0.5938", "   -0.5937"},
      {0.29995, "    0.2999", "    0.3000"},  // held as slightly less than the tie
      {0.00005, "    0.0001", "    0.0001"},
  };
  expect_fixed(cases);
}

// With 4 decimals in 10 columns, -9999.9999 is the negative number of largest magnitude that fits:
// sign, four digits, point, four decimals. Whether a value overflows is therefore decided after
// rounding.
TEST(FixedField, SignsOfZeroAndNegatives) {
  const FixedCase cases[] = {
      {-0.11, "   -0.1100", "   -0.1100"},
      {-0.00004, "    0.0000", "    0.0000"},  // rounds to zero: no sign
      {-0.0, "    0.0000", "    0.0000"},
      {0.0, "    0.0000", "    0.0000"},
      {-86399.97, "**********", "**********"},
      {-9999.99994, "-9999.9999", "-9999.9999"},
      {-9999.99996, "**********", "**********"},  // -10000.0000 needs 11 columns
      {-9999.99995, "-9999.9999", "**********"},  // held just above the tie
  };
  expect_fixed(cases);
}

// 99999.9999 fills all ten columns, so rounding up to 100000.0000 overflows. A true tie at
// 99999.99995 would go to that even neighbour; the exact style stays below because the stored
// double is a little under the tie.
TEST(FixedField, OverflowOnePastTheField) {
  const FixedCase cases[] = {
      {99999.99994, "99999.9999", "99999.9999"},
      {99999.99995, "99999.9999", "**********"},  // the arithmetic sum reaches 100000
      {100000.0, "**********", "**********"},
      {302419.744, "**********", "**********"},
      {1e300, "**********", "**********"},
      {-1e300, "**********", "**********"},
  };
  expect_fixed(cases);
}

struct WideFixedCase {
  double value;
  int width;
  int decimals;
  const char* exact;       // memband_d
  const char* arithmetic;  // memband_d_ms
};

// 1e22 is the largest power of ten that a double holds exactly. Its 23 digits and the point need
// 24 columns, so a width of 23 gives asterisks. The point is written even with no decimals.
TEST(FixedField, MagnitudesFromTenToTheTwentySecondUpShowWhenTheyFit) {
  const WideFixedCase cases[] = {
      {1e22, 24, 0, "10000000000000000000000.", "10000000000000000000000."},
      {-1e22, 25, 0, "-10000000000000000000000.", "-10000000000000000000000."},
      {1e22, 26, 1, " 10000000000000000000000.0", " 10000000000000000000000.0"},
      {4e22, 24, 0, "40000000000000000000000.", "40000000000000000000000."},
      {1e22, 23, 0, "***********************", "***********************"},
      // The double nearest 1e23 is 99999999999999991611392; its arithmetic sum scales to 1.
      {1e23, 25, 0, " 99999999999999991611392.", "100000000000000000000000."},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(fixed_field(tc.value, FixedStyle::ExactRounding, tc.width, tc.decimals), tc.exact)
        << "memband_d, " << tc.value;
    EXPECT_EQ(fixed_field(tc.value, FixedStyle::DigitArithmetic, tc.width, tc.decimals),
              tc.arithmetic)
        << "memband_d_ms, " << tc.value;
  }
}

// The digit arithmetic is not exact at such sizes, so the field is read back and compared by ratio
// instead of by its digits.
TEST(FixedField, DigitArithmeticShowsEveryFiniteMagnitudeCloseToItsValue) {
  std::vector<double> values = {std::numeric_limits<double>::max(), 1.7e308, 2.5e300};
  // A factor of 7.3 changes the leading digits at each step, which a factor of 10 would not.
  // Should the last product overflow to infinity, the loop condition ends the loop before it is
  // stored.
  for (double x = 1e22; x < 1e308; x *= 7.3) values.push_back(x);
  for (const double x : values) {
    // The largest double has 309 digits; with the point and two decimals that makes 312 columns,
    // so 320 leaves room for every value here.
    const std::string field = fixed_field(x, FixedStyle::DigitArithmetic, 320, 2);
    ASSERT_EQ(field.size(), 320u) << x;
    EXPECT_EQ(field.find_first_not_of(" 0123456789."), std::string::npos) << x << ": " << field;
    EXPECT_NEAR(std::strtod(field.c_str(), nullptr) / x, 1.0, 1e-14) << x << ": " << field;
  }
}

// The exact style writes words and the arithmetic style fills the field with one character. The
// words obey the width too: Infinity has 8 letters, so 5 columns give asterisks.
TEST(FixedField, InfinityAndNaN) {
  const FixedCase cases[] = {
      {kInf, " Infinity ", "++++++++++"},
      {-kInf, " -Infinity", "----------"},
      {kNaN, " NaN      ", "??????????"},
  };
  expect_fixed(cases);
  EXPECT_EQ(fixed_field(kInf, FixedStyle::ExactRounding, 5), "*****");
}

// 0.1100 needs six columns; with five the zero before the point is dropped, and a minus sign takes
// its place in the same way. Only when the shortened form is still too wide, as -.1100 is in five
// columns, do asterisks appear. The last two lines are ties to even with no decimals: 2.5 gives 2
// and 3.5 gives 4.
TEST(FixedField, LeadingZeroOnlyWhenAColumnIsFree) {
  EXPECT_EQ(fixed_field(0.11, FixedStyle::ExactRounding, 6, 4), "0.1100");
  EXPECT_EQ(fixed_field(0.11, FixedStyle::ExactRounding, 5, 4), ".1100");
  EXPECT_EQ(fixed_field(-0.11, FixedStyle::DigitArithmetic, 6, 4), "-.1100");
  EXPECT_EQ(fixed_field(-0.11, FixedStyle::DigitArithmetic, 5, 4), "*****");
  EXPECT_EQ(fixed_field(2.5, FixedStyle::ExactRounding, 4, 0), "  2.");
  EXPECT_EQ(fixed_field(3.5, FixedStyle::ExactRounding, 4, 0), "  4.");
}

struct FreeDoubleCase {
  double value;
  const char* layout_a;
  const char* layout_b;
};

// Layout A fields are 24 columns wide and layout B fields 23. The exponent form has 16 digits and
// an E in A, 15 digits and a D in B. Values from 0.1 up to 10^15 take the fixed form with 15
// digits, and five blanks stand where the exponent would be. Zero takes the exponent form. The
// literal 0.0999999999999999999 is the same double as 0.1.
TEST(FreeDoubleField, CheckSumsAndForms) {
  const FreeDoubleCase cases[] = {
      {21798807941554601984.0, "  2.179880794155460E+019", "  2.17988079415546D+019"},
      {4359761588853745152.0, "  4.359761588853745E+018", "  4.35976158885375D+018"},
      {5813015448553570304.0, "  5.813015448553570E+018", "  5.81301544855357D+018"},
      {2.0, "   2.00000000000000     ", "  2.00000000000000     "},
      {-2.0, "  -2.00000000000000     ", " -2.00000000000000     "},
      {0.5, "  0.500000000000000     ", " 0.500000000000000     "},
      {123456789012345.0, "   123456789012345.     ", "  123456789012345.     "},
      {1e15, "  1.000000000000000E+015", "  1.00000000000000D+015"},
      {0.09, "  9.000000000000000E-002", "  9.00000000000000D-002"},
      {0.0, "  0.000000000000000E+000", "  0.00000000000000D+000"},
      {-1e-300, " -1.000000000000000E-300", " -1.00000000000000D-300"},
      {0.0999999999999999999, "  0.100000000000000     ", " 0.100000000000000     "},
      // Fifteen digits reach 10^15, so the exponent form, whose sixteen digits do not.
      {999999999999999.9, "  9.999999999999999E+014", "  1.00000000000000D+015"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(free_double_field(tc.value, FreeLayout::A), tc.layout_a) << tc.value;
    EXPECT_EQ(free_double_field(tc.value, FreeLayout::B), tc.layout_b) << tc.value;
  }
}

// 100000000000000.5 shows the difference: A goes to the even ...000, B up to ...001. At
// 123456789012345.5 both rules give ...346.
TEST(FreeDoubleField, TiesInTheSixteenthDigit) {
  // Exact values with a 5 in the 16th significant digit: layout B rounds it up, layout A
  // rounds its 15-digit range test to even; neither carries a 16th digit into fixed form.
  const FreeDoubleCase cases[] = {
      {100000000000000.5, "   100000000000000.     ", "  100000000000001.     "},
      {123456789012344.5, "   123456789012344.     ", "  123456789012345.     "},
      {123456789012345.5, "   123456789012346.     ", "  123456789012346.     "},
      // just below a tie: 123456789012344.49 as stored is a little under ...44.5
      {123456789012344.49, "   123456789012344.     ", "  123456789012344.     "},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(free_double_field(tc.value, FreeLayout::A), tc.layout_a) << tc.value;
    EXPECT_EQ(free_double_field(tc.value, FreeLayout::B), tc.layout_b) << tc.value;
  }
}

// 0.09999999999999994 rounds to 9.99999999999999 in fifteen digits, still below 0.1, so both
// layouts keep the exponent form there.
TEST(FreeDoubleField, LayoutBDecidesTheFormOnTheValueItselfLayoutAAfterRounding) {
  // Just below 0.1 fifteen digits round up to 0.100000000000000: layout A shows that
  // fixed form, layout B keeps the exponent form of a value below 0.1.
  const FreeDoubleCase cases[] = {
      {0.09999999999999995, "  0.100000000000000     ", "  1.00000000000000D-001"},
      {0.09999999999999999, "  0.100000000000000     ", "  1.00000000000000D-001"},
      {-0.09999999999999999, " -0.100000000000000     ", " -1.00000000000000D-001"},
      {0.09999999999999994, "  9.999999999999994E-002", "  9.99999999999999D-002"},
      {0.1, "  0.100000000000000     ", " 0.100000000000000     "},
      {-0.1, " -0.100000000000000     ", "-0.100000000000000     "},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(free_double_field(tc.value, FreeLayout::A), tc.layout_a) << tc.value;
    EXPECT_EQ(free_double_field(tc.value, FreeLayout::B), tc.layout_b) << tc.value;
  }
}

// A takes 12 columns and B 11. The most negative value has 11 characters, so in B it leaves no
// blank before it.
TEST(FreeIntField, WidthsOfBothLayouts) {
  EXPECT_EQ(free_int_field(8, FreeLayout::A), "           8");
  EXPECT_EQ(free_int_field(8, FreeLayout::B), "          8");
  EXPECT_EQ(free_int_field(-2147483647 - 1, FreeLayout::A), " -2147483648");
  EXPECT_EQ(free_int_field(-2147483647 - 1, FreeLayout::B), "-2147483648");
}

// Here digits counts significant digits, and the exponent is the power of ten of the first one:
// 0.28125 has exponent -1.
struct RoundCase {
  double value;
  int digits;
  Tie tie;
  const char* expected_digits;
  int expected_exponent;
};

// A carry can lengthen the number: 9.9999 to two digits becomes 10 with exponent 1. Keeping no
// digits still rounds: 0.00006 goes up to 1 with exponent -4, while 0.00004 goes to nothing.
TEST(Decimal, ExactDigitsAndRounding) {
  const RoundCase cases[] = {
      {0.28125, 4, Tie::ToEven, "2812", -1},
      {0.28125, 4, Tie::AwayFromZero, "2813", -1},
      {0.1, 17, Tie::ToEven, "10000000000000001", -1},  // 0.1000000000000000055511...
      {9.995, 3, Tie::ToEven, "999", 0},                // held as 9.99499999...
      {9.9999, 2, Tie::ToEven, "10", 1},
      {0.00006, 0, Tie::ToEven, "1", -4},
      {0.00004, 0, Tie::ToEven, "", 0},
      {0.5, 0, Tie::ToEven, "", 0},  // a tie at the first digit, to 0
      {0.5, 0, Tie::AwayFromZero, "1", 0},
  };
  for (const auto& tc : cases) {
    const Decimal rounded = round_to_digits(exact_decimal(tc.value), tc.digits, tc.tie);
    EXPECT_EQ(rounded.digits, tc.expected_digits) << tc.value << " to " << tc.digits;
    // No digits at all means zero, for which the exponent is not compared.
    if (!rounded.digits.empty()) {
      EXPECT_EQ(rounded.exponent, tc.expected_exponent) << tc.value;
    }
  }
  // The smallest positive double, 2^-1074, has 751 significant digits, so none may be cut off on
  // the way.
  EXPECT_EQ(exact_decimal(std::ldexp(1.0, -1074)).digits.size(), 751u);
  EXPECT_EQ(exact_decimal(0.0).digits, "");
}

}  // namespace
}  // namespace memband::textio::internal
