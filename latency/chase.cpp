// The lines of a working set and the loops that chase through them.
#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <utility>

#include "latency/latency.hpp"
#include "platform/platform.hpp"

namespace memband::latency {

namespace {

constexpr std::uint64_t kAlignment = std::uint64_t{2} << 20;

// `K` chains in step: each of its pointers is a local of its own, so that the compiler keeps
// them in registers and a load waits for nothing but the load before it in its chain.
template <std::size_t K>
void chase_chains(const void** heads, std::uint64_t steps) {
  std::array<const void*, K> p;
  for (std::size_t k = 0; k < K; ++k) p[k] = heads[k];
  for (std::uint64_t step = 0; step < steps; ++step) {
#pragma GCC unroll 32
    for (std::size_t k = 0; k < K; ++k) p[k] = *static_cast<const void* const*>(p[k]);
  }
  for (std::size_t k = 0; k < K; ++k) heads[k] = p[k];
}

using ChaseLoop = void (*)(const void**, std::uint64_t);

template <std::size_t... K>
constexpr std::array<ChaseLoop, sizeof...(K)> chase_loops(std::index_sequence<K...>) {
  return {&chase_chains<K + 1>...};
}

constexpr auto kChaseLoops = chase_loops(std::make_index_sequence<kMaxChains>());

// floor(k x n / chains) for k < chains, without a product that could wrap.
std::uint64_t position(std::uint64_t k, std::uint64_t n, std::uint64_t chains) {
  return k * (n / chains) + k * (n % chains) / chains;
}

}  // namespace

Chase::~Chase() { platform::unmap_fresh_memory(static_cast<void*>(slots_), mapped_); }

std::uint64_t Chase::footprint(std::uint64_t lines, unsigned line_bytes) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max() - kAlignment;
  if (line_bytes == 0 || lines > kMost / line_bytes)
    return std::numeric_limits<std::uint64_t>::max();
  return (lines * line_bytes + kAlignment - 1) / kAlignment * kAlignment;
}

bool Chase::allocate(std::uint64_t lines, unsigned line_bytes) {
  assert(line_bytes >= sizeof(void*) && (line_bytes & (line_bytes - 1)) == 0);
  const std::uint64_t bytes = footprint(lines, line_bytes);
  if (slots_ != nullptr || lines == 0 || bytes == std::numeric_limits<std::uint64_t>::max()) {
    return false;
  }
  const std::size_t rounded = static_cast<std::size_t>(bytes);
  void* memory = platform::map_fresh_memory(rounded, kAlignment);
  if (memory == nullptr) return false;
  // Advice only: without huge pages a chase waits for more TLB misses, not wrong ones.
  platform::advise_huge_pages(memory, rounded);
  slots_ = static_cast<const void**>(memory);
  mapped_ = rounded;
  lines_ = lines;
  line_bytes_ = line_bytes;
  return true;
}

topology::BindStatus Chase::bind(const topology::MemoryPlan& plan, std::string& error) {
  if (slots_ == nullptr) {
    error = "no lines to bind";
    return topology::BindStatus::failed;
  }
  return topology::bind_memory(static_cast<void*>(slots_), mapped_, plan, error);
}

void Chase::link(std::span<const std::uint64_t> next) {
  assert(next.size() == lines_);
  const std::uint64_t stride = line_bytes_ / sizeof(void*);
  for (std::uint64_t i = 0; i < lines_; ++i) {
    assert(next[i] < lines_);
    slots_[i * stride] = &slots_[next[i] * stride];
  }
}

Chase::Check Chase::check(std::span<const void*> heads) const {
  assert(!heads.empty() && lines_ > 0);
  const std::uint64_t chains = heads.size();
  Check check;
  const void* const start = slots_;
  const void* p = start;
  std::uint64_t k = 0;
  for (;;) {
    while (k < chains && position(k, lines_, chains) == check.loads) heads[k++] = p;
    if (check.loads == lines_) break;
    p = *static_cast<const void* const*>(p);
    ++check.loads;
    if (p == start) break;
  }
  check.whole = p == start && check.loads == lines_;
  // A broken cycle still gives every chain a start, so that nothing reads past the lines.
  for (; k < chains; ++k) heads[k] = start;
  return check;
}

void chase(std::span<const void*> heads, std::uint64_t steps) {
  assert(!heads.empty() && heads.size() <= kMaxChains);
  kChaseLoops[heads.size() - 1](heads.data(), steps);
}

void spin(std::uint64_t iterations) {
  for (std::uint64_t i = 0; i < iterations; ++i) {
    // An empty statement the compiler must keep: the loop is the delay.
    asm volatile("");
  }
}

}  // namespace memband::latency
