// Every header comes before the AVX region, so that only the kernels below are compiled
// for AVX and no inline function of a shared header is.
#include <cstddef>
#include <cstdint>

#include "kernels/internal/kernel_sets.hpp"
#include "kernels/internal/x86_features.hpp"
#include "kernels/kernels.hpp"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

// Only the functions below use AVX; they run only where the processor reports it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

#include "kernels/internal/streaming.hpp"

namespace memband::kernels::internal {

namespace {

struct Avx {
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kReadSums = 8;
  static __m256d load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, __m256d x) { _mm256_store_pd(p, x); }
  static void stream(double* p, __m256d x) { _mm256_stream_pd(p, x); }
  static __m256d broadcast(double x) { return _mm256_set1_pd(x); }
  static __m256d mul(__m256d x, __m256d y) { return _mm256_mul_pd(x, y); }
  static __m256d add(__m256d x, __m256d y) { return _mm256_add_pd(x, y); }
  static void fence() { _mm_sfence(); }
};

constexpr Kernels kStream = kernel_set<Avx, Stores::streaming>("avx-stream");
constexpr Kernels kCached = kernel_set<Avx, Stores::cached>("avx-cached");

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const Kernels* avx_kernels(Stores stores) {
  if (allowed_x86_width() < X86Width::avx) return nullptr;
  return stores == Stores::streaming ? &kStream : &kCached;
}

}  // namespace memband::kernels::internal

#else

namespace memband::kernels::internal {
const Kernels* avx_kernels(Stores) { return nullptr; }
}  // namespace memband::kernels::internal

#endif
