// The report of a job of ranks that sampled in step (memband_mpi): its table, JSON and
// CSV, and its JSON read back.
#include <algorithm>
#include <iterator>

#include "report/internal/json.hpp"
#include "report/internal/sizing.hpp"
#include "report/internal/text.hpp"
#include "report/job.hpp"

namespace memband::report {

namespace {

using internal::fixed;
using internal::pad;

// Every processing unit that the workers of `run` were pinned to, sorted, each once.
std::vector<unsigned> pus_of(const Run& run) {
  // Workers of one rank may share units, and unique() drops only neighbouring equals, so the sort
  // has to come first: {2,0} and {2,1} become 0,1,2. shared_pus() also relies on the sorted order
  // for its set_intersection().
  std::vector<unsigned> pus;
  for (const auto& worker : run.result.worker_pus)
    pus.insert(pus.end(), worker.begin(), worker.end());
  std::sort(pus.begin(), pus.end());
  pus.erase(std::unique(pus.begin(), pus.end()), pus.end());
  return pus;
}

// "ranks 0 and 1 on host" when two ranks on one host pinned workers to a common
// processing unit (each then runs at a fraction of its speed), "" when none did.
std::string shared_pus(const std::vector<RankRun>& ranks) {
  // Kept parallel to ranks: pus[i] belongs to ranks[i].
  std::vector<std::vector<unsigned>> pus;
  for (const RankRun& rank : ranks) pus.push_back(pus_of(rank.run));
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    // Starting at i + 1 takes each pair once and never compares a rank with itself; the first pair
    // found is the one named, later ones go unreported.
    for (std::size_t j = i + 1; j < ranks.size(); ++j) {
      // Unit numbers mean the same processor only within one host, so ranks on different hosts can
      // both use PU 0 without sharing it.
      if (ranks[i].host != ranks[j].host) continue;
      std::vector<unsigned> both;
      std::set_intersection(pus[i].begin(), pus[i].end(), pus[j].begin(), pus[j].end(),
                            std::back_inserter(both));
      // A rank without pinned workers has an empty list and so cannot match here.
      if (!both.empty()) {
        return "ranks " + std::to_string(ranks[i].rank) + " and " + std::to_string(ranks[j].rank) +
               " on " + ranks[i].host;
      }
    }
  }
  return "";
}

// " on NUMA node 0", " on NUMA nodes 0 and 1": where a rank's workers ran; "" when not known.
std::string rank_nodes_text(const Run& run) {
  const std::vector<unsigned> nodes = worker_nodes(run.machine, run.result.worker_pus);
  return nodes.empty() ? "" : " on NUMA " + topology::nodes_text(nodes);
}

// The table's section on the ranks: where each ran, and its own best rate per kernel.
std::string ranks_table(const Job& job) {
  const std::vector<RankRun>& ranks = job.ranks;
  std::string text = "\nRanks:          " + std::to_string(ranks.size()) +
                     "; aggregate = all ranks' bytes over the slowest rank's time of each "
                     "sample\n";
  for (const RankRun& rank : ranks) {
    const std::string& processor = rank.run.machine.processor;
    // worker_pus holds an entry per worker, so its size is the thread count even where the pinning
    // text comes out empty.
    const std::size_t threads = rank.run.result.worker_pus.size();
    const std::string pins = pinning_text(rank.run.result.worker_pus);
    text += "  rank " + std::to_string(rank.rank) + ": " + rank.host + ", " +
            (processor.empty() ? "(processor not reported)" : processor) + ", " +
            std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
            (pins.empty() ? ", not pinned"
                          : ", pinned (" + rank.run.placement.bind + ") to PUs " + pins) +
            rank_nodes_text(rank.run) + "; " + pages_text(rank.run.result.placement) + "\n";
  }
  if (const std::string shared = shared_pus(ranks); !shared.empty()) {
    text += "  note: " + shared +
            " pin workers to the same processing units; bind the ranks apart (e.g. mpirun "
            "--map-by slot:PE=N --bind-to core) or give --bind none\n";
  }
  for (const HostResidency& host : host_residency(job)) {
    text += "  residency on " + host.host + " (" + std::to_string(host.ranks) +
            (host.ranks == 1 ? " rank" : " ranks") +
            "): " + internal::residency_text(host.residency, host.size_bytes) + "\n";
  }
  text += "\nBest GB/s of each rank alone (its own sample times)\nRank";
  // front() needs at least one rank. The headings come from the first rank alone, so the rows
  // below line up with them only as long as the ranks list the same kernels in the same order.
  if (!ranks.empty()) {
    for (const engine::KernelSamples& samples : ranks.front().run.result.kernels) {
      text += pad(engine::kernel_name(samples.kernel), 10, true);
    }
  }
  text += "\n";
  for (const RankRun& rank : ranks) {
    // Width 4 matches the heading "Rank", and width 10 the kernel headings above; change them
    // together.
    text += pad(std::to_string(rank.rank), 4, true);
    for (const engine::KernelSamples& samples : rank.run.result.kernels) {
      text += pad(fixed(engine::summarize(samples).best_gbps, 2), 10, true);
    }
    text += "\n";
  }
  return text;
}

// Puts the ranks' section after the aggregate's ordinary run table; text() hands this function to
// in_format() as the table writer.
std::string job_table(const Job& job) {
  const std::string title = "memband_mpi " + job.aggregate.version + ": memory bandwidth of " +
                            std::to_string(job.ranks.size()) +
                            (job.ranks.size() == 1 ? " rank" : " ranks") + " together";
  return internal::run_table(job.aggregate, title) + ranks_table(job);
}

// The two columns added to the header must match the suffix of each row: ",all,all" for the
// aggregate and, say, ",3,node2" for rank 3. The header is made from the aggregate, so its
// optional columns are the ones the ranks' rows have to fit.
std::string job_csv(const Job& job) {
  std::string text = internal::csv_header(job.aggregate) + ",rank,host\n";
  text += internal::csv_rows(job.aggregate, ",all,all");
  for (const RankRun& rank : job.ranks) {
    text += internal::csv_rows(rank.run, "," + std::to_string(rank.rank) + "," + rank.host);
  }
  return text;
}

}  // namespace

// Works in two passes: the first sums bytes and read rates per host, the second judges the sums.
// quarter and whole run parallel to hosts, so an index into one serves all three.
std::vector<HostResidency> host_residency(const Job& job) {
  std::vector<HostResidency> hosts;
  std::vector<double> quarter, whole;
  for (const RankRun& rank : job.ranks) {
    // A rank that made no check adds neither to the rank count nor to the bytes; a host where no
    // rank made it does not appear.
    if (!rank.run.result.residency) continue;
    auto found = std::find_if(hosts.begin(), hosts.end(),
                              [&](const HostResidency& host) { return host.host == rank.host; });
    if (found == hosts.end()) {
      hosts.push_back({rank.host, 0, 0, {}});
      quarter.push_back(0.0);
      whole.push_back(0.0);
      // push_back() may move the elements and invalidates the old end iterator, so found is set
      // anew to the entry just added.
      found = hosts.end() - 1;
    }
    const std::size_t i = static_cast<std::size_t>(found - hosts.begin());
    found->ranks += 1;
    found->size_bytes += rank.run.size_bytes;
    // The ranks of a host read at the same time, so their rates add up: two ranks at 10 GB/s over
    // 1 GiB each count as 20 GB/s over 2 GiB.
    quarter[i] += engine::quick_read_gbps(rank.run.result.residency->quarter);
    whole[i] += engine::quick_read_gbps(rank.run.result.residency->whole);
  }
  // Judged only now, since a host's sums are complete only once the last rank has been added.
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    hosts[i].residency =
        sizing::check_residency(quarter[i], whole[i], hosts[i].size_bytes, format_bytes);
  }
  return hosts;
}

std::vector<std::string> host_residency_warnings(const Job& job) {
  std::vector<std::string> warnings;
  for (const HostResidency& host : host_residency(job)) {
    if (!host.residency.partly_cached) continue;
    warnings.push_back("warning: on " + host.host + " (" + std::to_string(host.ranks) +
                       (host.ranks == 1 ? " rank" : " ranks") + "): " + host.residency.warning +
                       ": the figures may include cache hits; a larger --size tells");
  }
  return warnings;
}

Job make_job(const Run& combined, std::vector<RankRun> ranks) {
  Job job;
  Run& all = job.aggregate;
  // Everything not reset or summed below stays as combined has it, including the samples' times.
  // The sums are cleared first so that the rank combined came from is not counted twice.
  all = combined;
  all.size_bytes = 0;
  all.elements = 0;
  all.result.worker_pus.clear();
  all.result.mismatch.reset();
  all.result.residency.reset();
  for (auto& samples : all.result.kernels) samples.bytes_per_pass = 0;
  for (const RankRun& rank : ranks) {
    const Run& run = rank.run;
    all.size_bytes += run.size_bytes;
    all.elements += run.elements;
    all.result.worker_pus.insert(all.result.worker_pus.end(), run.result.worker_pus.begin(),
                                 run.result.worker_pus.end());
    // Kernels are matched by position, and the double bound keeps the index inside both lists when
    // a rank has fewer kernels than the aggregate.
    for (std::size_t k = 0; k < all.result.kernels.size() && k < run.result.kernels.size(); ++k) {
      all.result.kernels[k].bytes_per_pass += run.result.kernels[k].bytes_per_pass;
    }
    // Stays true only if combined and every rank validated. The mismatch kept is that of the first
    // rank, in the order given, that has one.
    all.result.validated = all.result.validated && run.result.validated;
    if (!all.result.mismatch && run.result.mismatch) all.result.mismatch = run.result.mismatch;
  }
  // Where every rank's pages went, together.
  if (!ranks.empty()) {
    // Without ranks, the placement copied from combined stays.
    std::vector<topology::PlacementCheck> checks;
    for (const RankRun& rank : ranks) checks.push_back(rank.run.result.placement);
    all.result.placement = topology::merged_checks(checks);
  }
  // Moved last, because the loops above still read from ranks.
  job.ranks = std::move(ranks);
  return job;
}

std::string text(const Job& job, Format format) {
  return internal::in_format(job, format, job_table, job_csv);
}

Json to_json(const Job& job) {
  // Starts from the aggregate's own object and overwrites its schema and program name. The objects
  // under per_rank keep those that to_json() of a run gave them.
  Json whole = to_json(job.aggregate);
  whole["schema"] = "memband_mpi/" + std::to_string(kJobSchemaVersion);
  whole["program"]["name"] = "memband_mpi";
  whole["ranks"] = job.ranks.size();
  Json per_rank = Json::array();
  for (const RankRun& rank : job.ranks) {
    Json own = to_json(rank.run);
    own["rank"] = rank.rank;
    own["host"] = rank.host;
    own["worker_nodes"] = worker_nodes(rank.run.machine, rank.run.result.worker_pus);
    per_rank.push_back(std::move(own));
  }
  whole["per_rank"] = per_rank;
  // Derived anew from the ranks' runs at each call, so Job stores no copy that could go stale. The
  // key is left out when no rank made the check.
  const std::vector<HostResidency> hosts = host_residency(job);
  if (!hosts.empty()) {
    Json by_host = Json::array();
    for (const HostResidency& host : hosts) {
      by_host.push_back({{"host", host.host},
                         {"ranks", host.ranks},
                         {"size_bytes", host.size_bytes},
                         {"quarter_gbps", host.residency.quarter_gbps},
                         {"whole_gbps", host.residency.whole_gbps},
                         {"excess_threshold", sizing::kResidencyExcess},
                         {"partly_cached", host.residency.partly_cached}});
    }
    whole["residency_by_host"] = by_host;
  }
  return whole;
}

bool from_json(const Json& json, Job& job, std::string& error) {
  error.clear();
  // Starting from an empty job keeps earlier contents out of the result. When false is returned,
  // job may be partly filled and should not be used.
  job = Job{};
  int version = 0;
  // The version steers how read_run() reads both the aggregate and the ranks, so a document not
  // recognised as a job is read by the current layout.
  if (report_kind(json, version) != ReportKind::job) version = kJobSchemaVersion;
  if (!internal::read_run(json, version, job.aggregate, error)) return false;
  internal::FieldReader in(json, "", error);
  if (const Json* ranks = in.array("per_rank")) {
    for (std::size_t i = 0; i < ranks->size() && in.ok(); ++i) {
      RankRun rank;
      const std::string path = "per_rank[" + std::to_string(i) + "]";
      internal::FieldReader rank_in(ranks->at(i), path, error);
      rank_in.whole("rank", rank.rank);
      rank_in.text("host", rank.host);
      // Kept apart from error so that the rank's path can be put in front, which turns a message
      // on a field into one starting "per_rank[1].".
      std::string rank_error;
      if (rank_in.ok() && !internal::read_run(ranks->at(i), version, rank.run, rank_error)) {
        error = path + "." + rank_error;
      }
      // Catches a failure of rank_in as well as one of read_run(), before the incomplete rank is
      // added.
      if (!error.empty()) return false;
      job.ranks.push_back(std::move(rank));
    }
  }
  return in.ok();
}

}  // namespace memband::report
