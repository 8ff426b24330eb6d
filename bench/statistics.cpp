/*
 * Turns the trial times into the results table and sums the arrays. One sweep over the trials
 * gathers the sum of squares, minimum and maximum for each kernel; a second loop derives the root
 * mean square and the rate. The report then adds the check sums, which must be taken after the
 * last trial because they read the arrays as the kernels left them.
 */
#include <cmath>

#include "bench/bench.hpp"

namespace memband::bench {

std::array<KernelResult, kKernelCount> kernel_results(const TrialTimes& times,
                                                      std::int32_t bytes_per_word,
                                                      StatisticsForm form) {
  std::array<double, kKernelCount> rmstime{};
  std::array<double, kKernelCount> mintime{};
  std::array<double, kKernelCount> maxtime{};
  // Starts above any real duration so that the first trial replaces it; maxtime starts at zero for
  // the same reason.
  mintime.fill(1.0e36);
  for (const auto& trial : times) {
    for (int i = 0; i < kKernelCount; ++i) {
      const double x = trial[i];
      // Holds the sum of squares until the second loop takes the root.
      rmstime[i] = x * x + rmstime[i];
      if (x < mintime[i]) mintime[i] = x;
      if (x > maxtime[i]) maxtime[i] = x;
    }
  }

  std::array<KernelResult, kKernelCount> results{};
  for (int i = 0; i < kKernelCount; ++i) {
    // The bytes of one pass, wrapping in 32 bits so that both builds print the same figure.
    const std::uint32_t bytes = static_cast<std::uint32_t>(words[i]) *
                                static_cast<std::uint32_t>(bytes_per_word) *
                                static_cast<std::uint32_t>(N);
    // Copy with 8-byte words gives 2 x 8 x 18901234 = 302419744 bytes, which fits in 32 bits.
    const double p = static_cast<double>(static_cast<std::int32_t>(bytes));
    // A zero minimum gives an infinite rate, by IEEE arithmetic.
    if (form == StatisticsForm::Divide) {
      results[i].rmstime = std::sqrt(rmstime[i] / 10.0);
      results[i].rate = p / mintime[i] / 1000000.0;
    } else {
      // Neither 0.1 nor 1.0e-6 is exact in binary, so the last bits can differ from those of the
      // dividing form. Merging the two branches could change printed digits.
      results[i].rmstime = std::sqrt(rmstime[i] * 0.1);
      results[i].rate = p / mintime[i] * 1.0e-6;
    }
    results[i].mintime = mintime[i];
    results[i].maxtime = maxtime[i];
  }
  return results;
}

CheckSums check_sums(const double* in_a, const double* in_b, const double* in_c, std::size_t n) {
  // Plain sequential sums: the last digits of the report depend on this order.
  CheckSums sums{0.0, 0.0, 0.0};
  for (std::size_t j = 0; j < n; ++j) {
    sums.a += in_a[j];
    sums.b += in_b[j];
    sums.c += in_c[j];
  }
  return sums;
}

// Rows follow kernel order, so label, words and the columns of times must keep the same indexes.
void report_results(textio::RecordWriter& out, const TrialTimes& times, std::int32_t bytes_per_word,
                    StatisticsForm form) {
  out.write_record(textio::HeaderLayout, {});
  const auto results = kernel_results(times, bytes_per_word, form);
  for (int i = 0; i < kKernelCount; ++i) {
    const KernelResult& row = results[i];
    out.write_record(textio::RowLayout,
                     {label[i], row.rate, row.rmstime, row.mintime, row.maxtime});
  }
  const CheckSums sums = check_sums(a, b, c, N);
  out.write_free({"Sum of a is = ", sums.a});
  out.write_free({"Sum of b is = ", sums.b});
  out.write_free({"Sum of c is = ", sums.c});
}

}  // namespace memband::bench
