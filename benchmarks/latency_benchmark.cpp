// A hand-written pointer chase to hold memband latency against: the same random cycle
// (latency::random_cycle, seed 1) over 64-byte lines of memory on a 2 MiB boundary with
// transparent huge pages asked for, linked and chased here with plain loops of its own.
// Counter ns_per_load: one dependent load's wait. Run it on one processor (taskset -c 0).
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "latency/latency.hpp"

namespace memband::latency_benchmark {
namespace {

constexpr std::size_t kLine = 64;
constexpr std::size_t kHuge = std::size_t{2} << 20;
constexpr std::int64_t kLoadsPerIteration = 1024;

struct Lines {
  explicit Lines(std::size_t bytes) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    memory = static_cast<char*>(std::aligned_alloc(kHuge, rounded));
    if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
    const std::size_t lines = bytes / kLine;
    const std::vector<std::uint64_t> next = latency::random_cycle(lines, 1);
    for (std::size_t i = 0; i < lines; ++i) {
      *reinterpret_cast<void**>(memory + i * kLine) = memory + next[i] * kLine;
    }
  }
  ~Lines() { std::free(memory); }
  char* memory = nullptr;
};

void Chase(benchmark::State& state) {
  const Lines lines(static_cast<std::size_t>(state.range(0)));
  if (lines.memory == nullptr) {
    state.SkipWithError("cannot allocate");
    return;
  }
  void* p = lines.memory;
  for (std::int64_t i = 0; i < state.range(0) / static_cast<std::int64_t>(kLine); ++i) {
    p = *static_cast<void**>(p);
  }
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kLoadsPerIteration; ++i) p = *static_cast<void**>(p);
    benchmark::DoNotOptimize(p);
  }
  state.counters["ns_per_load"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kLoadsPerIteration),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(Chase)->Arg(16 << 10)->Arg(std::int64_t{1} << 30)->UseRealTime()->MinTime(0.5);

}  // namespace
}  // namespace memband::latency_benchmark

BENCHMARK_MAIN();
