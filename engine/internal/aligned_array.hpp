// An array of doubles on a 2 MiB boundary, of freshly mapped memory, transparent huge pages
// asked for, its pages left untouched so that each worker's first touch places its own share, or
// bound to the nodes a plan names before any is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "topology/topology.hpp"

namespace memband::engine::internal {

class AlignedArray {
 public:
  static constexpr std::size_t kAlignment = std::size_t{2} << 20;

  AlignedArray() = default;
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;
  ~AlignedArray();

  // Reserves `elements` doubles; false when they do not fit in the address space or memory.
  bool allocate(std::uint64_t elements);
  // Binds the allocated pages as `plan` says; `error` says why it failed.
  topology::BindStatus bind(const topology::MemoryPlan& plan, std::string& error);
  double* data() const { return data_; }

 private:
  double* data_ = nullptr;
  std::size_t bytes_ = 0;  // allocated, whole 2 MiB
};

}  // namespace memband::engine::internal
