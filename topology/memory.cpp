/*
 * Gathers what bounds the memory this process can still obtain, then reduces it to one number.
 * query_memory_limits fills a MemoryLimits from the meminfo file, the cgroup files and the address
 * space limit, leaving unset the limits it cannot find. allocatable() then takes the smallest
 * remaining room among the bounds that are set.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology {

namespace {

// The first whole number in the file at `path`; nothing when it holds none ("max").
std::optional<std::uint64_t> read_number(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, status] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be digits that fit 64 bits, so "max", "12k" and an overflowing number all
  // give nothing.
  if (status != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// cgroup v1 says "no limit" with a number near 2^63.
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

// The smallest memory limit of this process's cgroup and its ancestors, and the usage of
// the cgroup that sets it.
void read_cgroup(MemoryLimits& limits, const std::string& proc_cgroup, const std::string& root) {
  std::ifstream in(proc_cgroup);
  std::string line;
  while (std::getline(in, line)) {
    // "0::/user.slice/x" (v2) or "7:memory:/docker/x" (v1).
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    const bool v2 = controllers.empty();
    if (!v2 && controllers.find("memory") == std::string::npos) continue;
    const std::string base = v2 ? root : root + "/memory";
    const char* limit_file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usage_file = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    for (;;) {
      const std::string folder = base + (path == "/" ? "" : path);
      if (const auto limit = read_number(folder + limit_file); limit && *limit < kNoLimit) {
        // Limit and usage are replaced together, since room is later computed as their difference;
        // on equal limits the cgroup nearest the process is kept.
        if (!limits.cgroup_limit || *limit < *limits.cgroup_limit) {
          limits.cgroup_limit = limit;
          limits.cgroup_usage = read_number(folder + usage_file).value_or(0);
        }
      }
      if (path.empty() || path == "/") break;
      path = path.substr(0, path.find_last_of('/'));
      if (path.empty()) path = "/";
    }
    // The first hierarchy that yields a limit settles it; a v2 line without one lets a later v1
    // memory line be tried.
    if (limits.cgroup_limit) return;
  }
}

}  // namespace

MemoryLimits query_memory_limits(const MemoryFiles& files) {
  MemoryLimits limits;
  std::ifstream meminfo(files.meminfo);
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    // Drops the rest of the line, usually "kB", so that the next read starts at a key.
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") limits.available = kib * 1024;
  }
  read_cgroup(limits, files.proc_cgroup, files.cgroup_root);
  rlimit address_space{};
  if (::getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    limits.address_space_limit = static_cast<std::uint64_t>(address_space.rlim_cur);
    std::ifstream statm(files.statm);
    std::uint64_t pages = 0;
    if (statm >> pages) {
      limits.address_space_used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    }
  }
  return limits;
}

std::optional<std::uint64_t> MemoryLimits::allocatable() const {
  std::optional<std::uint64_t> room = available;
  // The first bound sets room and later ones can only lower it; with no bound at all the result
  // stays empty.
  const auto take = [&room](std::uint64_t bytes) { room = room ? std::min(*room, bytes) : bytes; };
  // Usage is capped at the limit because the unsigned difference would otherwise wrap: limit 4 GiB
  // and usage 5 GiB leave 0.
  if (cgroup_limit) take(*cgroup_limit - std::min(*cgroup_limit, cgroup_usage.value_or(0)));
  if (address_space_limit) {
    take(*address_space_limit - std::min(*address_space_limit, address_space_used));
  }
  return room;
}

}  // namespace memband::topology
