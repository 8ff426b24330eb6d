// The report of a job of ranks that sampled in step (memband_mpi): the aggregate run and
// every rank's own; as a table, JSON (schema "memband_mpi/2") or CSV, and read back.
#pragma once

#include <string>
#include <vector>

#include "report/run.hpp"

namespace memband::report {

// One rank of an MPI job: its own run, with its own seconds of every sample.
struct RankRun {
  int rank = 0;
  std::string host;
  Run run;
};

// A job of ranks that sampled in step: the aggregate run (all ranks' bytes over the
// slowest rank's time of each sample) and every rank's own.
struct Job {
  Run aggregate;
  std::vector<RankRun> ranks;
};

// The residency check of one machine of a job: its ranks read in step, each rank's own
// figures summed, over all its ranks' arrays.
struct HostResidency {
  std::string host;
  std::size_t ranks = 0;
  std::uint64_t size_bytes = 0;  // per array, of all its ranks together
  sizing::Residency residency;
};

// Per machine, in the order of its first rank, where the ranks made the check.
std::vector<HostResidency> host_residency(const Job& job);

// The warning of each machine whose arrays were partly held in caches, "warning: on node1
// (2 ranks): arrays partly held in caches: ...".
std::vector<std::string> host_residency_warnings(const Job& job);

// The job whose samples took `combined` seconds (rank 0's run with the slowest rank's
// times), made of `ranks`: threads, workers and arrays counted over all ranks; the
// machine, processor and caches of rank 0; the residency check per machine
// (host_residency()), not over the whole job.
Job make_job(const Run& combined, std::vector<RankRun> ranks);

// The version of the layout that memband_mpi adds to memband's ("memband_mpi/2");
// versions 1 and 2 are read.
inline constexpr int kJobSchemaVersion = 2;

// The whole job as JSON: the aggregate's memband object as schema "memband_mpi/2", with
// "ranks" and "per_rank" (each rank's memband object with "rank" and "host").
Json to_json(const Job& job);

// The job that to_json() wrote; false, with `error`, as for a run.
bool from_json(const Json& json, Job& job, std::string& error);

// The whole job in `format`: the aggregate's table with a section on the ranks, JSON, or
// memband's CSV with columns rank,host (the aggregate's rows say "all").
std::string text(const Job& job, Format format);

}  // namespace memband::report
