// One self-updating line on a terminal while kernels run.
#pragma once

#include <cstdio>
#include <string>

#include "measure/measure.hpp"

namespace memband::cli {

// Draws the line on `terminal` when it is one; does nothing otherwise.
class TerminalProgress final : public measure::Progress {
 public:
  explicit TerminalProgress(std::FILE* terminal);
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress() override;
  void kernel_started(measure::Kernel kernel, std::size_t index, std::size_t count) override;
  void sample_done(std::size_t samples) override;

 private:
  void draw(const std::string& text);
  std::FILE* terminal_;  // nullptr when not a terminal
  std::string kernel_;
};

}  // namespace memband::cli
