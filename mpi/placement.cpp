// Where the ranks' workers run: two ranks on one machine must not pin workers to one
// processing unit.
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "mpi/mpi.hpp"

namespace memband::mpi {

namespace {

// "0, 1 and 3".
std::string ranks_text(const std::vector<int>& ranks) {
  std::string text;
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == ranks.size() ? " and " : ", ") + std::to_string(ranks[i]);
  }
  return text;
}

// The line that names the first processing unit (by machine, then number) that workers of
// several ranks are pinned to; "" when there is none. `all` holds each rank's processing
// units as numbers between spaces.
std::string shared_processor(const Session& session, const std::vector<std::string>& all) {
  std::map<std::string, std::map<unsigned, std::vector<int>>> ranks_by_pu;  // by host, then PU
  for (std::size_t r = 0; r < all.size(); ++r) {
    std::istringstream numbers(all[r]);
    std::set<unsigned> pus;
    for (unsigned pu = 0; numbers >> pu;) pus.insert(pu);
    for (const unsigned pu : pus) {
      ranks_by_pu[session.host_of(static_cast<int>(r))][pu].push_back(static_cast<int>(r));
    }
  }
  for (const auto& [host, pus] : ranks_by_pu) {
    for (const auto& [pu, ranks] : pus) {
      if (ranks.size() < 2) continue;
      return "ranks " + ranks_text(ranks) + " on " + report::printable(host) +
             " pin workers to processing unit " + std::to_string(pu) +
             ": ranks that share a processor take turns on it, and each would count its "
             "bandwidth; place them apart (mpirun --bind-to core, or --map-by slot:PE=N "
             "with --threads N), or give --bind none";
    }
  }
  return "";
}

}  // namespace

bool processors_apart(const Session& session,
                      const std::vector<std::vector<unsigned>>& worker_pus) {
  std::string mine;
  for (const std::vector<unsigned>& pus : worker_pus) {
    for (const unsigned pu : pus) mine += std::to_string(pu) + " ";
  }
  const Answers verdict = [&session](const std::vector<std::string>& all) {
    const std::string line = shared_processor(session, all);
    if (line.empty()) return std::vector<std::string>(all.size(), "ok");
    std::fprintf(stderr, "memband_mpi: %s\n", line.c_str());
    return std::vector<std::string>(all.size(), "shared");
  };
  return meet(session, mine, verdict, Deadline::kMeetingS,
              "while the ranks compared their processors") == "ok";
}

}  // namespace memband::mpi
