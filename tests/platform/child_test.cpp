// A program run as a child: its words reach it as they are (no shell), its output is
// captured, and every way it can end is told: its status, a signal, its time bound, too
// much output, or no such program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace memband::platform {
namespace {

// Ended by SIGTERM or, its pipe closed first, by SIGPIPE.
constexpr int kAnySignal = -2;

TEST(RunProgram, TellsHowTheChildEnded) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    double seconds;
    std::size_t most_output;
    bool started;
    int exit_code;
    int signal;
    bool timed_out;
    bool too_much;
    std::string output;  // its output exactly, or "*" for any
  } cases[] = {
      // A shell would run the $(...) and split the words; the child is given them whole.
      {"words as they are",
       {"printf", "%s|", "$(echo no) x", "*", ";"},
       10,
       1000,
       true,
       0,
       0,
       false,
       false,
       "$(echo no) x|*|;|"},
      {"its exit status",
       {"sh", "-c", "echo partial; exit 7"},
       10,
       1000,
       true,
       7,
       0,
       false,
       false,
       "partial\n"},
      {"a signal", {"sh", "-c", "kill -9 $$"}, 10, 1000, true, -1, SIGKILL, false, false, ""},
      {"its time bound", {"sleep", "30"}, 0.3, 1000, true, -1, SIGTERM, true, false, ""},
      // Its output closed, it runs on: the same bound holds.
      {"its bound after its output",
       {"sh", "-c", "exec >&-; exec sleep 30"},
       0.3,
       1000,
       true,
       -1,
       SIGTERM,
       true,
       false,
       ""},
      {"too much output", {"yes"}, 10, 4096, true, -1, kAnySignal, false, true, "*"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = run_program(c.argv, c.seconds, c.most_output);
    EXPECT_EQ(run.started, c.started) << c.name << ": " << run.error;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    if (c.signal == kAnySignal) {
      EXPECT_NE(run.signal, 0) << c.name;
    } else {
      EXPECT_EQ(run.signal, c.signal) << c.name;
    }
    EXPECT_EQ(run.timed_out, c.timed_out) << c.name;
    EXPECT_EQ(run.too_much, c.too_much) << c.name;
    if (c.output != "*") {
      EXPECT_EQ(run.output, c.output) << c.name;
    }
    EXPECT_EQ(run.error.empty(), c.started) << c.name << ": " << run.error;
  }
}

// The child reads /dev/null, never this program's own standard input (a round of memband ab
// must not take what was typed at it).
TEST(RunProgram, TheChildsInputIsEmptyWhateverThisProgramsIs) {
  int typed[2];
  ASSERT_EQ(::pipe(typed), 0);
  ASSERT_EQ(::write(typed[1], "typed\n", 6), 6);
  ::close(typed[1]);
  const int own_input = ::dup(STDIN_FILENO);
  ASSERT_GE(own_input, 0);
  ASSERT_EQ(::dup2(typed[0], STDIN_FILENO), STDIN_FILENO);
  ::close(typed[0]);
  const ProgramRun run = run_program({"sh", "-c", "cat; echo end"}, 10, 1000);
  ::dup2(own_input, STDIN_FILENO);
  ::close(own_input);
  EXPECT_EQ(run.exit_code, 0) << run.error;
  EXPECT_EQ(run.output, "end\n");
}

TEST(RunProgram, AProgramThatCannotBeRunIsTold) {
  const ProgramRun run = run_program({"/nonexistent/memband-x"}, 10, 1000);
  if (run.started) {
    // Where the spawn cannot learn that the exec failed (qemu's user mode), its child
    // exits 127, as a shell's does for a command not found.
    EXPECT_EQ(run.exit_code, 127);
  } else {
    EXPECT_NE(run.error.find("cannot run /nonexistent/memband-x"), std::string::npos) << run.error;
    EXPECT_EQ(run.exit_code, -1);
  }
  EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace memband::platform
