/*
 * Runs the whole benchmark with a scripted clock and scripted console input, and compares the text
 * it writes, byte for byte, with a report assembled by hand. The variants are the two real
 * programs with their timer swapped, so times and rates are known beforehand. TickingClock is used
 * without an object and its state is shared: start() has to precede a run, and calls() is read
 * after it. The tests with another word size or a stopped clock edit or cut the same reference
 * report.
 */
#include <gtest/gtest.h>

#include <string>

#include "apps/variants.hpp"
#include "bench/bench.hpp"
#include "tests/support/scripted.hpp"

namespace memband::bench {
namespace {

using memband::testing::ScriptedLines;
using memband::testing::TickingClock;

// A program's choices with the ticking clock in place of its timer.
Variant with_ticking_clock(Variant variant) {
  variant.second = TickingClock::clock();
  return variant;
}

Variant variant_d() { return with_ticking_clock(apps::memband_d()); }

Variant variant_ms() { return with_ticking_clock(apps::memband_d_ms()); }

// The whole report of a run whose clock advances 10 ms on every reading.
std::string expected_report(bool layout_a) {
  // The rule begins with a blank and the hyphens line does not, so a search for the rule cannot
  // stop at one of the shorter hyphens lines.
  const std::string rule = " ----------------------------------------------------\r\n";
  const std::string hyphens = "----------------------------------------------\r\n";
  // With N = 18,901,234, Copy and Scale move 2 x 8 x N = 302,419,744 bytes in 0.01 s, or
  // 30241.9744 MB/s. The arrays take 3 x 8 x N = 453,629,616 bytes, 432.6 x 2^20, cut to 432. The
  // sums carry the rounding of adding element by element: 2 x 15^10 x N would be
  // 2.17988079387891E+19, and the printed sum of a departs from it at the tenth digit.
  return hyphens +
         " Double precision appears to have 16 digits of accuracy\r\n"
         " Assuming 8 bytes per DOUBLE PRECISION word\r\n" +
         hyphens +
         " Array size =   18901234\r\n"
         " Offset     =          0\r\n"
         " The total memory requirement is  432 MB\r\n"
         " You are running each test  10 times\r\n"
         " The *best* time for each test is used\r\n" +
         rule +
         " Your clock granularity/precision appears to be  10000 microseconds\r\n"
         " The tests below will each take a time on the order \r\n" +
         (layout_a ? " of        10000 microseconds\r\n"
                     "    (=            1 clock ticks)\r\n"
                   : " of        10000  microseconds\r\n"
                     "    (=            1  clock ticks)\r\n") +
         " Increase the size of the arrays if this shows that\r\n"
         " you are not getting at least 20 clock ticks per test.\r\n" +
         rule +
         " WARNING -- The above is only a rough guideline.\r\n"
         " For best results, please be sure you know the\r\n"
         " precision of your system timer.\r\n" +
         rule +
         "Function     Rate (MB/s)  RMS time   Min time  Max time\r\n"
         "Copy:      30241.9744      0.0100      0.0100      0.0100\r\n"
         "Scale:     30241.9744      0.0100      0.0100      0.0100\r\n"
         "Add:       45362.9616      0.0100      0.0100      0.0100\r\n"
         "Triad:     45362.9616      0.0100      0.0100      0.0100\r\n" +
         (layout_a ? " Sum of a is =   2.179880794155460E+019\r\n"
                     " Sum of b is =   4.359761588853745E+018\r\n"
                     " Sum of c is =   5.813015448553570E+018\r\n"
                   : " Sum of a is =    2.17988079415546D+019\r\n"
                     " Sum of b is =    4.35976158885375D+018\r\n"
                     " Sum of c is =    5.81301544855357D+018\r\n");
}

// Readings: 2 around the doubling pass, 21 in CHECKTICK, 2 around each of 40 kernels.
constexpr int kReadings = 2 + 21 + 80;

struct RunCase {
  const char* name;
  int start_ms;
};

TEST(Run, WholeReportThroughAScriptedClock) {
  // At 10 ms a reading, midnight comes 1, 10 and 60 readings after the start. The doubling pass
  // takes the first 2 readings, CHECKTICK the next 21 and the trials the last 80, so one wrap
  // lands in each stage.
  const RunCase cases[] = {
      {"noon", 12 * 3600 * 1000},
      {"midnight in the doubling pass", 86'400'000 - 10},
      {"midnight in CHECKTICK", 86'400'000 - 100},
      {"midnight in the trials", 86'400'000 - 600},
  };
  for (const auto& tc : cases) {
    for (const bool layout_a : {true, false}) {
      TickingClock::start(tc.start_ms, 10, layout_a);
      memband::testing::StringSink out;
      ScriptedLines no_input({});
      EXPECT_EQ(
          run(layout_a ? variant_d() : variant_ms(), out, no_input, kernels::fastest_kernels()), 0);
      EXPECT_EQ(out.text(), expected_report(layout_a)) << tc.name << (layout_a ? " A" : " B");
      // The text alone would not show an extra reading taken outside a timed span; the count does.
      EXPECT_EQ(TickingClock::calls(), static_cast<std::size_t>(kReadings));
    }
  }
}

TEST(Run, WholeReportOnEveryKernelSet) {
  // Kernel sets have to agree in the check sums to the 16 digits that layout A prints, so one that
  // rounds differently can fail here.
  for (const kernels::Kernels* kernels : kernels::available_kernels()) {
    for (const bool layout_a : {true, false}) {
      TickingClock::start(12 * 3600 * 1000, 10, layout_a);
      memband::testing::StringSink out;
      ScriptedLines no_input({});
      EXPECT_EQ(run(layout_a ? variant_d() : variant_ms(), out, no_input, *kernels), 0);
      EXPECT_EQ(out.text(), expected_report(layout_a)) << kernels->name << (layout_a ? " A" : " B");
    }
  }
}

// A digit count of 0 makes the run ask for the word size at the console.
int no_digit_count() { return 0; }

// Replaces the one occurrence of `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE records a failure and goes on, so this guard is still needed: replace() throws when
  // its position is npos.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Run, WordSizeAnsweredAtTheConsoleGivesTheMemoryLineAndTheRates) {
  // 4-byte words: 2 x 4 x N = 151,209,872 and 3 x 4 x N = 226,814,808 bytes a pass, each
  // in 0.01 s; 4 x 3N bytes are 216 MB of 2^20.
  for (const bool layout_a : {true, false}) {
    Variant variant = layout_a ? variant_d() : variant_ms();
    variant.digits = no_digit_count;
    TickingClock::start(12 * 3600 * 1000, 10, layout_a);
    memband::testing::StringSink out;
    ScriptedLines answer({"4"});
    EXPECT_EQ(run(variant, out, answer, kernels::fastest_kernels()), 0);
    const std::string hyphens = "----------------------------------------------\r\n";
    // The typed size changes the byte counts alone. Times and check sums stay as in the 8-byte
    // report and are not edited.
    std::string expected = replaced(
        expected_report(layout_a),
        hyphens + " Double precision appears to have 16 digits of accuracy\r\n" +
            " Assuming 8 bytes per DOUBLE PRECISION word\r\n" + hyphens,
        " Hmmmm.  I am unable to determine the size.\r\n"
        " Please enter the number of Bytes per DOUBLE PRECISION number : \r\n" +
            std::string(layout_a ? " You have manually entered a size of            4\r\n"
                                   "  bytes per DOUBLE PRECISION number\r\n"
                                 : " You have manually entered a size of            4  bytes "
                                   "per DOUBLE PRECISION nu\r\n mber\r\n") +
            hyphens);
    expected = replaced(expected, "requirement is  432 MB", "requirement is  216 MB");
    expected = replaced(expected, "Copy:      30241.9744", "Copy:      15120.9872");
    expected = replaced(expected, "Scale:     30241.9744", "Scale:     15120.9872");
    expected = replaced(expected, "Add:       45362.9616", "Add:       22681.4808");
    expected = replaced(expected, "Triad:     45362.9616", "Triad:     22681.4808");
    EXPECT_EQ(out.text(), expected) << (layout_a ? "A" : "B");
  }
}

double frozen_clock() { return 43200.0; }
double watch_seconds = 0.0;
// Moves a whole second per look, so a wait measured by it runs out without real time passing. The
// total is not reset, so the second layout's run starts from a higher reading.
double second_per_look() { return watch_seconds += 1.0; }

TEST(Run, ClockThatDoesNotAdvanceEndsTheRunAfterTheFirstRule) {
  for (const bool layout_a : {true, false}) {
    Variant variant = layout_a ? apps::memband_d() : apps::memband_d_ms();
    variant.second = frozen_clock;
    variant.watch = second_per_look;
    memband::testing::StringSink out;
    ScriptedLines no_input({});
    EXPECT_EQ(run(variant, out, no_input, kernels::fastest_kernels()), kExitNoClock);
    const std::string report = expected_report(layout_a);
    const std::string rule = " ----------------------------------------------------\r\n";
    // The cut keeps the first rule with its line end, so the granularity line after it must not
    // have been written.
    EXPECT_EQ(out.text(), report.substr(0, report.find(rule) + rule.size()));
  }
}

}  // namespace
}  // namespace memband::bench
