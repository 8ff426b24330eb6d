#include <mpi.h>

#include <csignal>
#include <cstdio>

#include "mpi/mpi.hpp"

namespace memband::mpi {

Session::Session(int& argc, char**& argv) {
  // MPI's default handler already ends the whole job on an error; nothing here recovers.
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks_);
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  host_.assign(name, static_cast<std::size_t>(length));
}

Session::~Session() { MPI_Finalize(); }

bool all_succeeded(const Session& session, std::string_view failure) {
  const int mine = failure.empty() ? session.ranks() : session.rank();
  int first = 0;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == session.ranks()) return true;
  const int failed = failure.empty() ? 0 : 1;
  int failures = 0;
  MPI_Reduce(&failed, &failures, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
  // The first failing rank sends its line and host to rank 0.
  if (session.rank() == first && !session.root()) {
    const std::string text = std::string(failure) + '\n' + session.host();
    MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, 0, MPI_COMM_WORLD);
  }
  if (session.root()) {
    std::string text = std::string(failure) + '\n' + session.host();
    if (first != 0) {
      MPI_Status status;
      MPI_Probe(first, 0, MPI_COMM_WORLD, &status);
      int length = 0;
      MPI_Get_count(&status, MPI_CHAR, &length);
      text.assign(static_cast<std::size_t>(length), '\0');
      MPI_Recv(text.data(), length, MPI_CHAR, first, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    const std::size_t newline = text.find('\n');
    const std::string line = text.substr(0, newline);
    const std::string host = text.substr(newline + 1);
    if (failures == session.ranks()) {
      std::fprintf(stderr, "memband_mpi: %s\n", line.c_str());
    } else {
      std::fprintf(stderr, "memband_mpi: rank %d (%s): %s\n", first, host.c_str(), line.c_str());
    }
  }
  return false;
}

int from_root(int value) {
  MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return value;
}

void StepHook::before_sample() {
  if (kill_ && !own_.empty() && !own_.back().empty()) std::raise(SIGKILL);
  MPI_Barrier(MPI_COMM_WORLD);
}

// Every rank gets the largest (MPI_Allreduce rather than MPI_Reduce to rank 0): the engine
// decides passes per sample and when to stop from these seconds, and the ranks must take
// the same decisions or they would wait at different barriers.
double StepHook::combine_seconds(double seconds) {
  last_own_s_ = seconds;
  double largest = 0.0;
  MPI_Allreduce(&seconds, &largest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return largest;
}

bool StepHook::all_ready(bool ready) {
  int mine = ready ? 1 : 0;
  int all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  return all != 0;
}

void StepHook::kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) {
  own_.emplace_back();
  shown_.kernel_started(kernel, index, count);
}

void StepHook::sample_done(std::size_t samples) {
  if (!own_.empty()) own_.back().push_back(last_own_s_);
  shown_.sample_done(samples);
}

}  // namespace memband::mpi
