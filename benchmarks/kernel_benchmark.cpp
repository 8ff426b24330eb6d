// Bytes per second of each kernel over the real arrays, counted as the report counts them
// (words x 8 x N per pass), beside references measured in the same run: the plain loop of
// each kernel, memcpy, and hand-written non-temporal copy and two-input loops.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench.hpp"
#include "kernels/kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MEMBAND_X86 1
#endif

namespace memband::bench {
namespace {

using kernels::available_kernels;
using kernels::fastest_kernels;
using kernels::Kernels;

constexpr std::size_t kN = N;
constexpr double kScalar = 3.0;

void prepare() {
  static bool filled = false;
  if (!filled) {
    if (std::getenv("MEMBAND_NO_HUGE_PAGES") == nullptr) request_huge_pages_for_arrays();
    fastest_kernels().fill(a, b, c, 1.0, 2.0, 0.0, kN);
    filled = true;
  }
}

void count_bytes(benchmark::State& state, int words_per_element) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * words_per_element * 8 *
                          static_cast<std::int64_t>(kN));
}

void kernel_pass(benchmark::State& state, const Kernels* kernels, int kernel) {
  prepare();
  for (auto _ : state) {
    switch (kernel) {
      case 0:
        kernels->copy(c, a, kN);
        break;
      case 1:
        kernels->scale(b, c, kScalar, kN);
        break;
      case 2:
        kernels->add(c, a, b, kN);
        break;
      default:
        kernels->triad(a, b, c, kScalar, kN);
        break;
    }
    benchmark::ClobberMemory();
  }
  count_bytes(state, words[kernel]);
}

void memcpy_reference(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    std::memcpy(c, a, kN * sizeof(double));
    benchmark::ClobberMemory();
  }
  count_bytes(state, 2);
}

#ifdef MEMBAND_X86
// The best copy found by hand: aligned 32-byte loads, four non-temporal stores a turn.
// (Software prefetch, eight stores a turn and rep movsb all measured slower here.)
__attribute__((target("avx"))) void nt_copy(double* dst, const double* src, std::size_t n) {
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256d x0 = _mm256_load_pd(src + j);
    const __m256d x1 = _mm256_load_pd(src + j + 4);
    const __m256d x2 = _mm256_load_pd(src + j + 8);
    const __m256d x3 = _mm256_load_pd(src + j + 12);
    _mm256_stream_pd(dst + j, x0);
    _mm256_stream_pd(dst + j + 4, x1);
    _mm256_stream_pd(dst + j + 8, x2);
    _mm256_stream_pd(dst + j + 12, x3);
  }
  for (; j < n; ++j) dst[j] = src[j];
  _mm_sfence();
}

// The same for two inputs: dst = x + y.
__attribute__((target("avx"))) void nt_two_input(double* dst, const double* x, const double* y,
                                                 std::size_t n) {
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256d x0 = _mm256_add_pd(_mm256_load_pd(x + j), _mm256_load_pd(y + j));
    const __m256d x1 = _mm256_add_pd(_mm256_load_pd(x + j + 4), _mm256_load_pd(y + j + 4));
    const __m256d x2 = _mm256_add_pd(_mm256_load_pd(x + j + 8), _mm256_load_pd(y + j + 8));
    const __m256d x3 = _mm256_add_pd(_mm256_load_pd(x + j + 12), _mm256_load_pd(y + j + 12));
    _mm256_stream_pd(dst + j, x0);
    _mm256_stream_pd(dst + j + 4, x1);
    _mm256_stream_pd(dst + j + 8, x2);
    _mm256_stream_pd(dst + j + 12, x3);
  }
  for (; j < n; ++j) dst[j] = x[j] + y[j];
  _mm_sfence();
}

void nt_copy_reference(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    nt_copy(c, a, kN);
    benchmark::ClobberMemory();
  }
  count_bytes(state, 2);
}

void nt_two_input_reference(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    nt_two_input(c, a, b, kN);
    benchmark::ClobberMemory();
  }
  count_bytes(state, 3);
}
#endif

const char* const kKernelNames[] = {"Copy", "Scale", "Add", "Triad"};

void register_all() {
  for (const Kernels* kernels : available_kernels()) {
    for (int kernel = 0; kernel < kKernelCount; ++kernel) {
      const std::string name = std::string(kKernelNames[kernel]) + "/" + kernels->name;
      benchmark::RegisterBenchmark(name.c_str(), kernel_pass, kernels, kernel)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("Reference/memcpy", memcpy_reference)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
#ifdef MEMBAND_X86
  if (__builtin_cpu_supports("avx")) {
    benchmark::RegisterBenchmark("Reference/nt-copy", nt_copy_reference)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Reference/nt-two-input", nt_two_input_reference)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
#endif
}

}  // namespace
}  // namespace memband::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  memband::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
