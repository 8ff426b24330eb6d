#include "bench/bench.hpp"

namespace memband::bench {

namespace {

// The arrays in one page-aligned block of static storage, each on a cache-line boundary.
struct alignas(4096) ArrayStorage {
  alignas(64) double a[N + OFFSET];
  alignas(64) double b[N + OFFSET];
  alignas(64) double c[N + OFFSET];
};

ArrayStorage storage;

}  // namespace

double (&a)[N + OFFSET] = storage.a;
double (&b)[N + OFFSET] = storage.b;
double (&c)[N + OFFSET] = storage.c;

void request_huge_pages_for_arrays() { platform::advise_huge_pages(&storage, sizeof storage); }

std::int32_t memory_requirement_mb(std::int32_t bytes_per_word) {
  const std::uint32_t product =
      static_cast<std::uint32_t>(bytes_per_word) * static_cast<std::uint32_t>(3 * N);
  return static_cast<std::int32_t>(product) / 1048576;
}

}  // namespace memband::bench
