// The report of a job of ranks that sampled in step (memband_mpi).
#include "report/internal/text.hpp"
#include "report/report.hpp"

namespace memband::report {

namespace {

using internal::fixed;
using internal::pad;

// "ranks 0 and 1 on host" when two ranks on one host pinned workers to a common
// processing unit (each then runs at a fraction of its speed), "" when none did.
std::string shared_pus(const std::vector<RankRun>& ranks) {
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    for (std::size_t j = i + 1; j < ranks.size(); ++j) {
      if (ranks[i].host != ranks[j].host) continue;
      for (const auto& pus : ranks[i].run.result.worker_pus) {
        for (unsigned pu : pus) {
          for (const auto& other : ranks[j].run.result.worker_pus) {
            for (unsigned other_pu : other) {
              if (pu == other_pu) {
                return "ranks " + std::to_string(ranks[i].rank) + " and " +
                       std::to_string(ranks[j].rank) + " on " + ranks[i].host;
              }
            }
          }
        }
      }
    }
  }
  return "";
}

// The table's section on the ranks: where each ran, and its own best rate per kernel.
std::string ranks_table(const std::vector<RankRun>& ranks) {
  std::string text = "\nRanks:          " + std::to_string(ranks.size()) +
                     "; aggregate = all ranks' bytes over the slowest rank's time of each "
                     "sample\n";
  for (const RankRun& rank : ranks) {
    const std::string& processor = rank.run.machine.processor;
    const std::size_t threads = rank.run.result.worker_pus.size();
    const std::string pins = pinning_text(rank.run.result.worker_pus);
    text += "  rank " + std::to_string(rank.rank) + ": " + rank.host + ", " +
            (processor.empty() ? "(processor not reported)" : processor) + ", " +
            std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
            (pins.empty() ? ", not pinned" : ", pinned (" + rank.run.bind + ") to PUs " + pins) +
            "\n";
  }
  if (const std::string shared = shared_pus(ranks); !shared.empty()) {
    text += "  note: " + shared +
            " pin workers to the same processing units; bind the ranks apart (e.g. mpirun "
            "--map-by slot:PE=N --bind-to core) or give --bind none\n";
  }
  text += "\nBest GB/s of each rank alone (its own sample times)\nRank";
  if (!ranks.empty()) {
    for (const engine::KernelSamples& samples : ranks.front().run.result.kernels) {
      text += pad(engine::kernel_name(samples.kernel), 10, true);
    }
  }
  text += "\n";
  for (const RankRun& rank : ranks) {
    text += pad(std::to_string(rank.rank), 4, true);
    for (const engine::KernelSamples& samples : rank.run.result.kernels) {
      text += pad(fixed(engine::summarize(samples).best_gbps, 2), 10, true);
    }
    text += "\n";
  }
  return text;
}

class JobTableWriter final : public JobWriter {
 public:
  bool write(const Job& job, Sink& sink) const override {
    const std::string title = "memband_mpi " + job.aggregate.version + ": memory bandwidth of " +
                              std::to_string(job.ranks.size()) +
                              (job.ranks.size() == 1 ? " rank" : " ranks") + " together";
    return sink.write(internal::run_table(job.aggregate, title) + ranks_table(job.ranks)) &&
           sink.finish();
  }
};

class JobJsonWriter final : public JobWriter {
 public:
  bool write(const Job& job, Sink& sink) const override {
    return sink.write(json_text(to_json(job)) + "\n") && sink.finish();
  }
};

class JobCsvWriter final : public JobWriter {
 public:
  bool write(const Job& job, Sink& sink) const override {
    std::string text = internal::csv_header() + ",rank,host\n";
    text += internal::csv_rows(job.aggregate, ",all,all");
    for (const RankRun& rank : job.ranks) {
      text += internal::csv_rows(rank.run, "," + std::to_string(rank.rank) + "," + rank.host);
    }
    return sink.write(text) && sink.finish();
  }
};

}  // namespace

Job make_job(const Run& combined, std::vector<RankRun> ranks) {
  Job job;
  Run& all = job.aggregate;
  all = combined;
  all.size_bytes = 0;
  all.elements = 0;
  all.result.worker_pus.clear();
  all.result.mismatch.reset();
  for (auto& samples : all.result.kernels) samples.bytes_per_pass = 0;
  for (const RankRun& rank : ranks) {
    const Run& run = rank.run;
    all.size_bytes += run.size_bytes;
    all.elements += run.elements;
    all.result.worker_pus.insert(all.result.worker_pus.end(), run.result.worker_pus.begin(),
                                 run.result.worker_pus.end());
    for (std::size_t k = 0; k < all.result.kernels.size() && k < run.result.kernels.size(); ++k) {
      all.result.kernels[k].bytes_per_pass += run.result.kernels[k].bytes_per_pass;
    }
    all.result.validated = all.result.validated && run.result.validated;
    if (!all.result.mismatch && run.result.mismatch) all.result.mismatch = run.result.mismatch;
  }
  job.ranks = std::move(ranks);
  return job;
}

std::unique_ptr<JobWriter> make_job_writer(Format format) {
  switch (format) {
    case Format::json:
      return std::make_unique<JobJsonWriter>();
    case Format::csv:
      return std::make_unique<JobCsvWriter>();
    case Format::table:
      break;
  }
  return std::make_unique<JobTableWriter>();
}

}  // namespace memband::report
