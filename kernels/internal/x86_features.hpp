// Which x86 vector kernel sets the processor and its operating system allow, decided from
// what CPUID and XCR0 report by a pure function, so that a test can hand it any report.
#pragma once

#include <cstdint>

namespace memband::kernels::internal {

// What CPUID reports, and XCR0 (read only when CPUID reports OSXSAVE; 0 otherwise).
struct X86Features {
  bool avx = false;
  bool avx2 = false;  // code built for AVX-512F may also use AVX2 instructions
  bool avx512f = false;
  std::uint64_t xcr0 = 0;
};

// The widest x86 kernel sets that may run, narrowest first.
enum class X86Width { sse2, avx, avx512 };

// XCR0 bits the operating system sets for the state it saves: 1 (SSE), 2 (upper halves of
// ymm); then 5 (opmask), 6 (upper halves of zmm0-15), 7 (zmm16-31).
inline constexpr std::uint64_t kYmmState = 0x06;
inline constexpr std::uint64_t kZmmState = 0xe6;

constexpr X86Width widest_x86_width(const X86Features& features) {
  if (!features.avx || (features.xcr0 & kYmmState) != kYmmState) return X86Width::sse2;
  if (features.avx2 && features.avx512f && (features.xcr0 & kZmmState) == kZmmState) {
    return X86Width::avx512;
  }
  return X86Width::avx;
}

// What this processor reports; nothing on other architectures.
X86Features x86_features();

// widest_x86_width(x86_features()), decided once.
X86Width allowed_x86_width();

}  // namespace memband::kernels::internal
