// The progress line on a terminal.
#include "measure/measure.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>

namespace memband::measure {

namespace {

// Keeps one status line on a terminal, redrawn in place, with the elapsed time and an estimate of
// what is left. The position is held at three nested levels, trial, point and kernel, and callers
// announce them from the outside in. Trial and point calls only store their text and index; the
// kernel and sample calls draw, and the estimate is worked out from the stored indexes.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "7 s", "2 min 5 s", "1 h 3 min".
std::string duration_text(double seconds) {
  // Negative, NaN and huge values become 0; the negated comparison is what catches NaN. Rounding
  // comes before the split, so 59.6 prints as "1 min 0 s".
  const long s = seconds < 0.0 || !(seconds < 1e9) ? 0 : std::lround(seconds);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

}  // namespace

// A stream that is not a terminal is stored as null, which turns drawing and clearing into no-ops.
// start_s_ calls now_, so now_ must be initialized before it.
TerminalProgress::TerminalProgress(std::FILE* terminal, double (*now)(), bool assume_terminal)
    : terminal_(assume_terminal || isatty(fileno(terminal)) ? terminal : nullptr),
      now_(now != nullptr ? now : steady_seconds),
      start_s_(now_()) {}

TerminalProgress::~TerminalProgress() { clear(); }

void TerminalProgress::clear() {
  if (terminal_ == nullptr || !shown_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  shown_ = false;
}

void TerminalProgress::kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) {
  task_started(engine::kernel_name(kernel), index, count);
}

void TerminalProgress::task_started(const std::string& task, std::size_t index, std::size_t count) {
  kernel_ = task + " (" + std::to_string(index + 1) + " of " + std::to_string(count) + ")";
  kernel_index_ = index;
  // A count of 0 becomes 1 because times() divides by it.
  kernels_ = count == 0 ? 1 : count;
  draw("warming up", false);
}

void TerminalProgress::sample_done(std::size_t samples) {
  draw(std::to_string(samples) + (samples == 1 ? " sample" : " samples"), false);
}

void TerminalProgress::point_started(const std::string& point, std::size_t index,
                                     std::size_t count) {
  point_ = point + " (" + std::to_string(index + 1) + " of " + std::to_string(count) + "): ";
  point_index_ = index;
  points_ = count == 0 ? 1 : count;
}

void TerminalProgress::trial_started(std::size_t index, std::size_t count) {
  trial_ = count > 1 ? "trial " + std::to_string(index + 1) + " of " + std::to_string(count) + ", "
                     : std::string();
  trial_index_ = index;
  trials_ = count == 0 ? 1 : count;
  // A new trial starts again at its first point and kernel; old indexes would overstate the share
  // done.
  point_index_ = 0;
  kernel_index_ = 0;
}

// "12 s, about 40 s left": the share done so far of the trials, their points and kernels.
std::string TerminalProgress::times() const {
  const double elapsed = now_() - start_s_;
  // In the second of 2 trials, second of 4 points, third of 4 kernels, this is (1 + (1 + 0.5) / 4)
  // / 2 = 0.6875; after 11 s, about 5 s are left.
  const double done = (static_cast<double>(trial_index_) +
                       (static_cast<double>(point_index_) +
                        static_cast<double>(kernel_index_) / static_cast<double>(kernels_)) /
                           static_cast<double>(points_)) /
                      static_cast<double>(trials_);
  std::string text = duration_text(elapsed);
  // Nothing done would mean dividing by zero, and the first second is too short to project from.
  if (done > 0.0 && elapsed > 1.0) {
    text += ", about " + duration_text(elapsed * (1.0 - done) / done) + " left";
  }
  return text;
}

void TerminalProgress::draw(const std::string& what, bool now_or_never) {
  if (terminal_ == nullptr) return;
  const double now = now_();
  // Redraws closer together than kRedrawSeconds are dropped, unless forced or nothing has been
  // drawn yet.
  if (!now_or_never && drawn_s_ >= 0.0 && now - drawn_s_ < kRedrawSeconds) return;
  drawn_s_ = now;
  std::fputs(
      ("\r\033[Kmemband: " + trial_ + point_ + kernel_ + ": " + what + ", " + times()).c_str(),
      terminal_);
  // The line has no newline, so it is flushed to appear at once.
  std::fflush(terminal_);
  shown_ = true;
}

}  // namespace memband::measure
