/*
 * Gathers each rank's own run on rank 0, which writes one report, and hands the resulting exit
 * status back to every rank. A rank sends its run as JSON through meet; only rank 0 runs the
 * function that parses the texts, builds the job and finishes the output.
 */
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mpi/mpi.hpp"
#include "platform/exit_status.hpp"

namespace memband::mpi {

namespace {

// Every rank's own run from the JSON each sent.
std::vector<report::RankRun> ranks_of(const std::vector<std::string>& texts) {
  std::vector<report::RankRun> ranks;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    report::RankRun rank;
    rank.rank = static_cast<int>(r);
    std::string error;
    // The last argument turns exceptions off: text that does not parse gives a discarded value,
    // for which is_object() is false, so host is left unset.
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

}  // namespace

int write_report(const Session& session, measure::Invocation& invocation,
                 const measure::Options& options, const report::Run& run, const StepHook& hook,
                 measure::Outputs& outputs) {
  report::Json mine = report::to_json(measure::own_run(run, hook.own_samples()));
  mine["host"] = session.host();
  const Answers written = [&](const std::vector<std::string>& all) {
    const report::Job job = report::make_job(run, ranks_of(all));
    const int status = measure::finish(invocation, outputs, report::text(job, options.format),
                                       measure::findings(job), options.strict);
    // The status travels as text, so every rank returns what rank 0's finish returned.
    return std::vector<std::string>(all.size(), std::to_string(status));
  };
  return std::atoi(meet(session, report::json_text(mine, -1), written, Deadline::kMeetingS,
                        "while rank 0 wrote the report")
                       .c_str());
}

}  // namespace memband::mpi
