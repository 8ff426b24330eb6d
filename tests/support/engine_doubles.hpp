// Stand-ins for the engine's clock and accounting, for tests that run the engine itself.
#pragma once

#include <optional>
#include <vector>

#include "engine/engine.hpp"

namespace memband::testing {

// Accounting that reads nothing: every sample is clean, so that a test samples exactly
// what it asks for, however busy the machine.
class QuietAccounting final : public engine::Accounting {
 public:
  engine::ThreadReading thread_reading() override { return {}; }
  std::optional<double> steal_s(const std::vector<unsigned>&) override { return std::nullopt; }
};

// Moves on by a fixed step at every reading, so that every sample lasts one step.
class SteppingClock final : public engine::Clock {
 public:
  explicit SteppingClock(double step) : step_(step) {}
  double now_s() override { return now_ += step_; }
  const char* name() const override { return "stepping_clock"; }

 private:
  double step_;
  double now_ = 0.0;
};

}  // namespace memband::testing
