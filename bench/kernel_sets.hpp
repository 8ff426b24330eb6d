// The vector implementations of the kernels that a build may hold.
#pragma once

#include "bench/bench.hpp"

namespace memband::bench {

// SSE2 loads and non-temporal stores; nullptr when the build targets no SSE2.
const Kernels* sse2_kernels();

// AVX loads and non-temporal stores; nullptr when the build or the processor lacks AVX.
const Kernels* avx_kernels();

}  // namespace memband::bench
