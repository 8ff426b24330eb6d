#include <mpi.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "mpi/mpi.hpp"
#include "platform/exit_status.hpp"

namespace memband::mpi {

namespace {

// This rank's run with its own seconds of every sample.
report::Run own_run(const report::Run& run, const StepHook& hook) {
  report::Run own = run;
  for (std::size_t k = 0; k < own.result.kernels.size() && k < hook.own_samples().size(); ++k) {
    std::vector<engine::Sample>& samples = own.result.kernels[k].samples;
    const std::vector<engine::SampleOutcome>& outcomes = hook.own_samples()[k];
    for (std::size_t i = 0; i < samples.size() && i < outcomes.size(); ++i) {
      samples[i] = {outcomes[i].seconds, outcomes[i].bytes, outcomes[i].disturbed};
    }
  }
  return own;
}

// Collective: every rank's own run, on rank 0 only (empty elsewhere), sent as its JSON.
std::vector<report::RankRun> gather_ranks(const Session& session, const report::Run& own) {
  report::Json mine = report::to_json(own);
  mine["host"] = session.host();
  const std::string text = report::json_text(mine, -1);
  const int length = static_cast<int>(text.size());
  std::vector<int> lengths(session.root() ? session.ranks() : 0);
  MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> offsets(lengths.size());
  std::size_t total = 0;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    offsets[r] = static_cast<int>(total);
    total += static_cast<std::size_t>(lengths[r]);
  }
  std::string all(total, '\0');
  MPI_Gatherv(text.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR,
              0, MPI_COMM_WORLD);
  std::vector<report::RankRun> ranks;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    const report::Json record = report::Json::parse(
        all.substr(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(lengths[r])));
    report::RankRun rank;
    rank.rank = static_cast<int>(r);
    rank.host = record.at("host").get<std::string>();
    std::string error;
    if (!report::from_json(record, rank.run, error)) {
      std::fprintf(stderr, "memband_mpi: rank %d sent a damaged report: %s\n", rank.rank,
                   error.c_str());
    }
    ranks.push_back(std::move(rank));
  }
  return ranks;
}

}  // namespace

int write_report(const Session& session, const report::Run& run, const StepHook& hook,
                 report::Format format, report::OutputFile& out) {
  std::vector<report::RankRun> ranks = gather_ranks(session, own_run(run, hook));
  int status = kExitOk;
  if (session.root()) {
    const report::Job job = report::make_job(run, std::move(ranks));
    textio::StringSink text;
    (void)report::make_job_writer(format)->write(job, text);
    if (std::string error; !out.write(text.text(), error)) {
      std::fprintf(stderr, "memband_mpi: cannot write the report: %s\n",
                   report::printable(error).c_str());
      status = kExitOutput;
    }
    for (const std::string& warning : report::run_warnings(job.aggregate)) {
      std::fprintf(stderr, "memband_mpi: %s\n", report::printable(warning).c_str());
    }
    for (const report::RankRun& rank : job.ranks) {
      if (!rank.run.result.mismatch) continue;
      std::fprintf(stderr, "memband_mpi: validation failed on rank %d (%s): %s\n", rank.rank,
                   rank.host.c_str(), report::mismatch_text(*rank.run.result.mismatch).c_str());
      if (status == kExitOk) status = kExitValidation;
      break;
    }
  }
  return from_root(status);
}

}  // namespace memband::mpi
