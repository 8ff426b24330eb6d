// memband across processes on MPI: every rank runs the engine on its own arrays with its
// own pinned workers, all ranks' samples in step; rank 0 gathers and writes the report.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "report/report.hpp"

namespace memband::mpi {

// MPI_Init on construction, MPI_Finalize on destruction: one per process.
class Session {
 public:
  Session(int& argc, char**& argv);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  int rank() const { return rank_; }
  int ranks() const { return ranks_; }
  bool root() const { return rank_ == 0; }
  // The name MPI gives this rank's machine, and every rank's.
  const std::string& host() const { return host_; }
  const std::string& host_of(int rank) const { return hosts_.at(static_cast<std::size_t>(rank)); }

  // Collective: the sum of `value` over the ranks on this rank's machine.
  std::uint64_t node_sum(std::uint64_t value) const;

 private:
  int rank_ = 0;
  int ranks_ = 1;
  std::string host_;
  std::vector<std::string> hosts_;
};

// How long a rank waits for the others at one step before it gives the job up.
struct Deadline {
  static constexpr double kFloorS = 10.0;     // never less
  static constexpr double kFactor = 100.0;    // times the slowest sample seen
  static constexpr double kCeilingS = 600.0;  // never more, and before the first sample
  // The wait allowed after samples of at most `slowest_s` seconds; the ceiling for 0.
  static double after(double slowest_s);
};

// Collective with a deadline: every rank sends its outcome to rank 0, which answers each
// with the combined one: the longest seconds (the shortest when any is at most 0, so that
// a rank's failed sample is never hidden), all ranks' bytes, and disturbed when any rank's
// sample was. When a rank does not answer within `seconds`, the first rank to see it
// prints one line naming that rank and its host and `step`, and the job ends (MPI_Abort,
// exit status 2), nothing written.
engine::SampleOutcome meet(const Session& session, const engine::SampleOutcome& outcome,
                           double seconds, const char* step);

// Collective: true when no rank has a failure ("" is none). Otherwise rank 0 prints one
// line on stderr, "memband_mpi: " and the lowest failing rank's failure, naming that rank
// unless every rank failed.
bool all_succeeded(const Session& session, std::string_view failure);

// Collective: rank 0's `value`, on every rank.
int from_root(int value);

// Keeps the ranks in step: MPI_Barrier before every sample; a sample's seconds are the
// largest over the ranks; readiness is agreed. Also the engine's Progress, forwarded to
// `shown`, so that it keeps this rank's own seconds of each counted sample.
class StepHook final : public engine::SampleHook, public engine::Progress {
 public:
  void before_sample() override;
  engine::SampleOutcome combine(const engine::SampleOutcome& outcome) override;
  bool all_ready(bool ready) override;
  void kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) override;
  void sample_done(std::size_t samples) override;

  explicit StepHook(const Session& session, engine::Progress& shown)
      : session_(session), shown_(shown) {}

  // Test hooks: this rank kills itself with SIGKILL, or stops itself with SIGSTOP, before
  // its second counted sample.
  void kill_in_mid_run() { signal_ = SIGKILL; }
  void stop_in_mid_run() { signal_ = SIGSTOP; }

  // This rank's own outcome of every counted sample, one list per kernel in run order.
  const std::vector<std::vector<engine::SampleOutcome>>& own_samples() const { return own_; }

 private:
  const Session& session_;
  engine::Progress& shown_;
  engine::SampleOutcome last_own_;
  double slowest_s_ = 0.0;
  std::vector<std::vector<engine::SampleOutcome>> own_;
  int signal_ = 0;
};

// Collective: gathers every rank's run on rank 0 and writes there the report of the
// whole run in `format` to `out` (unused elsewhere): the aggregate of `run` (this rank's
// run with the combined samples), every rank's own figures, and on stderr the first rank
// whose validation failed. Returns the exit status that every rank should end with.
int write_report(const Session& session, const report::Run& run, const StepHook& hook,
                 report::Format format, report::OutputFile& out);

// memband_mpi's whole program on this rank: parses, measures in step with the other
// ranks, reports on rank 0; returns the exit status every rank ends with.
int memband_mpi_main(int argc, char** argv);

}  // namespace memband::mpi
