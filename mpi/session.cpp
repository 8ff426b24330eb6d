/*
 * Lets the ranks of a job agree on values and ends the job when one falls silent. Everything goes
 * through meet: each rank sends rank 0 one string, rank 0 turns the set into one answer per rank,
 * and each rank returns its own. Host names, sums, verdicts and sample outcomes differ only in
 * their encoding and in the function rank 0 runs. Meetings carry no number, so every rank has to
 * call them in the same order. Session starts and finalizes MPI; StepHook puts meetings around
 * each sample, bounded by the slowest sample so far.
 */
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include "mpi/mpi.hpp"
#include "platform/exit_status.hpp"

namespace memband::mpi {

namespace {

// Message tags of a meeting: a rank's message to rank 0, and the answer.
constexpr int kTagValue = 101;
constexpr int kTagAnswer = 102;

// A named constant because host_of returns a reference, which must outlive the call.
const std::string kHostNotKnown = "host not known yet";

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Calls `done` until it returns true, or false once `seconds` have passed. Spins at first, so
// that a sample starts promptly, then sleeps a little between calls, so that a rank waiting
// for a slow one leaves the processor to others.
template <typename Done>
bool wait_for(Done done, double seconds) {
  const double start = now_s();
  for (;;) {
    // Tested before the clock, so even a bound of 0 gets one try.
    if (done()) return true;
    const double waited = now_s() - start;
    if (waited > seconds) return false;
    if (waited > 2e-4) ::usleep(50);
  }
}

// A message of a length not known in advance, taken without blocking.
struct Incoming {
  // State kept between polls: once matched is set, the message is no longer probed for, only its
  // receive is tested.
  bool matched = false;
  MPI_Request request = MPI_REQUEST_NULL;
  std::string data;

  // True once the message from `source` is whole.
  bool arrived(int source, int tag) {
    if (!matched) {
      int found = 0;
      MPI_Message message;
      MPI_Status status;
      // The matched probe takes the message out of the queue, so the receive below gets exactly
      // the message whose length was read. data is sized before the receive starts and must not be
      // resized until it is done.
      MPI_Improbe(source, tag, MPI_COMM_WORLD, &found, &message, &status);
      if (found == 0) return false;
      int length = 0;
      MPI_Get_count(&status, MPI_BYTE, &length);
      data.assign(static_cast<std::size_t>(std::max(length, 0)), '\0');
      MPI_Imrecv(data.data(), length, MPI_BYTE, &message, &request);
      matched = true;
    }
    int done = 0;
    // A completed request becomes MPI_REQUEST_NULL, which tests as done, so arrived may be called
    // again after it has returned true. The polling loops in meet depend on that.
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    return done != 0;
  }
};

// Does not block and does not copy: data must stay alive and unchanged until sent returns true for
// the request.
MPI_Request send(const std::string& data, int destination, int tag) {
  MPI_Request request;
  MPI_Isend(data.data(), static_cast<int>(data.size()), MPI_BYTE, destination, tag, MPI_COMM_WORLD,
            &request);
  return request;
}

bool sent(MPI_Request& request) {
  int done = 0;
  MPI_Test(&request, &done, MPI_STATUS_IGNORE);
  return done != 0;
}

[[noreturn]] void give_up(const Session& session, int silent, double seconds, const char* step) {
  std::fprintf(stderr,
               "memband_mpi: rank %d (%s) stopped answering: no word from it within %.0f s %s; "
               "the job ends without a report\n",
               silent, session.host_of(silent).c_str(), seconds, step);
  // Flushed first, because neither the abort nor _Exit can be relied on to write out buffered
  // text.
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, kExitUsage);
  std::_Exit(kExitUsage);
}

// Strings that hold no NUL (host names, numbers) joined into one, and split again.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  // Each part is closed by a NUL, the last too, so an empty part keeps its place: "a" and "b"
  // become a, NUL, b, NUL, and split stops at start 4, the size, with two parts.
  for (const std::string& part : parts) text += part + '\0';
  return text;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool test_hook_names(const char* variable, int rank) {
  const char* value = std::getenv(variable);
  // An empty value is ruled out first, since atoi would read it as 0 and name rank 0.
  return value != nullptr && *value != '\0' && std::atoi(value) == rank;
}

// The rank, the number of ranks and the test settings have to be in place before the meeting at
// the end, because meet asks the session for them.
Session::Session(int& argc, char**& argv) {
  // MPI's default handler already ends the whole job on an error; nothing here recovers.
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks_);
  if (const char* step = std::getenv("MEMBAND_MPI_TEST_STOP_AT"); step != nullptr && *step) {
    test_step_ = step;
  }
  stops_ = test_hook_names("MEMBAND_MPI_TEST_STOP_RANK", rank_);
  if (const char* seconds = std::getenv("MEMBAND_MPI_TEST_MEETING_S"); seconds != nullptr) {
    test_bound_s_ = std::atof(seconds);
  }
  if (const char* seconds = std::getenv("MEMBAND_MPI_TEST_HOLD_S"); seconds != nullptr) {
    test_hold_s_ = std::atof(seconds);
  }
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  // Cut at the first NUL or at the reported length, whichever comes first, so the name holds no
  // NUL, as joined requires.
  host_.assign(name,
               strnlen(name, std::min<std::size_t>(std::max(length, 0), MPI_MAX_PROCESSOR_NAME)));
  // Rank 0 answers every rank with the same joined list, so hosts_[r] is the machine of rank r
  // everywhere.
  hosts_ = split(meet(
      *this, host_,
      [](const std::vector<std::string>& all) {
        return std::vector<std::string>(all.size(), joined(all));
      },
      Deadline::kMeetingS, "at start-up"));
}

namespace {

// What rank 0 says when MPI_Finalize, which waits for every rank, outlasts its bound.
char finish_line[160] = "";

// Runs as a signal handler, so it formats nothing and uses no stdio: the line was prepared before
// the alarm was set. On ranks other than 0 the line is empty, and they exit without a message.
extern "C" void finish_overdue(int) {
  const ssize_t written =
      ::write(STDERR_FILENO, finish_line, strnlen(finish_line, sizeof finish_line));
  (void)written;
  std::_Exit(kExitUsage);
}

}  // namespace

Session::~Session() {
  // MPI_Finalize waits for every rank: a rank stopped after the last meeting would hold the
  // others for ever.
  if (stops_at("at the end")) stop();
  if (ranks_ > 1) {
    const double bound = bound_s("at the end", Deadline::kMeetingS);
    if (root()) {
      std::snprintf(finish_line, sizeof finish_line,
                    "memband_mpi: the ranks did not all finish within %.0f s of the last meeting; "
                    "the job ends\n",
                    bound);
    }
    // Armed after finish_line is filled. The bound is rounded up because alarm takes whole seconds
    // and 0 would set no alarm: 0.2 becomes 1.
    std::signal(SIGALRM, finish_overdue);
    ::alarm(static_cast<unsigned>(std::ceil(bound)));
  }
  MPI_Finalize();
  ::alarm(0);
}

// With a hold time above 0 and below the ceiling the rank only sleeps and then carries on;
// otherwise it stays stopped until something continues it.
void Session::stop() const {
  if (test_hold_s_ > 0.0 && test_hold_s_ < Deadline::kCeilingS) {
    std::this_thread::sleep_for(std::chrono::duration<double>(test_hold_s_));
  } else {
    std::raise(SIGSTOP);
  }
}

const std::string& Session::host_of(int rank) const {
  return rank >= 0 && static_cast<std::size_t>(rank) < hosts_.size()
             ? hosts_[static_cast<std::size_t>(rank)]
             : kHostNotKnown;
}

// Collective: each rank gets the sum over the ranks on its own machine. With 10 and 20 on one host
// and 5 on another, the answers are 30, 30 and 5.
std::uint64_t Session::node_sum(std::uint64_t value) const {
  const Answers sums = [this](const std::vector<std::string>& all) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    std::map<std::string, std::uint64_t> by_host;
    for (std::size_t r = 0; r < all.size(); ++r) {
      const std::uint64_t part = std::strtoull(all[r].c_str(), nullptr, 10);
      std::uint64_t& sum = by_host[host_of(static_cast<int>(r))];
      // Compared by subtraction, which cannot wrap; a sum that would overflow stays at the largest
      // value.
      sum = part > kMost - sum ? kMost : sum + part;
    }
    std::vector<std::string> answers;
    for (std::size_t r = 0; r < all.size(); ++r) {
      answers.push_back(std::to_string(by_host[host_of(static_cast<int>(r))]));
    }
    return answers;
  };
  return std::strtoull(meet(*this, std::to_string(value), sums, Deadline::kMeetingS,
                            "while the ranks weighed their arrays")
                           .c_str(),
                       nullptr, 10);
}

double Deadline::after(double slowest_s) {
  // Written as a negation so that NaN, like 0 before the first sample, gets the longest bound.
  if (!(slowest_s > 0.0)) return kCeilingS;
  return std::clamp(kFactor * slowest_s, kFloorS, kCeilingS);
}

std::string meet(const Session& session, const std::string& mine, const Answers& answers,
                 double seconds, const char* step) {
  // A lone rank exchanges no messages, but the answer function still runs, with whatever it prints
  // or writes.
  if (session.ranks() == 1) return answers({mine}).front();
  const double started = now_s();
  if (session.stops_at(step)) session.stop();
  seconds = session.bound_s(step, seconds);
  if (!session.root()) {
    MPI_Request request = send(mine, 0, kTagValue);
    Incoming answer;
    // Longer than rank 0's own wait, so that rank 0 gets to name a silent rank before the others
    // give up on rank 0.
    const double wait_s = Deadline::kRootFactor * seconds;
    const auto answered = [&] {
      // Polled on its own line, not behind the &&, so the send is tested on every pass even while
      // no answer has come.
      const bool out = sent(request);
      return answer.arrived(0, kTagAnswer) && out;
    };
    if (!wait_for(answered, wait_s)) {
      // Only rank 1 says so, so that one line is printed.
      if (session.rank() == 1) give_up(session, 0, wait_s, step);
      MPI_Abort(MPI_COMM_WORLD, kExitUsage);
      std::_Exit(kExitUsage);
    }
    return answer.data;
  }
  const auto n = static_cast<std::size_t>(session.ranks());
  std::vector<Incoming> incoming(n);
  int silent = -1;
  const bool all_came = wait_for(
      [&] {
        silent = -1;
        // Goes through all ranks without stopping early, so each pass moves every receive on.
        // Counting down leaves the lowest missing rank in silent: if 3 and 2 are missing, it ends
        // as 2.
        for (std::size_t r = n; r-- > 1;) {
          if (!incoming[r].arrived(static_cast<int>(r), kTagValue)) silent = static_cast<int>(r);
        }
        return silent < 0;
      },
      seconds);
  // Held up for twice its own bound (stopped, or not given the processor), rank 0 would
  // answer when the others are giving up on it, or have (it was stopped, and continued as
  // the job is ended): it writes nothing and answers no more, so that they name it.
  if (now_s() - started > 2.0 * seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(Deadline::kRootFactor * seconds));
    MPI_Abort(MPI_COMM_WORLD, kExitUsage);
    std::_Exit(kExitUsage);
  }
  if (!all_came) give_up(session, silent, seconds, step);
  std::vector<std::string> all(n);
  all[0] = mine;
  for (std::size_t r = 1; r < n; ++r) all[r] = std::move(incoming[r].data);
  // Runs on rank 0 only and must return one string per rank. The strings are the send buffers, so
  // answer has to live until the wait below is over.
  const std::vector<std::string> answer = answers(all);
  std::vector<MPI_Request> requests(n, MPI_REQUEST_NULL);
  for (std::size_t r = 1; r < n; ++r)
    requests[r] = send(answer[r], static_cast<int>(r), kTagAnswer);
  const bool all_taken = wait_for(
      [&] {
        silent = -1;
        for (std::size_t r = n; r-- > 1;) {
          if (!sent(requests[r])) silent = static_cast<int>(r);
        }
        return silent < 0;
      },
      seconds);
  if (!all_taken) give_up(session, silent, seconds, step);
  return answer[0];
}

// Combines one sample over all ranks: the longest time, the sum of the bytes, and disturbed if it
// was so on one rank. Outcomes travel as the raw bytes of four doubles, so the ranks must share
// one floating-point layout.
engine::SampleOutcome meet(const Session& session, const engine::SampleOutcome& outcome,
                           double seconds, const char* step, double ended_s) {
  using Message = std::array<double, 4>;  // seconds, bytes, disturbed (0 or 1), ended_s
  const auto text_of = [](const Message& message) {
    return std::string(reinterpret_cast<const char*>(message.data()), sizeof(Message));
  };
  const auto message_of = [](const std::string& text) {
    Message message{};
    // Copied rather than cast, which avoids alignment trouble; a short text leaves the remaining
    // numbers at 0.
    std::memcpy(message.data(), text.data(), std::min(text.size(), sizeof(Message)));
    return message;
  };
  const Answers combined = [&](const std::vector<std::string>& all) {
    Message answer = message_of(all[0]);
    double smallest = answer[0];
    // Per machine, whose monotonic clock its ranks share: from the first start to the last end.
    std::map<std::string, std::pair<double, double>> spans;
    bool timed = true;
    for (std::size_t r = 0; r < all.size(); ++r) {
      const Message value = message_of(all[r]);
      if (r > 0) {
        answer[0] = std::max(answer[0], value[0]);
        answer[1] += value[1];
        answer[2] = std::max(answer[2], value[2]);
        smallest = std::min(smallest, value[0]);
      }
      // One end time or duration that is not finite turns the spans off for the whole meeting, and
      // the longest single time stands.
      timed = timed && std::isfinite(value[3]) && std::isfinite(value[0]);
      if (!timed) continue;
      const auto [at, first] =
          spans.try_emplace(session.host_of(static_cast<int>(r)), value[3] - value[0], value[3]);
      if (!first) {
        at->second.first = std::min(at->second.first, value[3] - value[0]);
        at->second.second = std::max(at->second.second, value[3]);
      }
    }
    if (timed) {
      for (const auto& [host, span] : spans) {
        // Ranks that start apart take longer together than each alone: ends at 10.0 and 10.5 after
        // 2.0 s each span 8.0 to 10.5, so the answer is 2.5 and not 2.0.
        answer[0] = std::max(answer[0], span.second - span.first);
      }
    }
    // A time of 0 or less on one rank overrides the maximum. all_ready builds on this: 1, 0 and 1
    // give 0, which means not ready.
    if (!(smallest > 0.0)) answer[0] = smallest;
    return std::vector<std::string>(all.size(), text_of(answer));
  };
  const Message answer = message_of(meet(
      session, text_of({outcome.seconds, outcome.bytes, outcome.disturbed ? 1.0 : 0.0, ended_s}),
      combined, seconds, step));
  return {answer[0], answer[1], answer[2] != 0.0};
}

// Collective: an empty failure means success, and ranks without one must call it too. Rank 0
// prints one line, that of the lowest failing rank, and leaves out the rank's name when all of
// them failed.
bool all_succeeded(const Session& session, std::string_view failure, const char* step) {
  const Answers verdict = [&](const std::vector<std::string>& all) {
    std::size_t failures = 0;
    std::size_t first = all.size();
    for (std::size_t r = 0; r < all.size(); ++r) {
      if (all[r].empty()) continue;
      ++failures;
      first = std::min(first, r);
    }
    if (failures == 0) return std::vector<std::string>(all.size(), "ok");
    const std::string line = report::printable(all[first]);
    if (failures == all.size()) {
      std::fprintf(stderr, "memband_mpi: %s\n", line.c_str());
    } else {
      std::fprintf(stderr, "memband_mpi: rank %zu (%s): %s\n", first,
                   session.host_of(static_cast<int>(first)).c_str(), line.c_str());
    }
    return std::vector<std::string>(all.size(), "failed");
  };
  return meet(session, std::string(failure), verdict, Deadline::kMeetingS, step) == "ok";
}

std::string from_root(const Session& session, const std::string& value, const char* step) {
  return meet(
      session, value,
      [](const std::vector<std::string>& all) {
        // What the other ranks pass in is ignored.
        return std::vector<std::string>(all.size(), all[0]);
      },
      Deadline::kMeetingS, step);
}

void StepHook::before_sample() {
  // Waits until the current kernel has a recorded sample, so the signal falls in mid-run. signal_
  // is cleared before the raise, so a rank that is stopped and continued does not stop again.
  if (signal_ != 0 && !own_.empty() && !own_.back().empty()) {
    const int signal = signal_;
    signal_ = 0;
    std::raise(signal);
  }
  (void)meet(session_, {1.0, 0.0, false}, Deadline::after(slowest_s_), "before a sample");
  in_sample_ = true;
}

// Every rank gets the combined outcome: the engine decides passes per sample, which
// samples are clean and when to stop from it, and the ranks must take the same decisions
// or they would wait at different meetings.
engine::SampleOutcome StepHook::combine(const engine::SampleOutcome& outcome) {
  // A sample ended just now; the clock resolution, combined too, has no time of its own.
  const double ended_s = in_sample_ ? now_s() : std::numeric_limits<double>::quiet_NaN();
  in_sample_ = false;
  // Keeps this rank's own figures, since the engine only sees the combined ones; sample_done
  // stores them for the rank's own report.
  last_own_ = outcome;
  last_own_.disturbed = last_own_.disturbed || disturb_;
  const engine::SampleOutcome combined =
      meet(session_, last_own_, Deadline::after(slowest_s_), "after a sample", ended_s);
  // Taken from the combined time, so every rank derives the same bound for the next meeting.
  slowest_s_ = std::max(slowest_s_, combined.seconds);
  return combined;
}

bool StepHook::all_ready(bool ready) {
  return meet(session_, {ready ? 1.0 : 0.0, 0.0, false}, Deadline::kCeilingS,
              "while the ranks got ready")
             .seconds > 0.0;
}

// Collective: every rank returns the greatest value. It travels as the bytes of the double, so no
// digits are lost to text.
double StepHook::largest(double value) {
  const Answers most = [](const std::vector<std::string>& all) {
    double largest = -std::numeric_limits<double>::infinity();
    for (const std::string& text : all) {
      double each = 0.0;
      std::memcpy(&each, text.data(), std::min(text.size(), sizeof each));
      largest = std::max(largest, each);
    }
    return std::vector<std::string>(
        all.size(), std::string(reinterpret_cast<const char*>(&largest), sizeof largest));
  };
  const std::string answer =
      meet(session_, std::string(reinterpret_cast<const char*>(&value), sizeof value), most,
           Deadline::kCeilingS, "while the ranks sized their arrays");
  double agreed = value;
  std::memcpy(&agreed, answer.data(), std::min(answer.size(), sizeof agreed));
  return agreed;
}

void StepHook::kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) {
  // Opens a new list for this kernel's samples; sample_done adds to the last list.
  own_.emplace_back();
  shown_.kernel_started(kernel, index, count);
}

void StepHook::sample_done(std::size_t samples) {
  // last_own_ is set by combine, which therefore has to run before this for the same sample.
  if (!own_.empty()) own_.back().push_back(last_own_);
  shown_.sample_done(samples);
}

}  // namespace memband::mpi
