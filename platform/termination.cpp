// Temporary files removed, and a child killed, when SIGINT, SIGTERM or SIGHUP ends the
// program. The handler only reads slots that are wholly written, and calls only unlink,
// kill, signal and raise, which a signal handler may call.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace memband::platform {

namespace {

// A file being written: free, being filled (not yet read by the handler), or ready.
struct Slot {
  enum : int { kFree, kFilling, kReady };
  std::atomic<int> state{kFree};
  char path[4096] = {};
};

// More temporary files than a report and its plot make at once.
std::array<Slot, 16> slots;
std::atomic<pid_t> child{0};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporaries_and_end(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.state.load() == Slot::kReady) ::unlink(slot.path);
  }
  if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Blocks the ending signals for as long as it lives, so that a file is made and noted
// with no signal in between.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

void handle_ending_signals() {
  // A write to a closed pipe or beyond the file-size limit then fails with EPIPE or EFBIG,
  // which the program reports, instead of ending it with nothing said.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_end;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kEndingSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kEndingSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started the program (nohup) stays ignored.
    if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

int create_temporary(std::string& pattern, int suffix_length) {
  EndingSignalsBlocked blocked;
  const int fd = ::mkostemps(pattern.data(), suffix_length, O_CLOEXEC);
  if (fd < 0) return -1;
  for (Slot& slot : slots) {
    int expected = Slot::kFree;
    if (pattern.size() < sizeof slot.path &&
        slot.state.compare_exchange_strong(expected, Slot::kFilling)) {
      std::memcpy(slot.path, pattern.c_str(), pattern.size() + 1);
      slot.state.store(Slot::kReady);
      break;
    }
  }
  return fd;
}

void forget_temporary(const std::string& path) {
  for (Slot& slot : slots) {
    if (slot.state.load() == Slot::kReady && path == slot.path) {
      slot.state.store(Slot::kFree);
      return;
    }
  }
}

void kill_child_on_ending_signals(int pid) { child.store(pid); }

}  // namespace memband::platform
