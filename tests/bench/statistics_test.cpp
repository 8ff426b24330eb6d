/*
 * Feeds made-up trial times to the code that turns them into the rate, RMS, minimum and maximum
 * columns, and checks the memory figure and the closing check sums beside it. Most expected values
 * are compared exactly, because the two statistics forms can differ in the last bit of a rate.
 * Some rows are also formatted as text, to show where that difference disappears in print and
 * where a rate outgrows its field.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "bench/bench.hpp"

namespace memband::bench {
namespace {

TrialTimes all_trials(double copy, double scale, double add, double triad) {
  TrialTimes times;
  // The order within a trial is copy, scale, add, triad, so an index such as rows[2] means Add.
  for (auto& trial : times) trial = {copy, scale, add, triad};
  return times;
}

TEST(MemoryRequirement, WrapsIn32BitsAndTruncatesTowardZero) {
  // The figure is bytes x 3N / 2^20 with 3N = 56,703,702. At 37 the product is 2,098,036,974,
  // which still fits and gives 2000.8, cut to 2000. At 38 it is 2,154,740,676, which wraps to
  // -2,140,226,620 and gives -2041. The most negative word size times an even 3N is a multiple of
  // 2^32, hence 0.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {8, 432},
      {4, 216},
      {16, 865},
      {0, 0},
      {-4, -216},
      {37, 2000},
      {-37, -2000},
      {-19, -1027},
      {-18, -973},
      {38, -2041},  // 38 x 3N wraps past 2^31
      {-2147483647 - 1, 0},
  };
  for (const auto& [bytes_per_word, expected] : cases) {
    EXPECT_EQ(memory_requirement_mb(bytes_per_word), expected) << bytes_per_word;
  }
}

TEST(KernelResults, TenEqualTimesGiveThatTimeInAllThreeColumns) {
  for (const auto form : {StatisticsForm::Divide, StatisticsForm::MultiplyByReciprocal}) {
    for (const KernelResult& row : kernel_results(all_trials(0.25, 0.25, 0.25, 0.25), 8, form)) {
      // Exact comparison works because 0.25 squares to 0.0625 and ten of those sum to 0.625
      // without rounding.
      EXPECT_EQ(row.rmstime, 0.25);
      EXPECT_EQ(row.mintime, 0.25);
      EXPECT_EQ(row.maxtime, 0.25);
    }
  }
}

TEST(KernelResults, MixedTableOfHundredths) {
  // Three times of 0.14 and seven of 0.13 have a mean square of 0.01771, whose root prints as
  // 0.1331. The plain mean would print as 0.1330, so the fourth decimal tells them apart. The rate
  // comes from the minimum: 302,419,744 bytes in 0.13 s is 2326.3057 MB/s.
  const double column[] = {0.14, 0.13, 0.13, 0.14, 0.13, 0.13, 0.13, 0.14, 0.13, 0.13};
  TrialTimes times;
  for (int k = 0; k < NTIMES; ++k) times[k] = {column[k], column[k], column[k], column[k]};
  for (const auto style :
       {textio::FixedStyle::ExactRounding, textio::FixedStyle::DigitArithmetic}) {
    const auto form = style == textio::FixedStyle::ExactRounding
                          ? StatisticsForm::Divide
                          : StatisticsForm::MultiplyByReciprocal;
    const auto rows = kernel_results(times, 8, form);
    const auto row_text = [&](int i) {
      const KernelResult& r = rows[i];
      return textio::format_record(
          textio::RowLayout,
          std::vector<textio::Value>{label[i], r.rate, r.rmstime, r.mintime, r.maxtime}, style);
    };
    EXPECT_EQ(row_text(0), "Copy:       2326.3057      0.1331      0.1300      0.1400\r\n");
    EXPECT_EQ(row_text(3), "Triad:      3489.4586      0.1331      0.1300      0.1400\r\n");
  }
}

TEST(KernelResults, EveryTrialCountsTheFirstIncluded) {
  TrialTimes times = all_trials(0.1, 0.1, 0.1, 0.1);
  // A slow first Scale must reach the maximum and the RMS, while the rate, taken from the minimum,
  // stays equal to Copy's.
  times[0][1] = 0.5;
  const auto rows = kernel_results(times, 8, StatisticsForm::Divide);
  EXPECT_EQ(rows[1].maxtime, 0.5);
  EXPECT_GT(rows[1].rmstime, rows[0].rmstime);
  EXPECT_EQ(rows[1].mintime, 0.1);
  EXPECT_EQ(rows[1].rate, rows[0].rate);
}

TEST(KernelResults, ZeroTimesGiveAnInfiniteRate) {
  for (const auto form : {StatisticsForm::Divide, StatisticsForm::MultiplyByReciprocal}) {
    const auto rows = kernel_results(all_trials(0.0, 0.0, 0.0, 0.0), 8, form);
    EXPECT_EQ(rows[0].rate, std::numeric_limits<double>::infinity());
    EXPECT_EQ(rows[0].rmstime, 0.0);
    EXPECT_EQ(rows[0].maxtime, 0.0);
    EXPECT_EQ(rows[0].mintime, 0.0);
  }
}

TEST(KernelResults, NegativeTimesAreKeptAndMaxStaysAtZero) {
  const auto rows = kernel_results(all_trials(-0.5, 0.1, 0.1, 0.1), 8, StatisticsForm::Divide);
  // A negative time wins the minimum and turns the rate negative. The maximum stays at 0 because
  // none of Copy's times exceeds it.
  EXPECT_EQ(rows[0].mintime, -0.5);
  EXPECT_EQ(rows[0].maxtime, 0.0);
  EXPECT_LT(rows[0].rate, 0.0);
}

TEST(KernelResults, TheTwoFormsOfTheRate) {
  const auto divide = kernel_results(all_trials(0.01, 0.01, 0.01, 0.01), 8, StatisticsForm::Divide);
  const auto multiply =
      kernel_results(all_trials(0.01, 0.01, 0.01, 0.01), 8, StatisticsForm::MultiplyByReciprocal);
  // 3 x 8 x N = 453,629,616 bytes in 0.01 s: 45362.9616 MB/s, which the division gives as
  // the nearest double and the multiplication by 1e-6 one below it.
  EXPECT_EQ(divide[2].rate, 45362.9616);
  EXPECT_EQ(multiply[2].rate, 45362.961599999995);
  EXPECT_EQ(divide[0].rate, 30241.9744);  // 2 x 8 x N in 0.01 s
  // The millisecond timer's 1 ms Copy needs 11 columns.
  const auto fast = kernel_results(all_trials(0.001, 0.001, 0.001, 0.001), 8,
                                   StatisticsForm::MultiplyByReciprocal);
  std::string field;
  EXPECT_EQ(
      textio::format_record(textio::RowLayout,
                            std::vector<textio::Value>{label[0], fast[0].rate, 0.001, 0.001, 0.001},
                            textio::FixedStyle::DigitArithmetic),
      "Copy:      **********      0.0010      0.0010      0.0010\r\n");
}

TEST(KernelResults, BytesPerPassWrapIn32Bits) {
  // 57 x 2 x N = 2,154,740,676 passes 2^31 and wraps to -2,140,226,620, so that both builds
  // print the same figure.
  const auto rows = kernel_results(all_trials(1.0, 1.0, 1.0, 1.0), 57, StatisticsForm::Divide);
  // Over one second the rate is the wrapped byte count divided by 10^6.
  EXPECT_EQ(rows[0].rate, -2140.22662);
}

TEST(CheckSums, AreSequentialSums) {
  // 2^53 + 1 rounds back to 2^53 at every step of a sequential sum; a pairwise sum would
  // add the ones together first and keep them.
  const double big = 9007199254740992.0;  // 2^53
  // The big value has to come first: ones added before it would reach 4 and survive the last
  // addition.
  const double values[] = {big, 1.0, 1.0, 1.0, 1.0};
  const CheckSums sums = check_sums(values, values, values, 5);
  EXPECT_EQ(sums.a, big);
  EXPECT_EQ(sums.c, big);
}

}  // namespace
}  // namespace memband::bench
