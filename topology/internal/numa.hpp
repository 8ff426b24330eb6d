// What the topology library's files share: the NUMA nodes and caches read from a loaded
// hwloc topology.
#pragma once

#include <hwloc.h>

#include <span>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology::internal {

// The cache levels, in the order Topology::caches lists those the machine has.
inline constexpr hwloc_obj_type_t kCacheTypes[] = {
    HWLOC_OBJ_L1CACHE, HWLOC_OBJ_L2CACHE, HWLOC_OBJ_L3CACHE, HWLOC_OBJ_L4CACHE, HWLOC_OBJ_L5CACHE};

// Sets topology.nodes and topology.distances from `hwloc` within the `usable` processing
// units, after topology.cores and topology.caches are set.
void read_numa(hwloc_topology_t hwloc, hwloc_const_bitmap_t usable, Topology& topology);

}  // namespace memband::topology::internal
