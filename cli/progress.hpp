// One self-updating line on a terminal while kernels run: where the run is, how long it
// has taken and about how long is left, redrawn at most ten times a second.
#pragma once

#include <cstdio>
#include <string>

#include "engine/engine.hpp"

namespace memband::cli {

// Draws the line on `terminal` when it is one (or when told to take it for one); does
// nothing otherwise.
class TerminalProgress final : public engine::Progress {
 public:
  // `now` gives seconds of a monotonic clock (tests replace it).
  explicit TerminalProgress(std::FILE* terminal, double (*now)() = nullptr,
                            bool assume_terminal = false);
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress() override;
  void kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) override;
  // Task `index` of `count`, by name ("4 chains", "delay 512"), starts (warm-up first).
  void task_started(const std::string& task, std::size_t index, std::size_t count);
  void sample_done(std::size_t samples) override;
  // A sweep or scaling run: point `index` of `count` (e.g. "19 KiB", "3 threads") starts.
  void point_started(const std::string& point, std::size_t index, std::size_t count);
  // Takes the line away, so that a message can be written on a clean line.
  void clear();

  // The line is redrawn at most once in this many seconds.
  static constexpr double kRedrawSeconds = 0.1;

 private:
  void draw(const std::string& what, bool now_or_never);
  std::string times() const;
  std::FILE* terminal_;  // nullptr when not a terminal
  double (*now_)();
  double start_s_ = 0.0;
  double drawn_s_ = -1.0;
  bool shown_ = false;
  std::string kernel_;
  std::string point_;
  std::size_t kernel_index_ = 0, kernels_ = 1, point_index_ = 0, points_ = 1;
};

}  // namespace memband::cli
