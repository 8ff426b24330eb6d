// What the process may run on, queried once from the operating system: cores and their
// processing units, NUMA nodes, caches, memory and processor model. A plain struct, so
// that tests can make one up by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// One NUMA node: memory, and the allowed processing units whose own node it is (those
// whose nearest memory it is; a node of memory alone has none).
struct NumaNode {
  unsigned os_index = 0;           // the system's number of the node, as users name it
  std::uint64_t memory_bytes = 0;  // its memory; 0 when it has none
  std::vector<unsigned> pus;       // its allowed processing units, ascending
  std::vector<std::size_t> cores;  // its allowed cores, as indices into Topology::cores
  // Per level of Topology::caches, the instances that serve its allowed processing units.
  std::vector<unsigned> cache_instances;
};

struct Topology {
  std::string processor_model;     // "" when the system does not say
  std::uint64_t memory_bytes = 0;  // physical memory of the machine
  unsigned numa_nodes = 1;         // NUMA nodes with allowed processing units
  std::vector<Core> cores;         // allowed cores, in the system's order
  std::vector<Cache> caches;       // smallest level first
  std::string allowed_cpus;        // the allowed processing units, as "0-3,8"
  std::vector<NumaNode> nodes;     // the NUMA nodes this process may use, by number
  // distances[i][j]: the system's relative distance from nodes[i] to the memory of nodes[j]
  // (10 for a node's own), as the firmware's table gives it; 0 for a pair the table leaves
  // out; empty when the system gives no table (as for one node).
  std::vector<std::vector<std::uint64_t>> distances;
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
  // The node the system numbers `os_index`; nullptr when there is none.
  const NumaNode* node(unsigned os_index) const;
};

// How query_topology() ended.
enum class QueryStatus { ok, failed };

// Reads the machine's topology within the process's allowed and bound processing units
// (so that taskset and cgroup limits count), never beyond the kernel's affinity mask;
// `error` says why when it fails, as when none of the topology's processing units is in the
// mask. Absurd figures are left out, with a warning each. A `synthetic` description
// ("package:2 numa:1 core:2 pu:2", hwloc's syntax) or the path of an hwloc XML file (ending
// in ".xml") reads a made-up machine instead, for tests, whole.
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

// Where the workers run and where their memory goes: the user's choice, checked against
// the topology once, and the plan made from it.

// Where the arrays' pages go.
enum class MemoryPolicy {
  local,       // each worker's share on its own node, by its first touch
  node,        // every page on one node
  interleave,  // the pages in turn on every node with memory
};

// The user's choice for the memory (--memory-node N|local|interleave).
struct MemoryPlacement {
  MemoryPolicy policy = MemoryPolicy::local;
  unsigned node = 0;  // the node's number, with MemoryPolicy::node
  bool operator==(const MemoryPlacement&) const = default;
};

// "local", "interleave" or a node's number in decimal; false for anything else.
bool parse_memory_placement(std::string_view text, MemoryPlacement& placement);

// What parse_memory_placement() reads: "local", "interleave", "1".
std::string memory_placement_text(const MemoryPlacement& placement);

// "0", "0 and 1", "0, 1 and 3"; "none" for none.
std::string numbers_text(std::span<const unsigned> nodes);

// "node 1", "nodes 0 and 1", "nodes 0, 1 and 3"; "no node" for none.
std::string nodes_text(std::span<const unsigned> nodes);

// Processing units as hwloc lists them: "0-3,8"; "" for none.
std::string pu_list_text(std::span<const unsigned> pus);

// The numbers of the nodes with allowed cores, and of those with memory, ascending.
std::vector<unsigned> nodes_with_cores(const Topology& topology);
std::vector<unsigned> nodes_with_memory(const Topology& topology);

// Why the workers cannot run on node `node`'s cores, naming the nodes there are; "" when
// they can.
std::string cpu_node_problem(const Topology& topology, unsigned node);

// Why the memory cannot be placed so, naming the nodes there are; "" when it can.
std::string memory_placement_problem(const Topology& topology, const MemoryPlacement& placement);

// The machine as workers see it that run on node `node`'s cores alone (cpu_node_problem()
// is ""): those cores, as the one node with cores, and the caches that serve them; the
// memory and the other nodes' memory as they are.
Topology cpu_node_topology(const Topology& topology, unsigned node);

// Where a run's arrays are bound, and where each worker's share of them should be.
struct MemoryPlan {
  MemoryPlacement placement;
  std::vector<unsigned> bound_nodes;  // the nodes the arrays are bound to; empty: first touch
  // One entry per worker: the nodes its share's pages should be on; empty when that is not
  // known (first touch by a worker not pinned within one node, on a machine of several
  // nodes with memory).
  std::vector<std::vector<unsigned>> worker_nodes;
  // Whether the binding decides anything: false where one node holds all the memory, so that
  // a process that may not bind (ENOSYS, EPERM) places every page as the binding would.
  bool binding_matters = true;
};

// The plan for workers pinned to `worker_pus` (one entry each; empty: not pinned), when
// memory_placement_problem() is "".
MemoryPlan plan_memory(const Topology& topology, const MemoryPlacement& placement,
                       const std::vector<std::vector<unsigned>>& worker_pus);

// How bind_memory() left an area.
enum class BindStatus {
  first_touch,  // not bound: each page goes where it is first touched
  strict,       // bound, and the system places no page elsewhere
  not_strict,   // bound, but the system may place pages elsewhere when the nodes are full
  unavailable,  // not bound: this process cannot bind memory (ENOSYS, EPERM)
  failed,       // not bound: the system refused
};

// "first touch", "strict", "not strict", "unavailable", "failed".
const char* bind_status_name(BindStatus status);

// Whether a run must stop, its memory left so by bind_memory(): a refusal, or a process that
// may not bind where the binding matters (MemoryPlan::binding_matters).
bool binding_stops_run(BindStatus status, const MemoryPlan& plan);

// Binds the untouched pages of [begin, begin + bytes) (begin on a page boundary) as `plan`
// says, through hwloc's memory binding, strictly where the system allows; `error` says why
// it failed.
BindStatus bind_memory(void* begin, std::size_t bytes, const MemoryPlan& plan, std::string& error);

// Where the pages went, asked of the kernel page by page after the first touch.

// The size of a page, in bytes.
std::size_t page_bytes();

// Asks the kernel on which nodes this process's pages are; tests replace it.
class PageLocator {
 public:
  virtual ~PageLocator() = default;
  // Sets status[i] to the node of the page at pages[i], or to a negative error number
  // (-ENOENT: not present); returns 0, or the error number of a call that failed (ENOSYS:
  // not available), `status` then unspecified. Called by several workers at once.
  virtual int locate(std::span<const void* const> pages, std::span<int> status) = 0;
};

// move_pages(2) with no target nodes.
class KernelPageLocator final : public PageLocator {
 public:
  int locate(std::span<const void* const> pages, std::span<int> status) override;
};

// Pages sampled per array and worker.
inline constexpr std::size_t kSampledPages = 32;

// Up to kSampledPages pages spread evenly over a worker's share [begin, begin + bytes),
// each wholly inside it and, where the share holds any whole 2 MiB block, inside those
// blocks: a huge page at either end may hold a neighbour's share, placed by its first touch.
std::vector<const void*> sampled_pages(const void* begin, std::uint64_t bytes, std::size_t page);

// What the kernel said of the pages sampled in one worker's share of one array.
struct SharePages {
  std::vector<unsigned> intended;  // the nodes they should be on; empty: not asked
  int error = 0;                   // the error number of a call that failed; 0: answered
  std::vector<int> status;         // per page sampled: its node, or a negative error number
};

// Asks `locator` about the sampled pages of a share whose pages should be on `intended`.
SharePages locate_share(PageLocator& locator, const void* begin, std::uint64_t bytes,
                        std::vector<unsigned> intended);

// Where the sampled pages of one array were.
struct ArrayPages {
  std::string array;               // "a"
  std::vector<unsigned> intended;  // the nodes meant for all its pages; empty: per worker
  std::uint64_t sampled = 0;       // pages the kernel answered for
  std::uint64_t on_intended = 0;   // of them, on a node meant for them
  std::map<unsigned, std::uint64_t> on_node;  // of them, on each node
  std::uint64_t not_present = 0;              // answered -ENOENT: not in memory
  std::uint64_t failed = 0;                   // answered another error
  int first_failure = 0;                      // that error's number (positive)
  std::uint64_t unanswered = 0;               // in shares whose call failed
  // The share of the answered pages that are on a node meant for them; 0 when none was.
  double share() const;
  // Whether it was placed as meant: at least kPlacedShare, every page answered.
  bool placed() const;
};

// Where the arrays were bound and where their sampled pages were.
struct PlacementCheck {
  BindStatus binding = BindStatus::first_touch;
  std::vector<ArrayPages> arrays;  // empty when not checked
  // Why the placement was not checked ("move_pages is not available (ENOSYS)"); "" when it
  // was.
  std::string not_checked = "no placement was planned";
};

// A share of sampled pages on their intended nodes below this gives a warning.
inline constexpr double kPlacedShare = 0.99;

// 98.4 for 0.984375, with one decimal: rounded down, so that a share short of kPlacedShare
// never reads "99.0" and only a whole one reads "100.0".
std::string placed_percent(double share);

// The check of the arrays named `arrays` from their shares' readings (shares[i] of
// arrays[i], one per worker; those not asked are left out).
PlacementCheck check_pages(std::span<const std::string> arrays,
                           std::span<const std::vector<SharePages>> shares);

// One line per array placed short of kPlacedShare (or not answered in full): the array, its
// share and the nodes its pages are on.
std::vector<std::string> placement_warnings(const PlacementCheck& check);

// Whether every array of the check was placed as meant; true when nothing was checked.
bool placed(const PlacementCheck& check);

// The checks of several runs of one program (the ranks of a job) as one: the counts of each
// array summed, by name, in the order first met; the weakest binding; "not checked" only
// when none was checked.
PlacementCheck merged_checks(std::span<const PlacementCheck> checks);

}  // namespace memband::topology
