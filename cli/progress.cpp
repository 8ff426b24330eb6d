/*
 * Shows the state of a run on one terminal line, each draw erasing the one before. point_started
 * only stores a prefix; the next kernel_started or sample_done draws it, so a point must be
 * announced before its kernels.
 */
#include "cli/progress.hpp"

#include <unistd.h>

namespace memband::cli {

// Anything but a terminal is stored as nullptr, which silences draw and the destructor.
TerminalProgress::TerminalProgress(std::FILE* terminal)
    : terminal_(isatty(fileno(terminal)) ? terminal : nullptr) {}

TerminalProgress::~TerminalProgress() {
  if (terminal_ != nullptr) std::fputs("\r\033[K", terminal_);
}

void TerminalProgress::kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) {
  kernel_ = std::string(engine::kernel_name(kernel)) + " (" + std::to_string(index + 1) + " of " +
            std::to_string(count) + ")";
  draw("memband: " + point_ + kernel_ + ": warming up");
}

void TerminalProgress::sample_done(std::size_t samples) {
  draw("memband: " + point_ + kernel_ + ": " + std::to_string(samples) + " samples");
}

void TerminalProgress::point_started(const std::string& point, std::size_t index,
                                     std::size_t count) {
  // The index starts at 0 and must be below count: index 1 of 5 reads "2 of 5, 3 after it".
  point_ = point + " (" + std::to_string(index + 1) + " of " + std::to_string(count) + ", " +
           std::to_string(count - index - 1) + " after it): ";
}

void TerminalProgress::draw(const std::string& text) {
  if (terminal_ == nullptr) return;
  std::fputs(("\r\033[K" + text).c_str(), terminal_);
  std::fflush(terminal_);
}

}  // namespace memband::cli
