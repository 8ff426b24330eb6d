// Test doubles: scripted input lines and scripted clocks.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "probes/probes.hpp"
#include "textio/textio.hpp"

namespace memband::testing {

// Input lines given up front; the end of input after the last.
using ScriptedLines = textio::StringLines;

// A clock that returns the readings of a script, one per call.
class ScriptedClock {
 public:
  // Makes `readings` the script; reading past its end fails the test.
  static void play(std::vector<double> readings);
  static probes::Clock clock() { return &read; }
  // How many readings have been taken.
  static std::size_t calls() { return next_; }

 private:
  static double read();
  static std::vector<double> readings_;
  static std::size_t next_;
};

// The timer of one variant over a local clock that advances a fixed number of
// milliseconds on every reading and wraps at midnight.
class TickingClock {
 public:
  // Starts at `start_ms` milliseconds after local midnight.
  static void start(int start_ms, int step_ms, bool hundredths);
  static probes::Clock clock() { return &read; }
  static std::size_t calls() { return calls_; }

 private:
  static double read();
  static int now_ms_;
  static int step_ms_;
  static bool hundredths_;
  static std::size_t calls_;
};

// The reading of timer variant A (`hundredths`) or B when the local clock shows `ms`
// milliseconds after midnight.
double reading_at(long long ms, bool hundredths);

// Local clock fields of a time of day.
platform::LocalTimeFields fields_at(int hour, int minute, int second, int millisecond);

}  // namespace memband::testing
