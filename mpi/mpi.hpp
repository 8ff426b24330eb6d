// memband across processes on MPI: every rank runs the engine on its own arrays with its
// own pinned workers, all ranks' samples in step; rank 0 gathers and writes the report.
#pragma once

#include <cstddef>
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
  // The name MPI gives this rank's machine.
  const std::string& host() const { return host_; }

 private:
  int rank_ = 0;
  int ranks_ = 1;
  std::string host_;
};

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
  explicit StepHook(engine::Progress& shown) : shown_(shown) {}

  void before_sample() override;
  double combine_seconds(double seconds) override;
  bool all_ready(bool ready) override;
  void kernel_started(engine::Kernel kernel, std::size_t index, std::size_t count) override;
  void sample_done(std::size_t samples) override;

  // Test hook: this rank kills itself with SIGKILL before its second counted sample.
  void kill_in_mid_run() { kill_ = true; }

  // This rank's own seconds of every counted sample, one list per kernel in run order.
  const std::vector<std::vector<double>>& own_samples_s() const { return own_; }

 private:
  engine::Progress& shown_;
  double last_own_s_ = 0.0;
  std::vector<std::vector<double>> own_;
  bool kill_ = false;
};

// Collective: gathers every rank's run on rank 0 and writes there the report of the
// whole run in `format` to `out` (unused elsewhere): the aggregate of `run` (this rank's
// run with the combined samples), every rank's own figures, and on stderr the first rank
// whose validation failed. Returns the exit status that every rank should end with.
int write_report(const Session& session, const report::Run& run, const StepHook& hook,
                 report::Format format, report::ReportFile& out);

// memband_mpi's whole program on this rank: parses, measures in step with the other
// ranks, reports on rank 0; returns the exit status every rank ends with.
int memband_mpi_main(int argc, char** argv);

}  // namespace memband::mpi
