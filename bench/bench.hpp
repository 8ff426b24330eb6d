// The benchmark core: parameters and arrays, the run sequence, the statistics,
// the results table and the check sums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kernels/kernels.hpp"
#include "platform/exit_status.hpp"
#include "probes/probes.hpp"
#include "textio/lines.hpp"
#include "textio/reader.hpp"
#include "textio/record.hpp"
#include "textio/sink.hpp"

namespace memband::bench {

// Elements every kernel processes in one pass (N mod 4 = 2).
inline constexpr std::int32_t N = 18'901'234;
// Extra elements each array holds beyond N.
inline constexpr std::int32_t OFFSET = 0;
// Trials; each runs all four kernels once.
inline constexpr std::int32_t NTIMES = 10;
// Copy, Scale, Add, Triad.
inline constexpr int kKernelCount = 4;

// Row labels of the results table, in kernel order.
inline constexpr std::array<std::string_view, kKernelCount> label = {
    "Copy:      ", "Scale:     ", "Add:       ", "Triad:     "};
// Array words one element of each kernel reads or writes.
inline constexpr std::array<std::int32_t, kKernelCount> words = {2, 2, 3, 3};

// The three arrays of N + OFFSET doubles, in static storage.
extern double (&a)[N + OFFSET];
extern double (&b)[N + OFFSET];
extern double (&c)[N + OFFSET];

// Asks the system for huge pages under the arrays; call before they are first touched.
void request_huge_pages_for_arrays();

// The memory requirement in MB of 2^20 bytes: bytes_per_word x 3N / 2^20, the product
// wrapping in 32 bits so that both builds print the same figure.
std::int32_t memory_requirement_mb(std::int32_t bytes_per_word);

// times[k][i]: the duration of kernel i in trial k, kernel index varying fastest.
using TrialTimes = std::array<std::array<double, kKernelCount>, NTIMES>;

// How the mean and the rate are formed: memband_d divides, memband_d_ms multiplies.
enum class StatisticsForm { Divide, MultiplyByReciprocal };

// One row of the results table.
struct KernelResult {
  double rate;     // MB/s (10^6 bytes) from the best time
  double rmstime;  // root mean square of all trials
  double mintime;
  double maxtime;
};

// The statistics of every kernel over all NTIMES trials.
std::array<KernelResult, kKernelCount> kernel_results(const TrialTimes& times,
                                                      std::int32_t bytes_per_word,
                                                      StatisticsForm form);

// The sequential sums of a, b and c, in element order.
struct CheckSums {
  double a, b, c;
};
CheckSums check_sums(const double* in_a, const double* in_b, const double* in_c, std::size_t n);

// Writes the header, the four rows and the three check sums.
void report_results(textio::RecordWriter& out, const TrialTimes& times, std::int32_t bytes_per_word,
                    StatisticsForm form);

// Everything that differs between memband_d and memband_d_ms.
struct Variant {
  const char* program;                              // the program's name, in its failure reports
  probes::Clock second;                             // SECOND of timer variant A or B
  textio::FreeLayout free_layout;                   // free-format records
  textio::FixedStyle fixed_style;                   // numbers in Fixed fields
  textio::ReaderStyle reader;                       // console reading rules and failure report
  StatisticsForm statistics;                        // mean and rate arithmetic
  probes::Watch watch = probes::monotonic_seconds;  // bounds the wait for SECOND to change
  std::uint32_t patience_readings = probes::kClockPatienceReadings;  // bounds it by count
  probes::DigitsProbe digits = probes::count_decimal_digits;  // the word-size probe's count
};

// Runs the whole benchmark, writing the report to `out`; returns the exit status: kExitOk,
// or kExitNoClock when SECOND never changes.
int run(const Variant& variant, textio::Sink& out, textio::LineSource& in,
        const kernels::Kernels& kernels);

// run() on standard output and input with the fastest kernels. A clock that does not advance and a
// report that could not be written are each told in one line on standard error.
int run_program(const Variant& variant);

}  // namespace memband::bench
