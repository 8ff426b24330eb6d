#include "topology/topology.hpp"

#include <hwloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>

#include "topology/internal/numa.hpp"

namespace memband::topology {

namespace {

// The processing units the kernel lets the calling thread run on (sched_getaffinity, which
// needs no /proc), as a bitmap to free; nullptr when it does not say.
hwloc_bitmap_t affinity_mask() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return nullptr;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (::sched_getaffinity(0, size, set) == 0) {
      hwloc_bitmap_t mask = hwloc_bitmap_alloc();
      for (int cpu = 0; mask != nullptr && cpu < cpus; ++cpu) {
        if (CPU_ISSET_S(cpu, size, set)) hwloc_bitmap_set(mask, static_cast<unsigned>(cpu));
      }
      CPU_FREE(set);
      return mask;
    }
    const int cause = errno;
    CPU_FREE(set);
    if (cause != EINVAL) return nullptr;  // EINVAL: more processors than the set holds
  }
  return nullptr;
}

std::string list_text(hwloc_const_bitmap_t set) {
  char* text = nullptr;
  std::string list;
  if (hwloc_bitmap_list_asprintf(&text, set) >= 0 && text != nullptr) list = text;
  std::free(text);
  return list;
}

// Reads the made-up machine of `description`: an hwloc XML file's path, or a synthetic one.
int set_made_up_machine(hwloc_topology_t topology, const std::string& description) {
  const std::string_view xml = ".xml";
  if (description.size() > xml.size() && description.ends_with(xml)) {
    return hwloc_topology_set_xml(topology, description.c_str());
  }
  return hwloc_topology_set_synthetic(topology, description.c_str());
}

// Owns a loaded hwloc topology and the bitmaps made from it.
class Hwloc {
 public:
  Hwloc() = default;
  Hwloc(const Hwloc&) = delete;
  Hwloc& operator=(const Hwloc&) = delete;
  ~Hwloc() {
    if (usable_ != nullptr) hwloc_bitmap_free(usable_);
    if (loaded_) hwloc_topology_destroy(topology_);
  }

  // False when hwloc cannot read a topology. The usable processing units may be none.
  bool load(const std::string& synthetic) {
    if (hwloc_topology_init(&topology_) != 0) return false;
    loaded_ = true;
    if (!synthetic.empty() && set_made_up_machine(topology_, synthetic) != 0) {
      return false;
    }
    if (hwloc_topology_load(topology_) != 0) return false;
    usable_ = hwloc_bitmap_dup(hwloc_topology_get_allowed_cpuset(topology_));
    if (usable_ == nullptr) return false;
    // A made-up machine (for tests) is not the one this process is bound on.
    if (!synthetic.empty()) return true;
    hwloc_bitmap_t bound = hwloc_bitmap_alloc();
    if (bound != nullptr && hwloc_get_cpubind(topology_, bound, HWLOC_CPUBIND_PROCESS) == 0 &&
        hwloc_bitmap_intersects(bound, usable_)) {
      hwloc_bitmap_and(usable_, usable_, bound);
    }
    if (bound != nullptr) hwloc_bitmap_free(bound);
    // The kernel's mask has the last word: hwloc's binding query fails without /proc, and a
    // topology from a file or a description (HWLOC_XMLFILE, HWLOC_SYNTHETIC) need not be
    // this machine's, so that its processing units may lie outside what this process may use.
    if (hwloc_bitmap_t mask = affinity_mask(); mask != nullptr) {
      mask_ = list_text(mask);
      hwloc_bitmap_and(usable_, usable_, mask);
      hwloc_bitmap_free(mask);
    }
    return true;
  }

  hwloc_topology_t get() const { return topology_; }
  hwloc_const_bitmap_t usable() const { return usable_; }
  // The kernel's affinity mask, "8-14"; "" when it was not read.
  const std::string& mask() const { return mask_; }

 private:
  hwloc_topology_t topology_ = nullptr;
  bool loaded_ = false;
  hwloc_bitmap_t usable_ = nullptr;
  std::string mask_;
};

// Where hwloc took the machine from when not from this one: "" for this machine.
std::string topology_source(const Hwloc& hwloc, const std::string& synthetic) {
  const hwloc_obj_t root = hwloc_get_root_obj(hwloc.get());
  const char* backend = hwloc_obj_get_info_by_name(root, "Backend");
  const char* description = hwloc_obj_get_info_by_name(root, "SyntheticDescription");
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string();
  };
  if (!synthetic.empty()) {
    return synthetic.ends_with(".xml") ? "the topology file " + synthetic
                                       : "the synthetic description '" + synthetic + "'";
  }
  // As hwloc takes them: HWLOC_FSROOT first, then HWLOC_SYNTHETIC, HWLOC_XMLFILE last.
  if (const std::string root_path = variable("HWLOC_FSROOT"); !root_path.empty()) {
    return "the files under " + root_path + " (HWLOC_FSROOT)";
  }
  const std::string made_up = description != nullptr ? description : variable("HWLOC_SYNTHETIC");
  if (!variable("HWLOC_SYNTHETIC").empty()) {
    return "the synthetic description '" + made_up + "' (HWLOC_SYNTHETIC)";
  }
  if (const std::string file = variable("HWLOC_XMLFILE"); !file.empty()) {
    return "the topology file " + file + " (HWLOC_XMLFILE)";
  }
  if (backend != nullptr && std::string(backend) == "Synthetic") {
    return "the synthetic description '" + made_up + "'";
  }
  if (hwloc_topology_is_thissystem(hwloc.get()) == 0)
    return "a topology not read from this machine";
  return "";
}

// The machine's memory as the kernel counts it; 0 when it does not say.
std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  const auto count = static_cast<std::uint64_t>(pages);
  const auto size = static_cast<std::uint64_t>(page);
  return count > UINT64_MAX / size ? UINT64_MAX : count * size;
}

// Figures no machine has, from a file, a description or a system that reports wrongly: a
// memory of 0 B, a cache of 0 B or larger than the memory (the kernel's figure where the
// topology gives none). Each is said in `warnings` and left out, so that no default (the
// size, the stores) is made from it.
void drop_absurd_figures(Topology& topology) {
  if (topology.memory_bytes == 0) {
    topology.warnings.push_back("the topology gives the machine 0 B of memory: taken as unknown");
  }
  const std::uint64_t memory =
      topology.memory_bytes > 0 ? topology.memory_bytes : physical_memory_bytes();
  std::vector<Cache> kept;
  for (const Cache& cache : topology.caches) {
    const std::uint64_t instances = std::max(cache.instances, 1u);
    const bool larger = memory > 0 && cache.bytes > memory / instances;
    if (cache.bytes > 0 && !larger) {
      kept.push_back(cache);
      continue;
    }
    topology.warnings.push_back("the topology gives " + cache.name + " " +
                                (cache.bytes == 0 ? std::string("0 B")
                                                  : "caches of " + std::to_string(cache.bytes) +
                                                        " bytes x " + std::to_string(instances)) +
                                (larger ? ", more than the memory" : "") +
                                ": that cache is left out");
  }
  topology.caches = std::move(kept);
}

std::vector<unsigned> usable_pus(hwloc_const_bitmap_t set, hwloc_const_bitmap_t usable) {
  std::vector<unsigned> pus;
  hwloc_bitmap_t both = hwloc_bitmap_alloc();
  if (both == nullptr) return pus;
  hwloc_bitmap_and(both, set, usable);
  for (int id = hwloc_bitmap_first(both); id >= 0; id = hwloc_bitmap_next(both, id)) {
    pus.push_back(static_cast<unsigned>(id));
  }
  hwloc_bitmap_free(both);
  return pus;
}

std::vector<Core> usable_cores(const Hwloc& hwloc) {
  // A system without core objects gets one core per processing unit.
  const hwloc_obj_type_t type =
      hwloc_get_nbobjs_by_type(hwloc.get(), HWLOC_OBJ_CORE) > 0 ? HWLOC_OBJ_CORE : HWLOC_OBJ_PU;
  std::vector<hwloc_obj_t> nodes;
  for (hwloc_obj_t node = nullptr;
       (node = hwloc_get_next_obj_by_type(hwloc.get(), HWLOC_OBJ_NUMANODE, node)) != nullptr;) {
    if (hwloc_bitmap_intersects(node->cpuset, hwloc.usable())) nodes.push_back(node);
  }
  std::vector<Core> cores;
  for (hwloc_obj_t obj = nullptr;
       (obj = hwloc_get_next_obj_by_type(hwloc.get(), type, obj)) != nullptr;) {
    Core core;
    core.pus = usable_pus(obj->cpuset, hwloc.usable());
    if (core.pus.empty()) continue;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (hwloc_bitmap_intersects(nodes[i]->cpuset, obj->cpuset)) {
        core.numa_node = static_cast<unsigned>(i);
        break;
      }
    }
    cores.push_back(std::move(core));
  }
  return cores;
}

std::vector<Cache> machine_caches(const Hwloc& hwloc) {
  std::vector<Cache> caches;
  for (hwloc_obj_type_t type : internal::kCacheTypes) {
    const int count = hwloc_get_nbobjs_by_type(hwloc.get(), type);
    if (count <= 0) continue;
    const hwloc_obj_t first = hwloc_get_obj_by_type(hwloc.get(), type, 0);
    Cache cache;
    const unsigned depth = first->attr->cache.depth;
    cache.name = "L" + std::to_string(depth);
    if (depth == 1 && first->attr->cache.type == HWLOC_OBJ_CACHE_DATA) cache.name += "d";
    cache.bytes = first->attr->cache.size;
    cache.instances = static_cast<unsigned>(count);
    cache.line_bytes = first->attr->cache.linesize;
    caches.push_back(std::move(cache));
  }
  return caches;
}

std::string processor_model(const Hwloc& hwloc) {
  const hwloc_obj_t package = hwloc_get_obj_by_type(hwloc.get(), HWLOC_OBJ_PACKAGE, 0);
  for (hwloc_obj_t obj : {package, hwloc_get_root_obj(hwloc.get())}) {
    if (obj == nullptr) continue;
    if (const char* model = hwloc_obj_get_info_by_name(obj, "CPUModel")) return model;
  }
  return "";
}

}  // namespace

std::size_t Topology::pu_count() const {
  std::size_t count = 0;
  for (const Core& core : cores) count += core.pus.size();
  return count;
}

std::uint64_t Topology::last_level_cache_bytes() const {
  if (caches.empty()) return 0;
  return caches.back().bytes * caches.back().instances;
}

std::uint64_t Topology::reach(const Cache& cache, std::size_t threads) {
  return cache.bytes * std::min<std::uint64_t>(threads == 0 ? 1 : threads, cache.instances);
}

std::uint64_t Topology::last_level_cache_reach(std::size_t threads) const {
  return caches.empty() ? 0 : reach(caches.back(), threads);
}

unsigned Topology::cache_line_bytes() const {
  for (const Cache& cache : caches) {
    if (cache.line_bytes != 0) return cache.line_bytes;
  }
  return 0;
}

QueryStatus query_topology(Topology& topology, std::string& error, const std::string& synthetic) {
  Hwloc hwloc;
  if (!hwloc.load(synthetic)) {
    error = "cannot read the machine's topology (hwloc)";
    return QueryStatus::failed;
  }
  topology = Topology{};
  topology.processor_model = processor_model(hwloc);
  topology.memory_bytes = hwloc_get_root_obj(hwloc.get())->total_memory;
  topology.cores = usable_cores(hwloc);
  topology.caches = machine_caches(hwloc);
  internal::read_numa(hwloc.get(), hwloc.usable(), topology);
  topology.source = topology_source(hwloc, synthetic);
  unsigned nodes = 1;
  for (const Core& core : topology.cores) nodes = std::max(nodes, core.numa_node + 1);
  topology.numa_nodes = nodes;
  topology.allowed_cpus = list_text(hwloc.usable());
  if (topology.cores.empty()) {
    const std::string complete = list_text(hwloc_topology_get_complete_cpuset(hwloc.get()));
    error = "the topology" + (topology.source.empty() ? "" : " from " + topology.source) +
            " shows no processing unit that this process may run on" +
            (hwloc.mask().empty()
                 ? std::string()
                 : " (it has " + complete + ", the process may run on " + hwloc.mask() + ")");
    return QueryStatus::failed;
  }
  drop_absurd_figures(topology);
  return QueryStatus::ok;
}

std::vector<std::size_t> spread_core_order(const Topology& topology) {
  std::map<unsigned, std::vector<std::size_t>> by_node;
  for (std::size_t i = 0; i < topology.cores.size(); ++i) {
    by_node[topology.cores[i].numa_node].push_back(i);
  }
  std::vector<std::size_t> order;
  for (std::size_t round = 0; order.size() < topology.cores.size(); ++round) {
    for (const auto& [node, cores] : by_node) {
      if (round < cores.size()) order.push_back(cores[round]);
    }
  }
  return order;
}

}  // namespace memband::topology
