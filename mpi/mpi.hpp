// memband across processes on MPI: every rank runs the engine on its own arrays with its
// own pinned workers, all ranks' samples in step; rank 0 gathers and writes the report.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "measure/measure.hpp"
#include "report/job.hpp"
#include "report/output.hpp"
#include "report/run.hpp"

namespace memband::mpi {

// How long a rank waits for the others at one step before it gives the job up.
struct Deadline {
  static constexpr double kFloorS = 10.0;     // never less
  static constexpr double kFactor = 100.0;    // times the slowest sample seen
  static constexpr double kCeilingS = 600.0;  // never more, and before the first sample
  // At start-up and for the report, where ranks may arrive far apart.
  static constexpr double kMeetingS = 60.0;
  // Rank 0 names a silent rank; the others wait this many times as long before they give
  // up on rank 0, so that rank 0, when it still answers, speaks first.
  static constexpr double kRootFactor = 3.0;
  // The wait allowed after samples of at most `slowest_s` seconds; the ceiling for 0.
  static double after(double slowest_s);
};

// Test hooks, read from the environment: true when `variable` is set to `rank`.
bool test_hook_names(const char* variable, int rank);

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
  // The name MPI gives this rank's machine, and every rank's (a placeholder before the
  // ranks have told each other).
  const std::string& host() const { return host_; }
  const std::string& host_of(int rank) const;

  // Collective: the sum of `value` over the ranks on this rank's machine (of its name),
  // at most the largest std::uint64_t.
  std::uint64_t node_sum(std::uint64_t value) const;

  // Test hooks: MEMBAND_MPI_TEST_STOP_RANK=R makes rank R stop itself with SIGSTOP at the
  // meeting MEMBAND_MPI_TEST_STOP_AT names (its `step`), or at "mid-run" when that is unset;
  // MEMBAND_MPI_TEST_HOLD_S=SECONDS makes it sleep that long there instead;
  // MEMBAND_MPI_TEST_MEETING_S=SECONDS bounds that meeting alone by less than `seconds`, on
  // every rank, so that the test is quick and no other meeting ends it first.
  bool stops_at(std::string_view step) const { return stops_ && test_step_ == step; }
  void stop() const;
  double bound_s(std::string_view step, double seconds) const {
    return test_step_ == step && test_bound_s_ > 0.0 ? std::min(seconds, test_bound_s_) : seconds;
  }

 private:
  int rank_ = 0;
  int ranks_ = 1;
  std::string host_;
  std::vector<std::string> hosts_;
  std::string test_step_ = "mid-run";
  bool stops_ = false;
  double test_bound_s_ = 0.0;
  double test_hold_s_ = 0.0;
};

// What rank 0 answers each rank (by rank) given every rank's message (by rank).
using Answers = std::function<std::vector<std::string>(const std::vector<std::string>& all)>;

// Collective with a deadline, the one way the ranks meet after MPI_Init: every rank sends
// `mine` to rank 0, which answers each rank r with answers(all)[r]; returns this rank's
// answer. When a rank does not answer within `seconds` (rank 0's wait; the others wait
// Deadline::kRootFactor times as long for rank 0), the first rank to see it prints one
// line naming that rank and its host and `step`, and the job ends (MPI_Abort, exit status
// 2), nothing written.
std::string meet(const Session& session, const std::string& mine, const Answers& answers,
                 double seconds, const char* step);

// meet() of sample outcomes: rank 0 answers each with the combined one: all ranks' bytes,
// disturbed when any rank's sample was, and the seconds that every rank's sample lies
// within: where each rank gives `ended_s` (its sample's end on the monotonic clock, which
// the ranks of one machine share), from the first start to the last end of the ranks on one
// machine, the longest over the machines, so that ranks that took turns on a processor are
// not counted as if they had run at once; else (NaN) the longest seconds. The shortest when
// any is at most 0, so that a rank's failed sample is never hidden.
engine::SampleOutcome meet(const Session& session, const engine::SampleOutcome& outcome,
                           double seconds, const char* step,
                           double ended_s = std::numeric_limits<double>::quiet_NaN());

// Collective within Deadline::kMeetingS: true when no two ranks on one machine pin workers to
// one processing unit; else rank 0 prints one line naming the ranks, the machine and the
// processing unit, and every rank gets false. Ranks that share a processing unit take turns
// on it, and each would count the bandwidth of the time it had as the processor's.
bool processors_apart(const Session& session, const std::vector<std::vector<unsigned>>& worker_pus);

// The processing units a process may run on (sched_getaffinity), ascending; empty when the
// system does not say (the process is gone, or not ours to ask about).
std::vector<unsigned> process_cpus(int pid);

// One rank's binding beside the mask of the process that started it (its launcher: mpirun,
// a daemon of it, srun's step), both ascending.
struct RankMask {
  std::string host;
  std::vector<unsigned> own;
  std::vector<unsigned> launcher;  // empty: not known, nothing checked
};

// One line (without the program's prefix) per machine and launcher's mask whose ranks run on
// processing units outside that mask, naming the ranks, those units and the mask, with the
// remedy; none when every rank runs within its launcher's mask. A launcher may bind without
// regard to the mask it was started under (taskset, a cgroup), so that its ranks measure
// processors the user did not give it.
std::vector<std::string> outside_mask_warnings(const std::vector<RankMask>& ranks);

// Collective within Deadline::kMeetingS: rank 0 says outside_mask_warnings() of every rank's
// `own` mask beside its parent process's, through `messages`.
void warn_outside_mask(const Session& session, const std::vector<unsigned>& own,
                       const measure::Messages& messages);

// Collective within Deadline::kMeetingS: true when no rank has a failure ("" is none).
// Otherwise rank 0 prints one line on stderr, "memband_mpi: " and the lowest failing rank's
// failure, naming that rank unless every rank failed.
bool all_succeeded(const Session& session, std::string_view failure, const char* step);

// Collective within Deadline::kMeetingS: rank 0's `value`, on every rank.
std::string from_root(const Session& session, const std::string& value, const char* step);

// Keeps the ranks in step: a meeting before every sample; a sample's seconds are the span
// that the ranks' samples cover (meet() above); readiness is agreed. Also the engine's Progress,
// forwarded to `shown`, so that it keeps this rank's own seconds of each counted sample.
class StepHook final : public engine::SampleHook, public engine::Progress {
 public:
  void before_sample() override;
  engine::SampleOutcome combine(const engine::SampleOutcome& outcome) override;
  bool all_ready(bool ready) override;
  double largest(double value) override;
  void kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) override;
  void sample_done(std::size_t samples) override;

  explicit StepHook(const Session& session, engine::Progress& shown)
      : session_(session), shown_(shown) {}

  // Test hooks: this rank kills itself with SIGKILL, or stops itself with SIGSTOP, before
  // its second counted sample; or counts every sample of its own as disturbed.
  void kill_in_mid_run() { signal_ = SIGKILL; }
  void stop_in_mid_run() { signal_ = SIGSTOP; }
  void disturb_every_sample() { disturb_ = true; }

  // This rank's own outcome of every counted sample, one list per kernel in run order.
  const std::vector<std::vector<engine::SampleOutcome>>& own_samples() const { return own_; }

 private:
  const Session& session_;
  engine::Progress& shown_;
  engine::SampleOutcome last_own_;
  bool in_sample_ = false;  // between before_sample() and its combine()
  double slowest_s_ = 0.0;
  std::vector<std::vector<engine::SampleOutcome>> own_;
  int signal_ = 0;
  bool disturb_ = false;
};

// Collective within Deadline::kMeetingS: gathers every rank's run on rank 0 and there
// wraps the job up (measure::finish()): the report of the whole run in options.format to
// `outputs` (unused elsewhere), the aggregate of `run` (this rank's run with the combined
// samples) and every rank's own figures, its warnings, and the first rank whose validation
// failed. Returns the exit status that every rank should end with, as memband's.
int write_report(const Session& session, measure::Invocation& invocation,
                 const measure::Options& options, const report::Run& run, const StepHook& hook,
                 measure::Outputs& outputs);

// memband_mpi's whole program on this rank: parses, measures in step with the other
// ranks, reports on rank 0; returns the exit status every rank ends with.
int memband_mpi_main(int argc, char** argv);

}  // namespace memband::mpi
