/*
 * Runs real shell commands through run_child to check the wait under a stream of signals and the
 * order of joined output.
 */
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

namespace memband::testing {
namespace {

// An empty handler is needed: an ignored signal would interrupt nothing, and the default action of
// SIGALRM ends the process.
void ignore_signal(int) {}

// Interrupts blocking calls with SIGALRM every 20 ms while it lives.
class Interrupter {
 public:
  Interrupter() {
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: waitpid fails with EINTR
    sigaction(SIGALRM, &action, &previous_);
    const itimerval every_20_ms{{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &every_20_ms, nullptr);
  }
  ~Interrupter() {
    // The timer stops before the old handler returns, or a late tick could reach it.
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

TEST(ChildProcess, AnInterruptedWaitStillGivesTheExitStatus) {
  const Interrupter interrupter;
  // The 0.3 s sleep spans about 15 ticks of 20 ms, and the child does not inherit the timer.
  const ChildResult result = run_child({"sh", "-c", "sleep 0.3; echo done; exit 3"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "done\n");
}

TEST(ChildProcess, StandardErrorCanFollowStandardOutputInWriteOrder) {
  ChildOptions options;
  options.stderr_to_stdout = true;
  const ChildResult result = run_child({"sh", "-c", "echo one; echo two >&2; echo three"}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace memband::testing
