/*
 * Reads the processor's vector features and the register state the operating system saves, then
 * keeps the width they allow for the whole run. Where nothing can be read, the features stay false
 * and the width is SSE2.
 */
#include "kernels/internal/x86_features.hpp"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace memband::kernels::internal {

X86Features x86_features() {
  X86Features features;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.avx = (ecx & bit_AVX) != 0;
  // Without OSXSAVE, xgetbv is an invalid instruction.
  if ((ecx & bit_OSXSAVE) != 0) {
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    features.xcr0 = static_cast<std::uint64_t>(high) << 32 | low;
  }
  // Returns 0 when the processor has no leaf 7, which leaves both flags false.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    features.avx2 = (ebx & bit_AVX2) != 0;
    features.avx512f = (ebx & bit_AVX512F) != 0;
  }
#endif
  return features;
}

X86Width allowed_x86_width() {
  static const X86Width width = widest_x86_width(x86_features());
  return width;
}

}  // namespace memband::kernels::internal
