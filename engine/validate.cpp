#include <cmath>
#include <cstring>

#include "engine/engine.hpp"

namespace memband::engine {

// One element of each array goes through the same double operations as the kernels; a
// kernel repeated gives the same values again, so once through the list is enough.
Expected expected_values(std::span<const Kernel> kernels) {
  Expected e;
  const struct {
    unsigned bit;
    double& value;
    const char*& last;
  } arrays[] = {{kArrayA, e.a, e.last_a}, {kArrayB, e.b, e.last_b}, {kArrayC, e.c, e.last_c}};
  for (const Kernel kernel : kernels) {
    e.a_before.push_back(e.a);
    const KernelSpec& spec = kernel.spec();
    if (spec.writes == 0) continue;
    const double value = spec.element(e.a, e.b, e.c);
    for (const auto& array : arrays) {
      if ((spec.writes & array.bit) != 0) {
        array.value = value;
        array.last = spec.name;
      }
    }
  }
  return e;
}

std::optional<std::uint64_t> first_mismatch(std::span<const double> array, double expected) {
  for (std::size_t j = 0; j < array.size(); ++j) {
    // Bits, not ==, so that a NaN or a -0.0 for +0.0 counts as wrong.
    if (std::memcmp(&array[j], &expected, sizeof(double)) != 0) return j;
  }
  return std::nullopt;
}

double read_error_bound(std::uint64_t n, double x) {
  if (n == 0) return 0.0;
  constexpr double u = 0x1p-53;
  const double terms = static_cast<double>(n);
  const double ku = (terms - 1.0) * u;
  // The last factor covers the rounding of this bound's own few operations.
  return (ku / (1.0 - ku) + u) * terms * std::fabs(x) * (1.0 + 8.0 * u);
}

bool read_result_ok(double sum, std::uint64_t n, double x) {
  const double expected = static_cast<double>(n) * x;
  return std::fabs(sum - expected) <= read_error_bound(n, x);
}

}  // namespace memband::engine
