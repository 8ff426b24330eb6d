#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mpi/mpi.hpp"
#include "platform/exit_status.hpp"

namespace memband::mpi {

namespace {

// This rank's run with its own seconds of every sample, and whether its own figures are
// reliable: a rank's samples can be clean where the combined ones are not.
report::Run own_run(const report::Run& run, const StepHook& hook) {
  report::Run own = run;
  for (std::size_t k = 0; k < own.result.kernels.size() && k < hook.own_samples().size(); ++k) {
    engine::KernelSamples& kernel = own.result.kernels[k];
    std::vector<engine::Sample>& samples = kernel.samples;
    const std::vector<engine::SampleOutcome>& outcomes = hook.own_samples()[k];
    for (std::size_t i = 0; i < samples.size() && i < outcomes.size(); ++i) {
      samples[i] = {outcomes[i].seconds, outcomes[i].bytes, outcomes[i].disturbed};
    }
    std::size_t clean = 0;
    double sampled_s = 0.0;
    for (const engine::Sample& sample : samples) {
      clean += sample.disturbed ? 0 : 1;
      sampled_s += sample.seconds;
    }
    kernel.unreliable_cause = engine::unreliable_cause(clean, own.sampling.repetitions, kernel.seen,
                                                       sampled_s, own.result.worker_pus.size());
    kernel.unreliable = !kernel.unreliable_cause.empty();
  }
  return own;
}

// Every rank's own run from the JSON each sent.
std::vector<report::RankRun> ranks_of(const std::vector<std::string>& texts) {
  std::vector<report::RankRun> ranks;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    report::RankRun rank;
    rank.rank = static_cast<int>(r);
    std::string error;
    const report::Json record = report::Json::parse(texts[r], nullptr, false);
    if (record.is_object() && record.contains("host") && record.at("host").is_string()) {
      rank.host = record.at("host").get<std::string>();
    }
    if (!report::from_json(record, rank.run, error)) {
      std::fprintf(stderr, "memband_mpi: rank %d sent a damaged report: %s\n", rank.rank,
                   report::printable(error).c_str());
    }
    ranks.push_back(std::move(rank));
  }
  return ranks;
}

// On rank 0: writes the report of the job; the exit status every rank ends with.
int write_job(const report::Run& run, std::vector<report::RankRun> ranks, report::Format format,
              bool strict, report::OutputFile& out) {
  int status = kExitOk;
  const report::Job job = report::make_job(run, std::move(ranks));
  if (std::string error; !out.write(report::text(job, format), error)) {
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
                 report::printable(rank.host).c_str(),
                 report::mismatch_text(*rank.run.result.mismatch).c_str());
    if (status == kExitOk) status = kExitValidation;
    break;
  }
  for (const engine::KernelSamples& samples : job.aggregate.result.kernels) {
    if (samples.unreliable && strict && status == kExitOk) status = kExitUnreliable;
  }
  return status;
}

}  // namespace

int write_report(const Session& session, const report::Run& run, const StepHook& hook,
                 report::Format format, bool strict, report::OutputFile& out) {
  report::Json mine = report::to_json(own_run(run, hook));
  mine["host"] = session.host();
  const Answers written = [&](const std::vector<std::string>& all) {
    const int status = write_job(run, ranks_of(all), format, strict, out);
    return std::vector<std::string>(all.size(), std::to_string(status));
  };
  return std::atoi(meet(session, report::json_text(mine, -1), written, Deadline::kMeetingS,
                        "while rank 0 wrote the report")
                       .c_str());
}

}  // namespace memband::mpi
