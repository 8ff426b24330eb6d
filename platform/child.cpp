// A program run as a child with an argument vector, never through a shell: its output
// captured through a pipe, its time bounded, and killed when this program is ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/platform.hpp"

extern char** environ;

namespace memband::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a child asked to end (SIGTERM) is given before it is killed.
constexpr std::chrono::seconds kGrace{5};

// Waits for `pid` until `deadline`; true when it ended, with `status`.
bool wait_until(pid_t pid, int& status, Clock::time_point deadline) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    ::usleep(10000);
  }
}

// Ends `pid`: asked first, then killed; its status once it has gone.
int end_child(pid_t pid) {
  int status = 0;
  ::kill(pid, SIGTERM);
  if (wait_until(pid, status, Clock::now() + kGrace)) return status;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, double seconds,
                       std::size_t most_output) {
  ProgramRun run;
  if (argv.empty()) {
    run.error = "no program to run";
    return run;
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  // A name without a slash is looked for on the PATH, as a shell would, but no shell runs.
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    run.error = "cannot run " + argv.front() + ": " + std::strerror(spawned);
    return run;
  }
  run.started = true;
  kill_child_on_ending_signals(pid);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         seconds > 0.0 && seconds < 1e9 ? seconds : 1e9));
  char buffer[1 << 16];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd wait{out[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) {
      run.error = std::string("cannot wait for its output: ") + std::strerror(errno);
      break;
    }
    if (ready <= 0) continue;
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // its end (or an error, which the status tells)
    run.output.append(buffer, static_cast<std::size_t>(got));
    if (run.output.size() > most_output) {
      run.too_much = true;
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  // Its output ended: it is on its way out, but is held to the same bound.
  if (run.timed_out || run.too_much || !run.error.empty() || !wait_until(pid, status, deadline)) {
    run.timed_out = run.timed_out || (run.error.empty() && !run.too_much);
    status = end_child(pid);
  }
  kill_child_on_ending_signals(0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace memband::platform
