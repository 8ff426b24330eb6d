#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "mpi/mpi.hpp"
#include "platform/exit_status.hpp"

namespace memband::mpi {

namespace {

// Message tags of the deadline-bound meeting: a rank's value to rank 0, and the answer.
constexpr int kTagValue = 101;
constexpr int kTagAnswer = 102;

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Tests `requests` until all are done or `seconds` have passed; the index of the first not
// done then, or -1. Spins at first, so that a sample starts promptly, then sleeps a little
// between tests, so that a rank waiting for a slow one leaves the processor to others.
int wait_all(std::vector<MPI_Request>& requests, double seconds) {
  const double start = now_s();
  for (long turn = 0;; ++turn) {
    bool all = true;
    for (MPI_Request& request : requests) {
      if (request == MPI_REQUEST_NULL) continue;
      int done = 0;
      MPI_Test(&request, &done, MPI_STATUS_IGNORE);
      all = all && done != 0;
    }
    if (all) return -1;
    const double waited = now_s() - start;
    if (waited > seconds) break;
    if (waited > 2e-4) ::usleep(50);
    (void)turn;
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i] != MPI_REQUEST_NULL) return static_cast<int>(i);
  }
  return -1;
}

[[noreturn]] void give_up(const Session& session, int silent, double seconds, const char* step) {
  std::fprintf(stderr,
               "memband_mpi: rank %d (%s) stopped answering: no word from it within %.0f s %s; "
               "the job ends without a report\n",
               silent, session.host_of(silent).c_str(), seconds, step);
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, kExitUsage);
  std::_Exit(kExitUsage);
}

}  // namespace

Session::Session(int& argc, char**& argv) {
  // MPI's default handler already ends the whole job on an error; nothing here recovers.
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks_);
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  host_.assign(name, static_cast<std::size_t>(length));
  std::vector<char> all(static_cast<std::size_t>(ranks_) * MPI_MAX_PROCESSOR_NAME, '\0');
  MPI_Allgather(name, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, all.data(), MPI_MAX_PROCESSOR_NAME,
                MPI_CHAR, MPI_COMM_WORLD);
  for (int r = 0; r < ranks_; ++r) {
    const char* host = all.data() + static_cast<std::size_t>(r) * MPI_MAX_PROCESSOR_NAME;
    hosts_.emplace_back(host, strnlen(host, MPI_MAX_PROCESSOR_NAME));
  }
}

Session::~Session() { MPI_Finalize(); }

std::uint64_t Session::node_sum(std::uint64_t value) const {
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node);
  unsigned long long mine = value;
  unsigned long long sum = 0;
  MPI_Allreduce(&mine, &sum, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, node);
  MPI_Comm_free(&node);
  return sum;
}

double Deadline::after(double slowest_s) {
  if (!(slowest_s > 0.0)) return kCeilingS;
  return std::clamp(kFactor * slowest_s, kFloorS, kCeilingS);
}

engine::SampleOutcome meet(const Session& session, const engine::SampleOutcome& outcome,
                           double seconds, const char* step) {
  if (session.ranks() == 1) return outcome;
  using Message = std::array<double, 3>;  // seconds, bytes, disturbed (0 or 1)
  const Message value = {outcome.seconds, outcome.bytes, outcome.disturbed ? 1.0 : 0.0};
  if (!session.root()) {
    std::vector<MPI_Request> requests(2);
    Message answer{};
    MPI_Isend(value.data(), 3, MPI_DOUBLE, 0, kTagValue, MPI_COMM_WORLD, &requests[0]);
    MPI_Irecv(answer.data(), 3, MPI_DOUBLE, 0, kTagAnswer, MPI_COMM_WORLD, &requests[1]);
    // Rank 0 names a silent rank first; the others wait longer before they give up on it,
    // and only rank 1 says so, so that one line is printed.
    if (wait_all(requests, 3.0 * seconds) >= 0) {
      if (session.rank() == 1) give_up(session, 0, 3.0 * seconds, step);
      MPI_Abort(MPI_COMM_WORLD, kExitUsage);
      std::_Exit(kExitUsage);
    }
    return {answer[0], answer[1], answer[2] != 0.0};
  }
  std::vector<Message> values(static_cast<std::size_t>(session.ranks()), value);
  std::vector<MPI_Request> requests(values.size(), MPI_REQUEST_NULL);
  for (int r = 1; r < session.ranks(); ++r) {
    MPI_Irecv(values[static_cast<std::size_t>(r)].data(), 3, MPI_DOUBLE, r, kTagValue,
              MPI_COMM_WORLD, &requests[static_cast<std::size_t>(r)]);
  }
  if (const int silent = wait_all(requests, seconds); silent >= 0) {
    give_up(session, silent, seconds, step);
  }
  Message answer = values[0];
  double smallest = values[0][0];
  for (std::size_t r = 1; r < values.size(); ++r) {
    answer[0] = std::max(answer[0], values[r][0]);
    answer[1] += values[r][1];
    answer[2] = std::max(answer[2], values[r][2]);
    smallest = std::min(smallest, values[r][0]);
  }
  if (!(smallest > 0.0)) answer[0] = smallest;
  std::vector<MPI_Request> answers(values.size(), MPI_REQUEST_NULL);
  for (int r = 1; r < session.ranks(); ++r) {
    MPI_Isend(answer.data(), 3, MPI_DOUBLE, r, kTagAnswer, MPI_COMM_WORLD,
              &answers[static_cast<std::size_t>(r)]);
  }
  if (const int silent = wait_all(answers, seconds); silent >= 0) {
    give_up(session, silent, seconds, step);
  }
  return {answer[0], answer[1], answer[2] != 0.0};
}

bool all_succeeded(const Session& session, std::string_view failure) {
  const int mine = failure.empty() ? session.ranks() : session.rank();
  int first = 0;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == session.ranks()) return true;
  const int failed = failure.empty() ? 0 : 1;
  int failures = 0;
  MPI_Reduce(&failed, &failures, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
  // The first failing rank sends its line to rank 0.
  if (session.rank() == first && !session.root()) {
    MPI_Send(failure.data(), static_cast<int>(failure.size()), MPI_CHAR, 0, 0, MPI_COMM_WORLD);
  }
  if (session.root()) {
    std::string line(failure);
    if (first != 0) {
      MPI_Status status;
      MPI_Probe(first, 0, MPI_COMM_WORLD, &status);
      int length = 0;
      MPI_Get_count(&status, MPI_CHAR, &length);
      line.assign(static_cast<std::size_t>(length), '\0');
      MPI_Recv(line.data(), length, MPI_CHAR, first, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    line = report::printable(line);
    if (failures == session.ranks()) {
      std::fprintf(stderr, "memband_mpi: %s\n", line.c_str());
    } else {
      std::fprintf(stderr, "memband_mpi: rank %d (%s): %s\n", first, session.host_of(first).c_str(),
                   line.c_str());
    }
  }
  return false;
}

int from_root(int value) {
  MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return value;
}

void StepHook::before_sample() {
  if (signal_ != 0 && !own_.empty() && !own_.back().empty()) {
    const int signal = signal_;
    signal_ = 0;
    std::raise(signal);
  }
  (void)meet(session_, {1.0, 0.0, false}, Deadline::after(slowest_s_), "before a sample");
}

// Every rank gets the combined outcome: the engine decides passes per sample, which
// samples are clean and when to stop from it, and the ranks must take the same decisions
// or they would wait at different meetings.
engine::SampleOutcome StepHook::combine(const engine::SampleOutcome& outcome) {
  last_own_ = outcome;
  const engine::SampleOutcome combined =
      meet(session_, outcome, Deadline::after(slowest_s_), "after a sample");
  slowest_s_ = std::max(slowest_s_, combined.seconds);
  return combined;
}

bool StepHook::all_ready(bool ready) {
  return meet(session_, {ready ? 1.0 : 0.0, 0.0, false}, Deadline::kCeilingS,
              "while the ranks got ready")
             .seconds > 0.0;
}

void StepHook::kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) {
  own_.emplace_back();
  shown_.kernel_started(kernel, index, count);
}

void StepHook::sample_done(std::size_t samples) {
  if (!own_.empty()) own_.back().push_back(last_own_);
  shown_.sample_done(samples);
}

}  // namespace memband::mpi
