/*
 * Restricts the calling thread to a set of processors and reads its set back, both through a
 * fixed-size cpu_set_t.
 */
#include <pthread.h>
#include <sched.h>

#include "topology/topology.hpp"

namespace memband::topology {

bool pin_this_thread(const std::vector<unsigned>& pus) {
  // An empty list leaves the thread's affinity as it is and counts as success.
  if (pus.empty()) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned pu : pus) {
    if (pu >= CPU_SETSIZE) return false;
    CPU_SET(pu, &set);
  }
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

std::vector<unsigned> pus_of_this_thread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<unsigned> pus;
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return pus;
  for (unsigned pu = 0; pu < CPU_SETSIZE; ++pu) {
    if (CPU_ISSET(pu, &set)) pus.push_back(pu);
  }
  return pus;
}

}  // namespace memband::topology
