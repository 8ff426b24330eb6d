// An uninitialised array of doubles on a 2 MiB boundary, transparent huge pages asked for,
// its pages left untouched so that each worker's first touch places its own share.
#pragma once

#include <cstddef>
#include <cstdint>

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
  double* data() const { return data_; }

 private:
  double* data_ = nullptr;
};

}  // namespace memband::engine::internal
