/*
 * Owns one block of doubles mapped straight from the platform, from allocate() to the destructor,
 * and counts such blocks for the whole process in two atomics. bind() works on the mapped block,
 * so allocate() must succeed first.
 */
#include "engine/internal/aligned_array.hpp"

#include <atomic>
#include <limits>

#include "engine/engine.hpp"
#include "platform/platform.hpp"

namespace memband::engine {

namespace {

std::atomic<std::uint64_t> allocated{0};
std::atomic<std::uint64_t> live{0};

}  // namespace

ArrayCount array_count() { return {allocated.load(), live.load()}; }

namespace internal {

AlignedArray::~AlignedArray() {
  if (data_ != nullptr) --live;
  platform::unmap_fresh_memory(data_, bytes_);
}

bool AlignedArray::allocate(std::uint64_t elements) {
  constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::size_t>::max() - kAlignment;
  // Dividing the limit keeps the multiplication below from overflowing, and kMaxBytes leaves room
  // for the rounding. An array that already holds memory is refused and stays as it was.
  if (data_ != nullptr || elements == 0 || elements > kMaxBytes / sizeof(double)) return false;
  const std::size_t bytes = static_cast<std::size_t>(elements) * sizeof(double);
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* memory = platform::map_fresh_memory(rounded, kAlignment);
  if (memory == nullptr) return false;
  // Advice only: without huge pages the run is slower, not wrong.
  platform::advise_huge_pages(memory, rounded);
  data_ = static_cast<double*>(memory);
  bytes_ = rounded;
  // Counted only once the mapping has succeeded, matching the destructor's test.
  ++allocated;
  ++live;
  return true;
}

topology::BindStatus AlignedArray::bind(const topology::MemoryPlan& plan, std::string& error) {
  if (data_ == nullptr) {
    error = "no array to bind";
    return topology::BindStatus::failed;
  }
  return topology::bind_memory(data_, bytes_, plan, error);
}

}  // namespace internal

}  // namespace memband::engine
