#include <cstddef>
#include <cstdint>

#include "kernels/internal/kernel_sets.hpp"
#include "kernels/kernels.hpp"

#if defined(__aarch64__) && defined(__ARM_NEON)

#include <arm_neon.h>

#include "kernels/internal/streaming.hpp"

namespace memband::kernels::internal {

namespace {

// One vector is a pair of 128-bit registers, four doubles, so that a streaming store is one
// non-temporal pair store (STNP) of 32 bytes.
struct Neon {
  using Vector = float64x2x2_t;
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kReadSums = 8;
  static Vector load(const double* p) { return {{vld1q_f64(p), vld1q_f64(p + 2)}}; }
  static void store(double* p, Vector x) {
    vst1q_f64(p, x.val[0]);
    vst1q_f64(p + 2, x.val[1]);
  }
  static void stream(double* p, Vector x) {
    asm volatile("stnp %q1, %q2, [%0]" : : "r"(p), "w"(x.val[0]), "w"(x.val[1]) : "memory");
  }
  static Vector broadcast(double x) { return {{vdupq_n_f64(x), vdupq_n_f64(x)}}; }
  static Vector mul(Vector x, Vector y) {
    return {{vmulq_f64(x.val[0], y.val[0]), vmulq_f64(x.val[1], y.val[1])}};
  }
  static Vector add(Vector x, Vector y) {
    return {{vaddq_f64(x.val[0], y.val[0]), vaddq_f64(x.val[1], y.val[1])}};
  }
  // Non-temporal stores may be observed out of order by other observers.
  static void fence() { asm volatile("dmb ish" : : : "memory"); }
};

constexpr Kernels kStream = kernel_set<Neon, Stores::streaming>("neon-stream");
constexpr Kernels kCached = kernel_set<Neon, Stores::cached>("neon-cached");

}  // namespace

// Advanced SIMD with doubles is part of every AArch64 processor: no check at run time.
const Kernels* neon_kernels(Stores stores) {
  return stores == Stores::streaming ? &kStream : &kCached;
}

}  // namespace memband::kernels::internal

#else

namespace memband::kernels::internal {
const Kernels* neon_kernels(Stores) { return nullptr; }
}  // namespace memband::kernels::internal

#endif
