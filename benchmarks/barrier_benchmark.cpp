// What one meeting of the workers at their barrier costs: spinning waiters, and waiters
// that block after a short spin (as when workers outnumber processors), with 2 threads up
// to twice as many as the processors.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/internal/spin_barrier.hpp"

namespace memband::barrier_benchmark {
namespace {

using engine::internal::SpinBarrier;

// `threads` threads, this one among them, meeting at one barrier every iteration.
void meet(benchmark::State& state, bool block) {
  const auto threads = static_cast<unsigned>(state.range(0));
  SpinBarrier barrier(threads, block);
  // The others meet as often as this thread will: the benchmark's own count of iterations.
  const auto meetings = static_cast<std::uint64_t>(state.max_iterations);
  std::vector<std::thread> others;
  for (unsigned t = 1; t < threads; ++t) {
    others.emplace_back([&barrier, meetings] {
      for (std::uint64_t m = 0; m < meetings; ++m) barrier.arrive_and_wait();
    });
  }
  for (auto _ : state) barrier.arrive_and_wait();
  for (std::thread& thread : others) thread.join();
  state.counters["threads"] = threads;
}

void spinning(benchmark::State& state) { meet(state, false); }
void blocking(benchmark::State& state) { meet(state, true); }

void register_all() {
  const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
  for (auto* benchmark : {benchmark::RegisterBenchmark("Barrier/spin", spinning),
                          benchmark::RegisterBenchmark("Barrier/block", blocking)}) {
    benchmark->Arg(2)->Arg(static_cast<int>(processors))->UseRealTime();
  }
  // More threads than processors: only the blocking barrier, as the engine does there.
  benchmark::RegisterBenchmark("Barrier/block", blocking)
      ->Arg(static_cast<int>(2 * processors))
      ->UseRealTime();
}

}  // namespace
}  // namespace memband::barrier_benchmark

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  memband::barrier_benchmark::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
