// Bytes per second of each kernel over the real arrays, counted as the report counts them
// (words x 8 x N per pass; one word for read), beside references measured in the same run:
// the plain loop of each kernel, memcpy, hand-written non-temporal copy and two-input loops
// and a hand-written read; and the same hand-written loops on every core at once, one pinned
// thread per core, each on its own first-touched share of arrays of the same size; and copy
// references at a size inside L1d, one inside L2 and one in main memory, for memband sweep.
// Then every kernel of every set this processor runs on one pinned core at working sets of
// 16 KiB, 512 KiB, 16 MiB and 1 GiB (all the arrays a kernel touches), counted as memband
// counts them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.hpp"
#include "kernels/kernels.hpp"
#include "platform/platform.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MEMBAND_X86 1
#endif

#if defined(MEMBAND_ALL_CORES)
#include <atomic>
#include <thread>

#include "engine/engine.hpp"
#include "topology/topology.hpp"
#endif

namespace memband::kernel_benchmark {
namespace {

using bench::kKernelCount;

using kernels::available_kernels;
using kernels::fastest_kernels;
using kernels::Kernels;

constexpr std::size_t kN = bench::N;
constexpr double kScalar = 3.0;

void prepare() {
  static bool filled = false;
  if (!filled) {
    if (std::getenv("MEMBAND_NO_HUGE_PAGES") == nullptr) bench::request_huge_pages_for_arrays();
    fastest_kernels().fill(bench::a, bench::b, bench::c, 1.0, 2.0, 0.0, kN);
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
        kernels->copy(bench::c, bench::a, kN);
        break;
      case 1:
        kernels->scale(bench::b, bench::c, kScalar, kN);
        break;
      case 2:
        kernels->add(bench::c, bench::a, bench::b, kN);
        break;
      default:
        kernels->triad(bench::a, bench::b, bench::c, kScalar, kN);
        break;
    }
    benchmark::ClobberMemory();
  }
  count_bytes(state, bench::words[kernel]);
}

void read_pass(benchmark::State& state, const Kernels* kernels) {
  prepare();
  for (auto _ : state) benchmark::DoNotOptimize(kernels->read(bench::a, kN));
  count_bytes(state, 1);
}

void memcpy_reference(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    std::memcpy(bench::c, bench::a, kN * sizeof(double));
    benchmark::ClobberMemory();
  }
  count_bytes(state, 2);
}

#if defined(MEMBAND_ALL_CORES)
// The allowed cores' processing units, in the system's order; one unpinned entry when the
// topology cannot be read.
std::vector<std::vector<unsigned>> allowed_cores(topology::Topology* topo_out = nullptr) {
  topology::Topology topo;
  std::string error;
  std::vector<std::vector<unsigned>> cores;
  if (topology::query_topology(topo, error) == topology::QueryStatus::ok) {
    for (const topology::Core& core : topo.cores) cores.push_back(core.pus);
  }
  if (cores.empty()) cores.push_back({});
  if (topo_out != nullptr) *topo_out = std::move(topo);
  return cores;
}

// `count` doubles, 2 MiB aligned, huge pages asked for; freed with std::free.
double* huge_array(std::size_t count) {
  const std::size_t bytes = (count * sizeof(double) + (2u << 20) - 1) / (2u << 20) * (2u << 20);
  auto* array = static_cast<double*>(std::aligned_alloc(2u << 20, bytes));
  if (array == nullptr) std::abort();
  platform::advise_huge_pages(array, bytes);
  return array;
}

#endif

#ifdef MEMBAND_X86
// The best copy found by hand: aligned 32-byte loads, four stores a turn, non-temporal
// (then a fence) or cached. (Software prefetch, eight stores a turn and rep movsb all
// measured slower here.)
template <bool kNonTemporal>
__attribute__((target("avx"))) void hand_copy(double* dst, const double* src, std::size_t n) {
  const auto store = [](double* p, __m256d x) __attribute__((target("avx"))) {
    if constexpr (kNonTemporal) {
      _mm256_stream_pd(p, x);
    } else {
      _mm256_store_pd(p, x);
    }
  };
  std::size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256d x0 = _mm256_load_pd(src + j);
    const __m256d x1 = _mm256_load_pd(src + j + 4);
    const __m256d x2 = _mm256_load_pd(src + j + 8);
    const __m256d x3 = _mm256_load_pd(src + j + 12);
    store(dst + j, x0);
    store(dst + j + 4, x1);
    store(dst + j + 8, x2);
    store(dst + j + 12, x3);
  }
  for (; j < n; ++j) dst[j] = src[j];
  if constexpr (kNonTemporal) _mm_sfence();
}

void nt_copy(double* dst, const double* src, std::size_t n) { hand_copy<true>(dst, src, n); }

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

// A read by hand: aligned 32-byte loads into eight running vector sums, so that no addition
// waits on the one before.
__attribute__((target("avx"))) double hand_read(const double* x, std::size_t n) {
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
  std::size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    s0 = _mm256_add_pd(s0, _mm256_load_pd(x + j));
    s1 = _mm256_add_pd(s1, _mm256_load_pd(x + j + 4));
    s2 = _mm256_add_pd(s2, _mm256_load_pd(x + j + 8));
    s3 = _mm256_add_pd(s3, _mm256_load_pd(x + j + 12));
    s4 = _mm256_add_pd(s4, _mm256_load_pd(x + j + 16));
    s5 = _mm256_add_pd(s5, _mm256_load_pd(x + j + 20));
    s6 = _mm256_add_pd(s6, _mm256_load_pd(x + j + 24));
    s7 = _mm256_add_pd(s7, _mm256_load_pd(x + j + 28));
  }
  const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)),
                                  _mm256_add_pd(_mm256_add_pd(s4, s5), _mm256_add_pd(s6, s7)));
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, s);
  double sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; j < n; ++j) sum += x[j];
  return sum;
}

void read_reference(benchmark::State& state) {
  prepare();
  for (auto _ : state) benchmark::DoNotOptimize(hand_read(bench::a, kN));
  count_bytes(state, 1);
}

void nt_copy_reference(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    nt_copy(bench::c, bench::a, kN);
    benchmark::ClobberMemory();
  }
  count_bytes(state, 2);
}

void nt_two_input_reference(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    nt_two_input(bench::c, bench::a, bench::b, kN);
    benchmark::ClobberMemory();
  }
  count_bytes(state, 3);
}

#if defined(MEMBAND_ALL_CORES)
// One pinned thread per allowed core, the benchmark's own thread being the first; each
// first touches its share of three arrays of N doubles (2 MiB aligned, huge pages asked
// for) and runs the chosen loop over that share when told to. The threads live as long as
// the team, and the benchmark thread's pinning is put back when it ends, so that later
// benchmarks have the machine to themselves.
class AllCores {
 public:
  using Loop = void (*)(double* dst, const double* x, const double* y, std::size_t n);

  AllCores() : cores_(allowed_cores()), shares_(cores_.size()) {
    for (double*& array : arrays_) array = huge_array(kN);
    std::atomic<std::size_t> touched{1};
    for (std::size_t t = 1; t < shares_; ++t) {
      threads_.emplace_back([this, t, &touched] {
        (void)topology::pin_this_thread(cores_[t]);
        touch(t);
        touched.fetch_add(1);
        serve(t);
      });
    }
    (void)topology::pin_this_thread(cores_[0]);
    touch(0);
    while (touched.load() != shares_) std::this_thread::yield();
  }
  AllCores(const AllCores&) = delete;
  AllCores& operator=(const AllCores&) = delete;

  ~AllCores() {
    quit_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    for (std::thread& thread : threads_) thread.join();
    for (double* array : arrays_) std::free(array);
  }

  // One pass of `loop` on every core; returns when the last thread has finished.
  void pass(Loop loop) {
    loop_ = loop;
    finished_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    run_share(0);
    finished_.fetch_add(1, std::memory_order_acq_rel);
    while (finished_.load(std::memory_order_acquire) != shares_) _mm_pause();
  }

  std::size_t threads() const { return shares_; }

 private:
  std::size_t begin(std::size_t t) const { return t == shares_ ? kN : kN / shares_ * t / 8 * 8; }

  void touch(std::size_t t) {
    for (std::size_t j = begin(t); j < begin(t + 1); ++j) {
      arrays_[0][j] = 1.0;
      arrays_[1][j] = 2.0;
      arrays_[2][j] = 0.0;
    }
  }

  void run_share(std::size_t t) {
    const std::size_t b = begin(t);
    loop_(arrays_[2] + b, arrays_[0] + b, arrays_[1] + b, begin(t + 1) - b);
  }

  void serve(std::size_t t) {
    for (unsigned seen = 0;;) {
      unsigned now;
      while ((now = generation_.load(std::memory_order_acquire)) == seen) _mm_pause();
      seen = now;
      if (quit_.load(std::memory_order_relaxed)) return;
      run_share(t);
      finished_.fetch_add(1, std::memory_order_acq_rel);
    }
  }

  topology::SavedPinning saved_;  // first, so that it is put back after the threads have gone
  std::vector<std::vector<unsigned>> cores_;
  std::size_t shares_ = 1;
  double* arrays_[3] = {};
  std::vector<std::thread> threads_;
  Loop loop_ = nullptr;
  std::atomic<bool> quit_{false};
  alignas(64) std::atomic<unsigned> generation_{0};
  alignas(64) std::atomic<std::size_t> finished_{0};
};

void all_cores_reference(benchmark::State& state, AllCores::Loop loop, int words) {
  AllCores team;
  for (auto _ : state) team.pass(loop);
  count_bytes(state, words);
  state.counters["threads"] = static_cast<double>(team.threads());
}

void all_cores_copy(double* dst, const double* x, const double*, std::size_t n) {
  nt_copy(dst, x, n);
}

void cached_copy(double* dst, const double* src, std::size_t n) { hand_copy<false>(dst, src, n); }

void libc_copy(double* dst, const double* src, std::size_t n) {
  std::memcpy(dst, src, n * sizeof(double));
}

using CopyLoop = void (*)(double* dst, const double* src, std::size_t n);

// One copy of `bytes` per array, on the first allowed core (where a one-thread memband
// sweep runs), over arrays of its own that are warm before timing starts.
void copy_at_size_reference(benchmark::State& state, CopyLoop loop, std::size_t bytes) {
  topology::SavedPinning saved;
  (void)topology::pin_this_thread(allowed_cores().front());
  const std::size_t n = bytes / sizeof(double);
  double* src = huge_array(n);
  double* dst = huge_array(n);
  std::fill(src, src + n, 1.0);
  std::fill(dst, dst + n, 0.0);
  loop(dst, src, n);
  for (auto _ : state) {
    loop(dst, src, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16 *
                          static_cast<std::int64_t>(n));
  std::free(src);
  std::free(dst);
}

// Copy references at an L1d size, an L2 size and a main-memory size: a quarter of L1d and
// of L2 per array (both arrays of a copy fit with room to spare), and memband sweep's
// default largest size, 4 x the last-level cache and at least 256 MiB.
void register_copy_at_size() {
  topology::Topology topo;
  (void)allowed_cores(&topo);
  std::size_t l1d = 32u << 10, l2 = 512u << 10;
  for (const topology::Cache& cache : topo.caches) {
    if (cache.name == "L1d") l1d = cache.bytes;
    if (cache.name == "L2") l2 = cache.bytes;
  }
  const std::size_t memory = std::max<std::size_t>(256u << 20, 4 * topo.last_level_cache_bytes());
  const struct {
    std::string level;
    std::size_t bytes;
    const char* loop_name;
    CopyLoop loop;
  } cases[] = {
      {"L1d", l1d / 4, "avx-cached", cached_copy}, {"L1d", l1d / 4, "memcpy", libc_copy},
      {"L2", l2 / 4, "avx-cached", cached_copy},   {"L2", l2 / 4, "memcpy", libc_copy},
      {"memory", memory, "nt-copy", nt_copy},      {"memory", memory, "memcpy", libc_copy}};
  for (const auto& c : cases) {
    const std::string name =
        "CopyAt/" + c.level + "/" + std::to_string(c.bytes) + "B/" + c.loop_name;
    benchmark::RegisterBenchmark(name.c_str(), copy_at_size_reference, c.loop, c.bytes)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
}
#endif
#endif

// The working sets: inside L1d, inside L2, inside a large last-level cache, and memory.
constexpr std::size_t kWorkingSets[] = {16u << 10, 512u << 10, 16u << 20, 1u << 30};

std::string working_set_name(std::size_t bytes) {
  if (bytes >= (1u << 30)) return std::to_string(bytes >> 30) + "GiB";
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + "MiB";
  return std::to_string(bytes >> 10) + "KiB";
}

#if defined(MEMBAND_ALL_CORES)
// The arrays of one working set on the first allowed core, 2 MiB aligned, first touched
// there, and warm (one untimed pass) before timing starts.
class SizedArrays {
 public:
  SizedArrays(std::size_t working_set, const engine::KernelSpec& kernel)
      : n_(working_set / sizeof(double) /
           static_cast<std::size_t>(std::popcount(kernel.reads | kernel.writes)) / 8 * 8) {
    (void)topology::pin_this_thread(allowed_cores().front());
    const double starts[3] = {engine::kStartA, engine::kStartB, engine::kStartC};
    for (unsigned i = 0; i < 3; ++i) {
      if (((kernel.reads | kernel.writes) & (1u << i)) == 0) continue;
      arrays_[i] = huge_array(n_);
      std::fill(arrays_[i], arrays_[i] + n_, starts[i]);
    }
  }
  SizedArrays(const SizedArrays&) = delete;
  SizedArrays& operator=(const SizedArrays&) = delete;
  ~SizedArrays() {
    for (double* array : arrays_) std::free(array);
  }
  // The arrays the kernel touches; nullptr for the others.
  engine::Arrays arrays() const { return {arrays_[0], arrays_[1], arrays_[2]}; }
  std::size_t n() const { return n_; }

 private:
  topology::SavedPinning saved_;  // first, so that the pinning is put back last
  std::size_t n_;
  double* arrays_[3] = {};
};

// One pass of memband's kernel a benchmark iteration, counted as memband counts it.
void sized_pass(benchmark::State& state, const Kernels* kernels, const engine::KernelSpec* kernel,
                std::size_t working_set) {
  SizedArrays x(working_set, *kernel);
  benchmark::DoNotOptimize(kernel->run(*kernels, x.arrays(), x.n(), 1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel->run(*kernels, x.arrays(), x.n(), 1));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kernel->words * 8 *
                          static_cast<std::int64_t>(x.n()));
}

// Sized/<kernel>/<working set>/<set>, on the first allowed core.
void register_sized() {
  for (std::size_t working_set : kWorkingSets) {
    const std::string size = working_set_name(working_set);
    for (const engine::KernelSpec& kernel : engine::kernel_table()) {
      std::vector<double (*)(const double*, std::size_t)> reads;
      for (const Kernels* kernels : available_kernels()) {
        // Read stores nothing: the sets of either store kind share it, run once.
        if (kernel.sums) {
          if (std::find(reads.begin(), reads.end(), kernels->read) != reads.end()) continue;
          reads.push_back(kernels->read);
        }
        const std::string name =
            std::string("Sized/") + kernel.name + "/" + size + "/" + kernels->name;
        benchmark::RegisterBenchmark(name.c_str(), sized_pass, kernels, &kernel, working_set)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
}
#endif

const char* const kKernelNames[] = {"Copy", "Scale", "Add", "Triad"};

void register_all() {
  std::vector<double (*)(const double*, std::size_t)> reads;
  for (const Kernels* kernels : available_kernels()) {
    for (int kernel = 0; kernel < kKernelCount; ++kernel) {
      const std::string name = std::string(kKernelNames[kernel]) + "/" + kernels->name;
      benchmark::RegisterBenchmark(name.c_str(), kernel_pass, kernels, kernel)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    // Read stores nothing, so the sets of either store kind share it: it runs once, under the
    // first set's name.
    if (std::find(reads.begin(), reads.end(), kernels->read) != reads.end()) continue;
    reads.push_back(kernels->read);
    const std::string name = std::string("Read/") + kernels->name;
    benchmark::RegisterBenchmark(name.c_str(), read_pass, kernels)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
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
    benchmark::RegisterBenchmark("Reference/avx-read", read_reference)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#if defined(MEMBAND_ALL_CORES)
    benchmark::RegisterBenchmark("AllCores/nt-copy", all_cores_reference, all_cores_copy, 2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("AllCores/nt-two-input", all_cores_reference, nt_two_input, 3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    register_copy_at_size();
#endif
  }
#endif
#if defined(MEMBAND_ALL_CORES)
  register_sized();
#endif
}

}  // namespace
}  // namespace memband::kernel_benchmark

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  memband::kernel_benchmark::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
