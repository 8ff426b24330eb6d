/*
 * Builds the SSE2 kernel set from the shared streaming templates, two doubles to a vector.
 */
#include "bench/kernel_sets.hpp"

#if defined(__SSE2__)

#include <emmintrin.h>

#include "bench/streaming_kernels.hpp"

namespace memband::bench {

namespace {

struct Sse2 {
  static constexpr std::size_t kLanes = 2;
  static __m128d load(const double* p) { return _mm_loadu_pd(p); }
  // p must lie on a 16-byte boundary; stream_pass stores at most one leading element to get there.
  static void stream(double* p, __m128d x) { _mm_stream_pd(p, x); }
  static __m128d broadcast(double x) { return _mm_set1_pd(x); }
  static __m128d mul(__m128d x, __m128d y) { return _mm_mul_pd(x, y); }
  static __m128d add(__m128d x, __m128d y) { return _mm_add_pd(x, y); }
  static void fence() { _mm_sfence(); }
};

constexpr Kernels kSse2 = streaming::kernels<Sse2>("sse2-stream");

}  // namespace

// No processor check is needed: the whole build already targets SSE2.
const Kernels* sse2_kernels() { return &kSse2; }

}  // namespace memband::bench

#else

namespace memband::bench {
const Kernels* sse2_kernels() { return nullptr; }
}  // namespace memband::bench

#endif
