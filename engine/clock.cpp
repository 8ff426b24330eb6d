/*
 * Reads the steady clock as seconds, turns clock names into display text, and measures a clock's
 * smallest visible step by spinning until its reading changes.
 */
#include <chrono>

#include "engine/engine.hpp"

namespace memband::engine {

double SteadyClock::now_s() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

std::string clock_text(std::string_view name) {
  std::string text(name);
  for (char& ch : text) {
    if (ch == '_') ch = ' ';
  }
  return text;
}

double clock_resolution_s(Clock& clock) {
  constexpr int kSteps = 200;
  constexpr int kMaxReadsPerStep = 1000000;
  double smallest = 0.0;
  for (int step = 0; step < kSteps; ++step) {
    const double start = clock.now_s();
    double next = start;
    // Spins until the reading grows; the cap ends the wait on a stuck clock, which gives 0 if it
    // never moved.
    for (int reads = 0; reads < kMaxReadsPerStep && next <= start; ++reads) next = clock.now_s();
    if (next <= start) return smallest;  // the clock stands still
    if (smallest == 0.0 || next - start < smallest) smallest = next - start;
  }
  return smallest;
}

}  // namespace memband::engine
