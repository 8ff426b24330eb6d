/*
 * Supplies the 16-byte vector operations from which the shared templates build a streaming and a
 * cached kernel set. The choice is made when compiling, with no check at run time: a build without
 * SSE2 gets a function that returns nullptr for either store kind.
 */
#include <cstddef>
#include <cstdint>

#include "kernels/internal/kernel_sets.hpp"
#include "kernels/kernels.hpp"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "kernels/internal/streaming.hpp"

namespace memband::kernels::internal {

namespace {

struct Sse2 {
  static constexpr std::size_t kLanes = 2;
  static constexpr std::size_t kReadSums = 8;
  static __m128d load(const double* p) { return _mm_loadu_pd(p); }
  // Store and stream need p on a 16-byte boundary, which store_pass reaches with plain stores
  // first; sources may lie at any alignment.
  static void store(double* p, __m128d x) { _mm_store_pd(p, x); }
  static void stream(double* p, __m128d x) { _mm_stream_pd(p, x); }
  static __m128d broadcast(double x) { return _mm_set1_pd(x); }
  static __m128d mul(__m128d x, __m128d y) { return _mm_mul_pd(x, y); }
  static __m128d add(__m128d x, __m128d y) { return _mm_add_pd(x, y); }
  static void fence() { _mm_sfence(); }
};

constexpr Kernels kStream = kernel_set<Sse2, Stores::streaming>("sse2-stream");
constexpr Kernels kCached = kernel_set<Sse2, Stores::cached>("sse2-cached");

}  // namespace

const Kernels* sse2_kernels(Stores stores) {
  return stores == Stores::streaming ? &kStream : &kCached;
}

}  // namespace memband::kernels::internal

#else

namespace memband::kernels::internal {
const Kernels* sse2_kernels(Stores) { return nullptr; }
}  // namespace memband::kernels::internal

#endif
