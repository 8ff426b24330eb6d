// The processing units a test may run on, as the kernel's affinity mask gives them.
#pragma once

#include <sched.h>

#include <vector>

namespace memband::testing {

// In increasing order; {0} when the system does not say.
inline std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {0};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus.empty() ? std::vector<int>{0} : cpus;
}

}  // namespace memband::testing
