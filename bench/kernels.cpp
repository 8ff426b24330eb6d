/*
 * Holds the scalar kernels and chooses among the sets a build and processor offer. The list starts
 * with the plain set and gains each vector set whose getter returns non-null, so its last entry is
 * the widest. Callers get references to sets in static storage.
 */
#include <vector>

#include "bench/kernel_sets.hpp"

namespace memband::bench {

namespace {

void plain_copy(double* c, const double* a, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) c[j] = a[j];
}

// b and c may be the same array, as in run's first timed pass: each element is read before it is
// written.
void plain_scale(double* b, const double* c, double scalar, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) b[j] = scalar * c[j];
}

void plain_add(double* c, const double* a, const double* b, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) c[j] = a[j] + b[j];
}

void plain_triad(double* a, const double* b, const double* c, double scalar, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) a[j] = b[j] + scalar * c[j];
}

void plain_fill(double* a, double* b, double* c, double value_a, double value_b, double value_c,
                std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    a[j] = value_a;
    b[j] = value_b;
    c[j] = value_c;
  }
}

constexpr Kernels kPlain{"plain", plain_copy, plain_scale, plain_add, plain_triad, plain_fill};

// Plain first, then each vector form this build and processor have, narrowest first.
std::vector<const Kernels*> find_available() {
  std::vector<const Kernels*> found = {&kPlain};
  for (const Kernels* kernels : {sse2_kernels(), avx_kernels()}) {
    if (kernels != nullptr) found.push_back(kernels);
  }
  return found;
}

}  // namespace

const Kernels& plain_kernels() { return kPlain; }

// The list is built on the first call and kept, so the returned span stays valid.
std::span<const Kernels* const> available_kernels() {
  static const std::vector<const Kernels*> available = find_available();
  return available;
}

// Relies on the narrowest-first order; the plain set keeps the list from being empty.
const Kernels& fastest_kernels() { return *available_kernels().back(); }

}  // namespace memband::bench
