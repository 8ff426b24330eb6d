/*
 * Collects the conditions a run takes place under: time, host, kernel, load, processors online,
 * and the huge page, frequency governor and CPU quota settings. query_context asks the system
 * directly for some and reads the rest from the files named in ContextFiles. A source that cannot
 * be read does not stop the others; its field keeps its default or ends up empty.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "topology/topology.hpp"

namespace memband::topology {

namespace {

// A file that is empty or cannot be opened gives an empty string, which callers treat as no value.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// "always [madvise] never" gives "madvise".
std::string bracketed(const std::string& text) {
  const std::size_t open = text.find('[');
  const std::size_t close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return text.substr(open + 1, close - open - 1);
}

// The processors the CPU quota of this process's cgroup allows (v2 cpu.max, v1
// cpu.cfs_quota_us over cpu.cfs_period_us), the smallest up the tree; nothing without one.
std::optional<double> cpu_quota(const ContextFiles& files) {
  std::ifstream in(files.proc_cgroup);
  std::optional<double> quota;
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // A v2 line such as "0::/a/b" has nothing between its colons; a v1 line names its controllers
    // there, and that text is also the folder under cgroup_root.
    const bool v2 = controllers.empty();
    if (!v2 && controllers.find("cpu") == std::string::npos) continue;
    std::string path = line.substr(second + 1);
    const std::string base = v2 ? files.cgroup_root : files.cgroup_root + "/" + controllers;
    for (;;) {
      const std::string folder = base + (path == "/" ? "" : path);
      std::optional<double> here;
      if (v2) {
        std::istringstream max(first_line(folder + "/cpu.max"));
        std::string limit;
        double period = 0.0;
        // "150000 100000" gives 1.5 processors; "max 100000" sets no limit at this level.
        if (max >> limit >> period && limit != "max" && period > 0.0) {
          here = std::stod(limit) / period;
        }
      } else {
        std::istringstream limit(first_line(folder + "/cpu.cfs_quota_us"));
        std::istringstream period(first_line(folder + "/cpu.cfs_period_us"));
        double us = 0.0;
        double per = 0.0;
        // v1 writes a quota of -1 for no limit, so only positive numbers count.
        if (limit >> us && period >> per && us > 0.0 && per > 0.0) here = us / per;
      }
      if (here && (!quota || *here < *quota)) quota = here;
      if (path.empty() || path == "/") break;
      // Goes up one level: "/a/b", "/a", then "/", whose folder is the bare base, and the loop
      // ends after reading it.
      path = path.substr(0, path.find_last_of('/'));
      if (path.empty()) path = "/";
    }
  }
  return quota;
}

}  // namespace

RunContext query_context(std::vector<std::string> command_line, unsigned pu,
                         const ContextFiles& files) {
  RunContext context;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char date[32] = "";
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  context.date_utc = date;
  char host[256] = "";
  // One byte is held back so that a cut-off name still ends in NUL.
  if (::gethostname(host, sizeof host - 1) == 0) context.host = host;
  context.command_line = std::move(command_line);
  utsname system{};
  if (::uname(&system) == 0) context.kernel_release = system.release;
  std::istringstream load(first_line(files.loadavg));
  // Stops at three because the fields after the averages are not loads.
  for (double value = 0.0; context.load_average.size() < 3 && load >> value;) {
    context.load_average.push_back(value);
  }
  if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0 && online < (1L << 20)) {
    context.processors_online = static_cast<unsigned>(online);
  }
  context.transparent_hugepages = bracketed(first_line(files.transparent_hugepages));
  context.governor =
      first_line(files.cpu_root + "/cpu" + std::to_string(pu) + "/cpufreq/scaling_governor");
  context.cpu_quota = cpu_quota(files);
  return context;
}

}  // namespace memband::topology
