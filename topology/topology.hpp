// What the process may run on, queried once from the operating system: cores and their
// processing units, NUMA nodes, caches, memory and processor model. A plain struct, so
// that tests can make one up by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace memband::topology {

// One physical core that the process may run on.
struct Core {
  unsigned numa_node = 0;     // index into the NUMA nodes, 0 when there is one
  std::vector<unsigned> pus;  // operating-system numbers of its allowed processing units
};

// One level of data (or unified) cache, over the whole machine.
struct Cache {
  std::string name;         // "L1d", "L2", "L3"
  std::uint64_t bytes = 0;  // size of one instance
  unsigned instances = 0;   // how many the machine has
  unsigned line_bytes = 0;  // its line size; 0 when the system does not say
};

struct Topology {
  std::string processor_model;     // "" when the system does not say
  std::uint64_t memory_bytes = 0;  // physical memory of the machine
  unsigned numa_nodes = 1;         // NUMA nodes with allowed processing units
  std::vector<Core> cores;         // allowed cores, in the system's order
  std::vector<Cache> caches;       // smallest level first
  std::string allowed_cpus;        // the allowed processing units, as "0-3,8"
  // Where the figures come from when not read from this machine ("the synthetic
  // description 'core:4 pu:1' (HWLOC_SYNTHETIC)", "the topology file t.xml
  // (HWLOC_XMLFILE)"); "" when they are this machine's.
  std::string source;
  // Figures left out as no machine has them (a cache of 0 B), one line each.
  std::vector<std::string> warnings;

  // The processing units of all allowed cores.
  std::size_t pu_count() const;
  // Total size of the last cache level over the whole machine, 0 when none is known.
  std::uint64_t last_level_cache_bytes() const;
  // Bytes of cache level `cache` that `threads` workers reach, one instance each at most.
  static std::uint64_t reach(const Cache& cache, std::size_t threads);
  // The last level's reach for `threads` workers, 0 when none is known.
  std::uint64_t last_level_cache_reach(std::size_t threads) const;
  // The line size of the first cache level that gives one, 0 when none does.
  unsigned cache_line_bytes() const;
};

// How query_topology() ended.
enum class QueryStatus { ok, failed };

// Reads the machine's topology within the process's allowed and bound processing units
// (so that taskset and cgroup limits count), never beyond the kernel's affinity mask;
// `error` says why when it fails, as when none of the topology's processing units is in the
// mask. Absurd figures are left out, with a warning each. A `synthetic` description
// ("package:2 numa:1 core:2 pu:2", hwloc's syntax) reads a made-up machine instead, for
// tests, whole.
QueryStatus query_topology(Topology& topology, std::string& error,
                           const std::string& synthetic = "");

// Indices into topology.cores in the order in which added threads should take them: one
// core from each NUMA node in turn, then the next of each, so threads spread over nodes.
std::vector<std::size_t> spread_core_order(const Topology& topology);

// Pins the calling thread to `pus` (empty pins nothing); false when the system refuses.
bool pin_this_thread(const std::vector<unsigned>& pus);

// The processing units the calling thread may run on; empty when the system does not say.
std::vector<unsigned> pus_of_this_thread();

// What memory this process may still take, as far as the system says; a figure the
// system does not give is left out.
struct MemoryLimits {
  std::optional<std::uint64_t> available;            // MemAvailable of /proc/meminfo
  std::optional<std::uint64_t> cgroup_limit;         // the smallest limit of the process's cgroups
  std::optional<std::uint64_t> cgroup_usage;         // what that cgroup already uses
  std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS (ulimit -v)
  std::uint64_t address_space_used = 0;              // the process's virtual size now
  // The bytes that can still be allocated and touched: the least room any figure leaves.
  std::optional<std::uint64_t> allocatable() const;
};

// Where query_memory_limits() reads; tests point it at files of their own.
struct MemoryFiles {
  std::string meminfo = "/proc/meminfo";
  std::string proc_cgroup = "/proc/self/cgroup";
  std::string cgroup_root = "/sys/fs/cgroup";
  std::string statm = "/proc/self/statm";
};

// Reads the limits now.
MemoryLimits query_memory_limits(const MemoryFiles& files = {});

// Where and when a run was made, as far as the system says; a figure it does not give is
// left empty.
struct RunContext {
  std::string date_utc;                   // "2026-12-22T10:30:00Z", as the run started
  std::string host;                       // the host name
  std::vector<std::string> command_line;  // the program's words as given
  std::string kernel_release;             // "6.1.0-18-amd64"
  std::vector<double> load_average;       // 1, 5 and 15 minutes, before the run
  std::string transparent_hugepages;      // the mode in force: "always", "madvise", "never"
  std::string governor;                   // the frequency governor of processing unit `pu`
  std::optional<double> cpu_quota;        // processors the cgroup's CPU quota allows
};

// Where the context is read from; tests point it at files of their own.
struct ContextFiles {
  std::string loadavg = "/proc/loadavg";
  std::string transparent_hugepages = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::string cpu_root = "/sys/devices/system/cpu";
  std::string proc_cgroup = "/proc/self/cgroup";
  std::string cgroup_root = "/sys/fs/cgroup";
};

// The context now, for a run of these words whose first worker runs on processing unit
// `pu`.
RunContext query_context(std::vector<std::string> command_line, unsigned pu,
                         const ContextFiles& files = {});

// The calling thread's pinning, put back when this goes out of scope.
class SavedPinning {
 public:
  SavedPinning() : pus_(pus_of_this_thread()) {}
  SavedPinning(const SavedPinning&) = delete;
  SavedPinning& operator=(const SavedPinning&) = delete;
  ~SavedPinning() { (void)pin_this_thread(pus_); }

 private:
  std::vector<unsigned> pus_;
};

}  // namespace memband::topology
