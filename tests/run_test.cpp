/*
 * Runs the whole benchmark against made-up clocks and compares what it writes, byte for byte, with
 * the expected report. Each test takes a variant from apps, puts its own clock function in place
 * of the timer, and hands run() a string sink and an input without lines. The ticking clock keeps
 * its state outside the variant, so it has to be started anew before each run. The report comes in
 * two layouts, one for each variant, that differ in spacing and in how the sums are printed.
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
  // The clock's state is not held in the variant: the start time and step come from the last
  // TickingClock::start, which must come before run().
  variant.second = TickingClock::clock();
  return variant;
}

Variant variant_d() { return with_ticking_clock(apps::memband_d()); }

Variant variant_ms() { return with_ticking_clock(apps::memband_d_ms()); }

// The whole report of a run whose clock advances 10 ms on every reading.
std::string expected_report(bool layout_a) {
  const std::string rule = " ----------------------------------------------------\r\n";
  const std::string hyphens = "----------------------------------------------\r\n";
  // The figures follow from 18901234 elements of 8 bytes and intervals of 10 ms. Copy and Scale
  // count two arrays, 302419744 bytes in 0.01 s or 30241.9744 MB/s at 1e6 bytes per MB; Add and
  // Triad count three, 453629616 bytes. Those same three arrays are 432.6 MB of 2^20 bytes,
  // printed cut down to 432.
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

// `start_ms` is the clock's time of day at the start, in milliseconds after midnight.
struct RunCase {
  const char* name;
  int start_ms;
};

TEST(Run, WholeReportThroughAScriptedClock) {
  // At 10 ms a reading, midnight lies one, ten or sixty readings after the start, which puts it in
  // the doubling pass, in CHECKTICK's 21 readings, or past those first 23 among the kernels. The
  // expected report is the same for all four starts, so an interval across midnight must still
  // come out as 10 ms.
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
      EXPECT_EQ(run(layout_a ? variant_d() : variant_ms(), out, no_input), 0);
      EXPECT_EQ(out.text(), expected_report(layout_a)) << tc.name << (layout_a ? " A" : " B");
      // A stray reading between two timed intervals would leave the report as it is, since each
      // interval would still be 10 ms; only this count shows it.
      EXPECT_EQ(TickingClock::calls(), static_cast<std::size_t>(kReadings));
    }
  }
}

double frozen_clock() { return 43200.0; }
// Not set back between the two layouts, so the second run starts from a later time; only
// differences between looks can matter.
double watch_seconds = 0.0;
double second_per_look() { return watch_seconds += 1.0; }

TEST(Run, ClockThatDoesNotAdvanceEndsTheRunAfterTheFirstRule) {
  for (const bool layout_a : {true, false}) {
    Variant variant = layout_a ? apps::memband_d() : apps::memband_d_ms();
    // The timer stands still while `watch` gains a second at each look, so the run can notice a
    // stuck timer without the test really waiting.
    variant.second = frozen_clock;
    variant.watch = second_per_look;
    memband::testing::StringSink out;
    ScriptedLines no_input({});
    EXPECT_EQ(run(variant, out, no_input), kClockDoesNotAdvance);
    const std::string report = expected_report(layout_a);
    // Must stay the same as the rule in expected_report, or find() below gives npos and the cut
    // falls in the wrong place.
    const std::string rule = " ----------------------------------------------------\r\n";
    // Keeps the text up to and including the first rule with its line end; the granularity line
    // after it must not have been written.
    EXPECT_EQ(out.text(), report.substr(0, report.find(rule) + rule.size()));
  }
}

}  // namespace
}  // namespace memband::bench
