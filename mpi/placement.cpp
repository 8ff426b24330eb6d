// Where the ranks' workers run: two ranks on one machine must not pin workers to one
// processing unit.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>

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

// "0-3,8": ascending numbers as ranges.
std::string cpus_text(const std::vector<unsigned>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t last = i;
    while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(cpus[i]) +
            (last > i ? "-" + std::to_string(cpus[last]) : "");
    i = last + 1;
  }
  return text;
}

std::string numbers_text(const std::vector<unsigned>& numbers) {
  std::string text;
  for (const unsigned n : numbers) text += std::to_string(n) + " ";
  return text;
}

std::vector<unsigned> numbers_of(const std::string& text) {
  std::vector<unsigned> numbers;
  std::istringstream in(text);
  for (unsigned n = 0; in >> n;) numbers.push_back(n);
  return numbers;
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

std::vector<unsigned> process_cpus(int pid) {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return {};
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (::sched_getaffinity(pid, size, set) == 0) {
      std::vector<unsigned> allowed;
      for (int cpu = 0; cpu < cpus; ++cpu) {
        if (CPU_ISSET_S(cpu, size, set)) allowed.push_back(static_cast<unsigned>(cpu));
      }
      CPU_FREE(set);
      return allowed;
    }
    const int cause = errno;
    CPU_FREE(set);
    if (cause != EINVAL) return {};  // EINVAL: more processors than the set holds
  }
  return {};
}

std::vector<std::string> outside_mask_warnings(const std::vector<RankMask>& ranks) {
  struct Group {
    std::vector<int> ranks;
    std::vector<unsigned> outside;
  };
  // By machine, then by the launcher's mask, in rank order.
  std::map<std::pair<std::string, std::vector<unsigned>>, Group> groups;
  std::vector<std::pair<std::string, std::vector<unsigned>>> order;
  for (std::size_t r = 0; r < ranks.size(); ++r) {
    const RankMask& rank = ranks[r];
    if (rank.launcher.empty()) continue;
    std::vector<unsigned> outside;
    std::set_difference(rank.own.begin(), rank.own.end(), rank.launcher.begin(),
                        rank.launcher.end(), std::back_inserter(outside));
    if (outside.empty()) continue;
    const auto key = std::make_pair(rank.host, rank.launcher);
    if (!groups.contains(key)) order.push_back(key);
    Group& group = groups[key];
    group.ranks.push_back(static_cast<int>(r));
    std::vector<unsigned> all;
    std::set_union(group.outside.begin(), group.outside.end(), outside.begin(), outside.end(),
                   std::back_inserter(all));
    group.outside = all;
  }
  std::vector<std::string> lines;
  for (const auto& key : order) {
    const Group& group = groups[key];
    const bool one = group.ranks.size() == 1;
    const std::string mask = cpus_text(key.second);
    lines.push_back(std::string(one ? "rank " : "ranks ") + ranks_text(group.ranks) + " on " +
                    report::printable(key.first) + (one ? " runs" : " run") +
                    " on processing units " + cpus_text(group.outside) + ", outside " + mask +
                    ", the mask " + (one ? "its" : "their") +
                    " launcher was started with (taskset, a cgroup): the launcher bound " +
                    (one ? "it" : "them") +
                    " without regard to it, so that the figures are of processors not given; "
                    "name the mask's processors to the launcher (mpirun --cpu-list " +
                    mask + " --bind-to cpu-list:ordered, or a rankfile)");
  }
  return lines;
}

void warn_outside_mask(const Session& session, const std::vector<unsigned>& own,
                       const measure::Messages& messages) {
  const std::string mine = numbers_text(own) + "|" + numbers_text(process_cpus(getppid()));
  const Answers said = [&session, &messages](const std::vector<std::string>& all) {
    std::vector<RankMask> ranks;
    for (std::size_t r = 0; r < all.size(); ++r) {
      const std::size_t bar = std::min(all[r].find('|'), all[r].size());
      ranks.push_back({session.host_of(static_cast<int>(r)), numbers_of(all[r].substr(0, bar)),
                       numbers_of(all[r].substr(std::min(bar + 1, all[r].size())))});
    }
    for (const std::string& line : outside_mask_warnings(ranks)) {
      messages.warn("warning: " + line);
    }
    return std::vector<std::string>(all.size(), "");
  };
  (void)meet(session, mine, said, Deadline::kMeetingS,
             "while the ranks compared their bindings with their launchers' masks");
}

}  // namespace memband::mpi
