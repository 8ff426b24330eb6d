// The ending signals: a temporary file is removed and the program ends as the signal would
// have ended it; a write to a closed pipe fails as an error instead of ending the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace memband::platform {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process and returns its wait status.
template <class Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::_Exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

std::string scratch_pattern() {
  return (fs::temp_directory_path() /
          ("memband-termination-" + std::to_string(::getpid()) + ".XXXXXX.txt"))
      .string();
}

TEST(EndingSignals, RemoveTheTemporaryFilesNotYetForgottenThenEndTheProgram) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool forgotten : {false, true}) {
      // The child makes the file; its name reaches the parent through a pipe.
      int names[2];
      ASSERT_EQ(::pipe(names), 0);
      const int status = in_child([&] {
        ::close(names[0]);
        handle_ending_signals();
        std::string pattern = scratch_pattern();
        const int fd = create_temporary(pattern, 4);
        if (fd < 0) std::_Exit(90);
        if (::write(names[1], pattern.c_str(), pattern.size()) !=
            static_cast<ssize_t>(pattern.size())) {
          std::_Exit(91);
        }
        ::close(names[1]);
        if (forgotten) forget_temporary(pattern);
        ::raise(signal_number);
        std::_Exit(92);
      });
      ::close(names[1]);
      char name[4096] = {};
      const ssize_t length = ::read(names[0], name, sizeof name - 1);
      ::close(names[0]);
      ASSERT_GT(length, 0) << signal_number;
      ASSERT_TRUE(WIFSIGNALED(status)) << signal_number << ": status " << status;
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_EQ(fs::exists(name), forgotten) << signal_number << ": " << name;
      fs::remove(name);
    }
  }
}

TEST(EndingSignals, AWriteToAPipeNobodyReadsFailsWithEpipe) {
  const int status = in_child([] {
    handle_ending_signals();
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(90);
    ::close(ends[0]);
    const bool failed = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
    std::_Exit(failed ? 0 : 91);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace memband::platform
