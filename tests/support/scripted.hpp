// Test doubles: scripted input lines and scripted clocks, and the sink that keeps what is
// written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "probes/probes.hpp"
#include "textio/lines.hpp"
#include "textio/sink.hpp"

namespace memband::testing {

using textio::StringSink;

// Input lines given up front; the end of input after the last.
class ScriptedLines final : public textio::LineSource {
 public:
  explicit ScriptedLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}

 private:
  std::optional<std::string> read_line() override {
    if (next_ == lines_.size()) return std::nullopt;
    return lines_[next_++];
  }

  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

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

}  // namespace memband::testing
