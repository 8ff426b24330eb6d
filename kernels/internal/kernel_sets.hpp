// The vector kernel sets that a build may hold; only the kernels library includes this.
#pragma once

#include "kernels/kernels.hpp"

namespace memband::kernels::internal {

// SSE2 loads with non-temporal or cached stores; nullptr when the build targets no SSE2.
const Kernels* sse2_kernels(Stores stores);

// AVX loads with non-temporal or cached stores; nullptr when the build or the processor
// lacks AVX.
const Kernels* avx_kernels(Stores stores);

// AVX-512F loads with non-temporal or cached stores, 64-byte vectors; nullptr when the build
// or the processor lacks AVX-512F or the operating system does not save its registers.
const Kernels* avx512_kernels(Stores stores);

// AArch64 Advanced SIMD loads with non-temporal pair or cached stores; nullptr when the
// build targets another architecture.
const Kernels* neon_kernels(Stores stores);

}  // namespace memband::kernels::internal
