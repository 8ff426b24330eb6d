// Every header comes before the AVX-512 region, so that only the kernels below are compiled
// for AVX-512 and no inline function of a shared header is.
#include <cstddef>
#include <cstdint>

#include "kernels/internal/kernel_sets.hpp"
#include "kernels/internal/x86_features.hpp"
#include "kernels/kernels.hpp"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

// Only the functions below use AVX-512F; they run only where the processor reports it and
// the operating system saves the zmm and opmask registers.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

#include "kernels/internal/streaming.hpp"

namespace memband::kernels::internal {

namespace {

// 64-byte vectors: one non-temporal store fills a whole cache line.
struct Avx512 {
  static constexpr std::size_t kLanes = 8;
  static constexpr std::size_t kReadSums = 8;
  static __m512d load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, __m512d x) { _mm512_store_pd(p, x); }
  static void stream(double* p, __m512d x) { _mm512_stream_pd(p, x); }
  static __m512d broadcast(double x) { return _mm512_set1_pd(x); }
  static __m512d mul(__m512d x, __m512d y) { return _mm512_mul_pd(x, y); }
  static __m512d add(__m512d x, __m512d y) { return _mm512_add_pd(x, y); }
  static void fence() { _mm_sfence(); }
};

constexpr Kernels kStream = kernel_set<Avx512, Stores::streaming>("avx512-stream");
constexpr Kernels kCached = kernel_set<Avx512, Stores::cached>("avx512-cached");

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const Kernels* avx512_kernels(Stores stores) {
  if (allowed_x86_width() < X86Width::avx512) return nullptr;
  return stores == Stores::streaming ? &kStream : &kCached;
}

}  // namespace memband::kernels::internal

#else

namespace memband::kernels::internal {
const Kernels* avx512_kernels(Stores) { return nullptr; }
}  // namespace memband::kernels::internal

#endif
