// The NUMA nodes of a loaded hwloc topology: each node's memory and the allowed processing
// units whose own node it is, and the firmware's table of distances between them.
#include <algorithm>

#include "topology/internal/numa.hpp"

namespace memband::topology {

namespace internal {

namespace {

// The object whose memory children a NUMA node is among (past any memory-side cache).
hwloc_obj_t memory_parent(hwloc_obj_t node) {
  // Memory-side caches can sit between a node and the object it is attached to; stopping at one
  // would never match what memory_ancestor returns.
  hwloc_obj_t parent = node->parent;
  while (parent != nullptr && parent->type == HWLOC_OBJ_MEMCACHE) parent = parent->parent;
  return parent;
}

// The nearest ancestor of `pu` with memory: its nodes are the processing unit's own.
hwloc_obj_t memory_ancestor(hwloc_obj_t pu) {
  // Starts at the processing unit itself and gives null when no object up to the root has memory
  // children.
  hwloc_obj_t obj = pu;
  while (obj != nullptr && obj->memory_arity == 0) obj = obj->parent;
  return obj;
}

// Fills one node by climbing from each usable processing unit to its nearest memory and keeping
// those that arrive at this node's parent. Two nodes under the same parent therefore list the same
// units. Cores and cache counts are then derived from that list, so topology.cores must already be
// filled.
NumaNode read_node(hwloc_topology_t hwloc, hwloc_obj_t obj, hwloc_const_bitmap_t usable,
                   const Topology& topology) {
  NumaNode node;
  node.os_index = obj->os_index;
  node.memory_bytes = obj->attr->numanode.local_memory;
  const hwloc_obj_t parent = memory_parent(obj);
  // The bitmap is walked in ascending order, which leaves node.pus sorted as the binary search
  // below requires.
  for (int id = hwloc_bitmap_first(usable); id >= 0; id = hwloc_bitmap_next(usable, id)) {
    const hwloc_obj_t pu = hwloc_get_pu_obj_by_os_index(hwloc, static_cast<unsigned>(id));
    if (pu != nullptr && memory_ancestor(pu) == parent) {
      node.pus.push_back(static_cast<unsigned>(id));
    }
  }
  for (std::size_t i = 0; i < topology.cores.size(); ++i) {
    const std::vector<unsigned>& pus = topology.cores[i].pus;
    // A core is placed by its first unit alone; a core without units belongs to no node.
    if (!pus.empty() && std::binary_search(node.pus.begin(), node.pus.end(), pus.front())) {
      node.cores.push_back(i);
    }
  }
  hwloc_bitmap_t own = hwloc_bitmap_alloc();
  if (own == nullptr) return node;
  for (unsigned pu : node.pus) hwloc_bitmap_set(own, pu);
  for (hwloc_obj_type_t type : kCacheTypes) {
    // Levels the machine lacks get no entry, so the counts follow the order of kCacheTypes without
    // gaps.
    if (hwloc_get_nbobjs_by_type(hwloc, type) <= 0) continue;
    unsigned instances = 0;
    for (hwloc_obj_t cache = nullptr;
         (cache = hwloc_get_next_obj_by_type(hwloc, type, cache)) != nullptr;) {
      if (hwloc_bitmap_intersects(cache->cpuset, own)) ++instances;
    }
    node.cache_instances.push_back(instances);
  }
  hwloc_bitmap_free(own);
  return node;
}

// The firmware's table (hwloc's "NUMALatency", from the ACPI SLIT or the device tree), as
// far as it covers the nodes.
std::vector<std::vector<std::uint64_t>> read_distances(hwloc_topology_t hwloc,
                                                       const std::vector<NumaNode>& nodes) {
  std::vector<std::vector<std::uint64_t>> table;
  // On input this is the room in distances, one pointer; on return it is how many matching tables
  // exist.
  unsigned count = 1;
  hwloc_distances_s* distances = nullptr;
  if (hwloc_distances_get_by_name(hwloc, "NUMALatency", &count, &distances, 0) != 0 || count == 0 ||
      distances == nullptr) {
    return table;
  }
  // Gives nodes.size() for an object that is not among the nodes.
  const auto index_of = [&nodes](hwloc_obj_t obj) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (obj != nullptr && obj->type == HWLOC_OBJ_NUMANODE && nodes[i].os_index == obj->os_index)
        return i;
    }
    return nodes.size();
  };
  // Pairs the firmware's table does not cover stay 0.
  table.assign(nodes.size(), std::vector<std::uint64_t>(nodes.size(), 0));
  bool any = false;
  const unsigned n = distances->nbobjs;
  for (unsigned from = 0; from < n; ++from) {
    for (unsigned to = 0; to < n; ++to) {
      const std::size_t i = index_of(distances->objs[from]);
      const std::size_t j = index_of(distances->objs[to]);
      if (i == nodes.size() || j == nodes.size()) continue;
      // Values are stored row by row: with n = 2, from 1 to 0 is values[2].
      table[i][j] = distances->values[std::size_t{from} * n + to];
      any = true;
    }
  }
  hwloc_distances_release(hwloc, distances);
  if (!any) table.clear();
  return table;
}

}  // namespace

void read_numa(hwloc_topology_t hwloc, hwloc_const_bitmap_t usable, Topology& topology) {
  topology.nodes.clear();
  for (hwloc_obj_t obj = nullptr;
       (obj = hwloc_get_next_obj_by_type(hwloc, HWLOC_OBJ_NUMANODE, obj)) != nullptr;) {
    topology.nodes.push_back(read_node(hwloc, obj, usable, topology));
  }
  // Must come before read_distances, whose rows and columns are positions in this sorted list.
  std::sort(topology.nodes.begin(), topology.nodes.end(),
            [](const NumaNode& x, const NumaNode& y) { return x.os_index < y.os_index; });
  topology.distances = read_distances(hwloc, topology.nodes);
}

}  // namespace internal

// Joins with commas and a final "and": 0, 1, 2 becomes "0, 1 and 2", and 0, 1 becomes "0 and 1".
std::string numbers_text(std::span<const unsigned> nodes) {
  if (nodes.empty()) return "none";
  std::string text;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) text += i + 1 == nodes.size() ? " and " : ", ";
    text += std::to_string(nodes[i]);
  }
  return text;
}

std::string nodes_text(std::span<const unsigned> nodes) {
  if (nodes.empty()) return "no node";
  return (nodes.size() == 1 ? "node " : "nodes ") + numbers_text(nodes);
}

// Works on a sorted copy without duplicates, then folds each run of consecutive numbers: 7, 2, 1,
// 3, 2 gives "1-3,7". An empty list gives an empty string.
std::string pu_list_text(std::span<const unsigned> pus) {
  std::vector<unsigned> sorted(pus.begin(), pus.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string text;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t last = i;
    while (last + 1 < sorted.size() && sorted[last + 1] == sorted[last] + 1) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(sorted[i]);
    if (last > i) text += "-" + std::to_string(sorted[last]);
    i = last + 1;
  }
  return text;
}

// The pointer refers into nodes, so it can be relied on only until that vector changes; null means
// no node has this number.
const NumaNode* Topology::node(unsigned os_index) const {
  for (const NumaNode& candidate : nodes) {
    if (candidate.os_index == os_index) return &candidate;
  }
  return nullptr;
}

}  // namespace memband::topology
