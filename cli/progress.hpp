// One self-updating line on a terminal while kernels run.
#pragma once

#include <cstdio>
#include <string>

#include "engine/engine.hpp"

namespace memband::cli {

// Draws the line on `terminal` when it is one; does nothing otherwise.
class TerminalProgress final : public engine::Progress {
 public:
  explicit TerminalProgress(std::FILE* terminal);
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress() override;
  void kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) override;
  // Task `index` of `count`, by name ("4 chains", "delay 512"), starts (warm-up first).
  void task_started(const std::string& task, std::size_t index, std::size_t count);
  void sample_done(std::size_t samples) override;
  // A sweep or scaling run: point `index` of `count` (e.g. "19 KiB", "3 threads") starts.
  void point_started(const std::string& point, std::size_t index, std::size_t count);

 private:
  void draw(const std::string& text);
  std::FILE* terminal_;  // nullptr when not a terminal
  std::string kernel_;
  std::string point_;  // "19 KiB (3 of 57): " in a sweep or scaling run, else ""
};

}  // namespace memband::cli
