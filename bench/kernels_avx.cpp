/*
 * Builds the AVX kernel set by giving the shared streaming templates a four-double vector. The
 * templates are included inside the target region so that they are compiled for AVX, while the
 * getter sits outside it and can run on any x86 processor.
 */
#include "bench/kernel_sets.hpp"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Only the functions below use AVX; they run only where the processor reports it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

#include "bench/streaming_kernels.hpp"

namespace memband::bench {

namespace {

struct Avx {
  static constexpr std::size_t kLanes = 4;
  // Sources need no alignment, since stream_pass aligns only the destination.
  static __m256d load(const double* p) { return _mm256_loadu_pd(p); }
  // Needs p on a 32-byte boundary, which stream_pass reaches with plain stores first.
  static void stream(double* p, __m256d x) { _mm256_stream_pd(p, x); }
  static __m256d broadcast(double x) { return _mm256_set1_pd(x); }
  static __m256d mul(__m256d x, __m256d y) { return _mm256_mul_pd(x, y); }
  static __m256d add(__m256d x, __m256d y) { return _mm256_add_pd(x, y); }
  static void fence() { _mm_sfence(); }
};

constexpr Kernels kAvx = streaming::kernels<Avx>("avx-stream");

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const Kernels* avx_kernels() { return __builtin_cpu_supports("avx") ? &kAvx : nullptr; }

}  // namespace memband::bench

#else

namespace memband::bench {
const Kernels* avx_kernels() { return nullptr; }
}  // namespace memband::bench

#endif
