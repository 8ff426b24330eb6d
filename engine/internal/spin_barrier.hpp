// The barrier the workers meet at. Its waiters spin, so that a pass starts within a
// fraction of a microsecond of the release; when workers outnumber their processors, a
// spinning waiter would keep the one it waits for off the processor, so there they block
// (std::atomic::wait) after a short spin. Worker 0 can release the others itself once they
// have all arrived, doing one thing in between (reading the clock).
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace memband::engine::internal {

class SpinBarrier {
 public:
  // `block`: waiters block after a short spin instead of spinning and yielding.
  SpinBarrier(unsigned parties, bool block) : parties_(parties), block_(block) {}

  void arrive_and_wait() {
    const unsigned generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
      release(generation);
      return;
    }
    wait(generation);
  }

  // For one party only: waits until every other party has arrived, calls `between()`, then
  // releases them all (`between` runs before any of them goes on).
  template <class Between>
  void release_when_all_arrived(Between&& between) {
    const unsigned generation = generation_.load(std::memory_order_acquire);
    for (unsigned spins = 0; arrived_.load(std::memory_order_acquire) + 1 != parties_;) {
      spin_once(spins);
    }
    between();
    release(generation);
  }

 private:
  static constexpr unsigned kSpinsBeforeYield = 1u << 16;
  static constexpr unsigned kSpinsBeforeBlock = 1u << 10;

  void release(unsigned generation) {
    arrived_.store(0, std::memory_order_relaxed);
    generation_.store(generation + 1, std::memory_order_release);
    if (block_) generation_.notify_all();
  }

  void wait(unsigned generation) {
    for (unsigned spins = 0; generation_.load(std::memory_order_acquire) == generation;) {
      if (block_ && spins >= kSpinsBeforeBlock) {
        generation_.wait(generation, std::memory_order_acquire);
      } else {
        spin_once(spins);
      }
    }
  }

  void spin_once(unsigned& spins) {
    if (spins < kSpinsBeforeYield) {
      ++spins;
      pause();
    } else {
      std::this_thread::yield();
    }
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  const unsigned parties_;
  const bool block_;
  alignas(64) std::atomic<unsigned> arrived_{0};
  alignas(64) std::atomic<unsigned> generation_{0};
};

}  // namespace memband::engine::internal
