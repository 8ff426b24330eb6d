/*
 * Plays back clock readings, so that timing code can be tested without waiting for real time. Each
 * clock hands out the address of a static function, so its state is static too and outlives a
 * test: call play or start first, or readings go on from where the last user stopped.
 */
#include "tests/support/scripted.hpp"

#include <gtest/gtest.h>

namespace memband::testing {

std::vector<double> ScriptedClock::readings_;
std::size_t ScriptedClock::next_ = 0;

void ScriptedClock::play(std::vector<double> readings) {
  readings_ = std::move(readings);
  next_ = 0;
}

double ScriptedClock::read() {
  if (next_ >= readings_.size()) {
    // With the script {5, 6} the third call fails the test but returns 6 + 3 = 9, and the fourth
    // returns 10.
    ADD_FAILURE() << "clock script exhausted after " << next_ << " readings";
    // Keep advancing so a caller waiting for a change cannot spin for ever.
    return readings_.empty() ? static_cast<double>(next_++) : readings_.back() + ++next_;
  }
  return readings_[next_++];
}

int TickingClock::now_ms_ = 0;
int TickingClock::step_ms_ = 0;
bool TickingClock::hundredths_ = true;
std::size_t TickingClock::calls_ = 0;

void TickingClock::start(int start_ms, int step_ms, bool hundredths) {
  now_ms_ = start_ms;
  step_ms_ = step_ms;
  hundredths_ = hundredths;
  calls_ = 0;
}

double TickingClock::read() {
  constexpr int kDayMs = 86'400'000;
  const int ms = now_ms_;
  // A step of 20 from 86,399,990 lands on 10.
  now_ms_ = (now_ms_ + step_ms_) % kDayMs;
  ++calls_;
  return reading_at(ms, hundredths_);
}

// 3,723,004 ms splits into 1 h, 2 min, 3 s and 4 ms.
double reading_at(long long ms, bool hundredths) {
  const platform::LocalTimeFields fields{
      static_cast<int>(ms / 3'600'000), static_cast<int>(ms / 60'000 % 60),
      static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
  return hundredths ? probes::hundredths::seconds_from_fields(fields)
                    : probes::milliseconds::seconds_from_fields(fields);
}

}  // namespace memband::testing
