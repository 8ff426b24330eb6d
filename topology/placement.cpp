// The user's placement checked against the topology, the plan made from it, and the
// binding of an area's memory through hwloc.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "topology/internal/numa.hpp"

namespace memband::topology {

namespace {

std::string no_such_node(const Topology& topology, unsigned node) {
  std::vector<unsigned> all;
  for (const NumaNode& n : topology.nodes) all.push_back(n.os_index);
  return "there is no NUMA node " + std::to_string(node) +
         " (NUMA nodes here: " + numbers_text(all) + ")";
}

// The nodes with memory whose own processing units hold all of `pus`; for a worker not
// pinned, the one node with memory where there is one.
std::vector<unsigned> own_memory_nodes(const Topology& topology, const std::vector<unsigned>& pus) {
  std::vector<unsigned> nodes;
  if (pus.empty()) {
    nodes = nodes_with_memory(topology);
    // With several nodes holding memory, an unpinned worker may first touch its pages from any of
    // them, so no node is named and its share is left out of the check.
    if (nodes.size() != 1) nodes.clear();
    return nodes;
  }
  for (const NumaNode& node : topology.nodes) {
    // The binary search relies on node.pus being ascending. A worker on units 3 and 4 fits neither
    // a node with 0-3 nor one with 4-7, and gets an empty list.
    const bool holds = std::all_of(pus.begin(), pus.end(), [&node](unsigned pu) {
      return std::binary_search(node.pus.begin(), node.pus.end(), pu);
    });
    if (holds && node.memory_bytes > 0) nodes.push_back(node.os_index);
  }
  return nodes;
}

// The system's topology, loaded on first use: hwloc binds memory through one.
class SystemHwloc {
 public:
  SystemHwloc() {
    // After a failed init there is nothing to destroy, so `initialised_` stays false and the
    // destructor does nothing.
    if (hwloc_topology_init(&topology_) != 0) return;
    initialised_ = true;
    // hwloc takes flags only between init and load, hence the order.
    loaded_ = hwloc_topology_set_flags(topology_, HWLOC_TOPOLOGY_FLAG_IS_THISSYSTEM) == 0 &&
              hwloc_topology_load(topology_) == 0;
  }
  // A copy would destroy the same topology a second time.
  SystemHwloc(const SystemHwloc&) = delete;
  SystemHwloc& operator=(const SystemHwloc&) = delete;
  ~SystemHwloc() {
    // Tests `initialised_` and not `loaded_`, because a topology whose load failed must still be
    // destroyed.
    if (initialised_) hwloc_topology_destroy(topology_);
  }
  hwloc_topology_t get() const { return loaded_ ? topology_ : nullptr; }

 private:
  hwloc_topology_t topology_ = nullptr;
  bool initialised_ = false;
  bool loaded_ = false;
};

hwloc_topology_t system_hwloc() {
  // Built once, on the first call, even if several threads arrive together. A failure is kept as
  // well: later calls get nullptr again without another try.
  static const SystemHwloc hwloc;
  return hwloc.get();
}

}  // namespace

bool parse_memory_placement(std::string_view text, MemoryPlacement& placement) {
  if (text == "local" || text == "interleave") {
    placement = {text == "local" ? MemoryPolicy::local : MemoryPolicy::interleave, 0};
    return true;
  }
  unsigned node = 0;
  const char* end = text.data() + text.size();
  // The empty test must come first, as front() is not allowed on an empty view.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [stop, error] = std::from_chars(text.data(), end, node);
  // Both tests are needed: a number too large for unsigned sets `error`, while "1x" parses as 1
  // and is caught only by `stop` falling short of the end. `placement` is left unchanged on
  // failure.
  if (error != std::errc{} || stop != end) return false;
  placement = {MemoryPolicy::node, node};
  return true;
}

std::string memory_placement_text(const MemoryPlacement& placement) {
  switch (placement.policy) {
    case MemoryPolicy::local:
      return "local";
    case MemoryPolicy::interleave:
      return "interleave";
    case MemoryPolicy::node:
      break;
  }
  return std::to_string(placement.node);
}

std::vector<unsigned> nodes_with_cores(const Topology& topology) {
  std::vector<unsigned> nodes;
  for (const NumaNode& node : topology.nodes) {
    if (!node.cores.empty()) nodes.push_back(node.os_index);
  }
  return nodes;
}

std::vector<unsigned> nodes_with_memory(const Topology& topology) {
  std::vector<unsigned> nodes;
  for (const NumaNode& node : topology.nodes) {
    if (node.memory_bytes > 0) nodes.push_back(node.os_index);
  }
  return nodes;
}

std::string cpu_node_problem(const Topology& topology, unsigned node) {
  const NumaNode* found = topology.node(node);
  if (found == nullptr) return no_such_node(topology, node);
  if (!found->cores.empty()) return "";
  const std::vector<unsigned> with = nodes_with_cores(topology);
  return "NUMA node " + std::to_string(node) +
         " has no cores this process may run on (nodes with allowed cores: " + numbers_text(with) +
         ")";
}

std::string memory_placement_problem(const Topology& topology, const MemoryPlacement& placement) {
  const std::vector<unsigned> with = nodes_with_memory(topology);
  // Interleaving is settled before the next test returns "" for both policies that name no node.
  if (placement.policy == MemoryPolicy::interleave && with.empty()) {
    return "no NUMA node here has memory to interleave over";
  }
  if (placement.policy != MemoryPolicy::node) return "";
  const NumaNode* found = topology.node(placement.node);
  if (found == nullptr) return no_such_node(topology, placement.node);
  if (found->memory_bytes > 0) return "";
  return "NUMA node " + std::to_string(placement.node) +
         " has no memory (nodes with memory: " + numbers_text(with) + ")";
}

Topology cpu_node_topology(const Topology& topology, unsigned node) {
  // Points into `topology`, not into the copy, so it stays valid while the copy's cores and nodes
  // are rewritten below.
  const NumaNode* own = topology.node(node);
  Topology selected = topology;
  if (own == nullptr) return selected;
  selected.cores.clear();
  for (std::size_t core : own->cores) {
    selected.cores.push_back(topology.cores[core]);
    // Only one node with cores remains, so its index among such nodes is 0, whatever number the
    // system gives it.
    selected.cores.back().numa_node = 0;
  }
  selected.numa_nodes = 1;
  // Bounded by both lists, since a node may have fewer cache entries than the machine has levels.
  for (std::size_t level = 0; level < selected.caches.size() && level < own->cache_instances.size();
       ++level) {
    selected.caches[level].instances = own->cache_instances[level];
  }
  for (NumaNode& other : selected.nodes) {
    if (other.os_index == node) {
      other.cores.clear();
      // The indices are renumbered to match the shortened core list: a node that had cores 4 and 5
      // now has 0 and 1.
      for (std::size_t i = 0; i < selected.cores.size(); ++i) other.cores.push_back(i);
    } else {
      // The node keeps its number and memory, so memory can still be placed there, but without
      // processing units own_memory_nodes cannot pick it for a pinned worker.
      other.cores.clear();
      other.pus.clear();
      other.cache_instances.assign(other.cache_instances.size(), 0);
    }
  }
  selected.allowed_cpus = pu_list_text(own->pus);
  return selected;
}

MemoryPlan plan_memory(const Topology& topology, const MemoryPlacement& placement,
                       const std::vector<std::vector<unsigned>>& worker_pus) {
  MemoryPlan plan;
  plan.placement = placement;
  switch (placement.policy) {
    case MemoryPolicy::local:
      for (const std::vector<unsigned>& pus : worker_pus) {
        plan.worker_nodes.push_back(own_memory_nodes(topology, pus));
      }
      // Returns with `bound_nodes` empty, which is how bind_memory knows to leave the pages to
      // first touch.
      return plan;
    case MemoryPolicy::node:
      plan.bound_nodes = {placement.node};
      break;
    case MemoryPolicy::interleave:
      plan.bound_nodes = nodes_with_memory(topology);
      break;
  }
  // Each worker gets the full list, so an interleaved page counts as well placed on any of the
  // bound nodes.
  plan.worker_nodes.assign(worker_pus.size(), plan.bound_nodes);
  // With a single node holding memory, every page lands there bound or not, and binding_stops_run
  // lets the run go on without a binding.
  plan.binding_matters = nodes_with_memory(topology).size() > 1;
  return plan;
}

bool binding_stops_run(BindStatus status, const MemoryPlan& plan) {
  // A binding that is merely not strict does not stop the run; a failed one does, even where the
  // binding would not matter.
  return status == BindStatus::failed ||
         (status == BindStatus::unavailable && plan.binding_matters);
}

const char* bind_status_name(BindStatus status) {
  switch (status) {
    case BindStatus::first_touch:
      return "first touch";
    case BindStatus::strict:
      return "strict";
    case BindStatus::not_strict:
      return "not strict";
    case BindStatus::unavailable:
      return "unavailable";
    case BindStatus::failed:
      break;
  }
  return "failed";
}

BindStatus bind_memory(void* begin, std::size_t bytes, const MemoryPlan& plan, std::string& error) {
  // Leaves before hwloc is touched, so a run with local placement does not need a readable
  // topology here.
  if (plan.bound_nodes.empty()) return BindStatus::first_touch;
  const std::string what = "cannot bind memory to NUMA " + nodes_text(plan.bound_nodes);
  const hwloc_topology_t hwloc = system_hwloc();
  if (hwloc == nullptr) {
    error = what + ": the machine's topology cannot be read (hwloc)";
    return BindStatus::failed;
  }
  // A topology from a description or a file (HWLOC_SYNTHETIC, HWLOC_XMLFILE) makes hwloc's
  // binding a no-op that reports success: nothing would be bound, yet said to be.
  if (hwloc_topology_is_thissystem(hwloc) == 0) {
    error = what + ": the topology is not read from this machine, so nothing can be bound";
    return BindStatus::unavailable;
  }
  hwloc_bitmap_t nodeset = hwloc_bitmap_alloc();
  if (nodeset == nullptr) {
    error = what + ": out of memory";
    return BindStatus::failed;
  }
  // The set is indexed by the system's node numbers, which is what `bound_nodes` holds, not by
  // positions in Topology::nodes.
  for (unsigned node : plan.bound_nodes) hwloc_bitmap_set(nodeset, node);
  const hwloc_membind_policy_t policy = plan.placement.policy == MemoryPolicy::interleave
                                            ? HWLOC_MEMBIND_INTERLEAVE
                                            : HWLOC_MEMBIND_BIND;
  BindStatus status = BindStatus::strict;
  // Without the BYNODESET flag hwloc would read the set as processing units instead of nodes.
  int result = hwloc_set_area_membind(hwloc, begin, bytes, nodeset, policy,
                                      HWLOC_MEMBIND_BYNODESET | HWLOC_MEMBIND_STRICT);
  if (result != 0) {
    // The system cannot promise it: bound as far as it goes.
    status = BindStatus::not_strict;
    // The same request without the strict flag; if this fails too, its own errno decides the
    // outcome below, not that of the first try.
    result = hwloc_set_area_membind(hwloc, begin, bytes, nodeset, policy, HWLOC_MEMBIND_BYNODESET);
  }
  // Saved before the bitmap is freed, as that call may change errno. It means something only when
  // `result` is not 0.
  const int failure = errno;
  hwloc_bitmap_free(nodeset);
  if (result == 0) return status;
  // These two errors say that the process cannot bind at all, so they are kept apart from a
  // refusal: the caller may go on where the binding does not matter. `error` is filled in either
  // way.
  if (failure == ENOSYS || failure == EPERM) {
    error = what + (failure == ENOSYS ? ": this system cannot bind memory (ENOSYS)"
                                      : ": this process may not bind memory (EPERM)");
    return BindStatus::unavailable;
  }
  error = what + ": " + std::strerror(failure);
  return BindStatus::failed;
}

}  // namespace memband::topology
