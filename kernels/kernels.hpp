// The vector kernels over arrays of doubles: plain loops and the vector forms this build
// and processor run, chosen once at run time. Every form gives every element the bits of
// the plain loop; `read`, a sum, adds in the order its lanes and sums define (Kernels).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace memband::kernels {

// How a kernel stores: through the caches, or straight to memory (non-temporal).
enum class Stores { cached, streaming };

// One implementation of the kernels and of the set-up passes, over n elements.
struct Kernels {
  const char* name;  // "plain", "sse2-stream", "avx-cached", ...
  Stores stores;
  unsigned lanes;      // doubles a vector: 1 for the plain loops
  unsigned read_sums;  // the vectors read sums at once
  // c[j] = a[j]
  void (*copy)(double* c, const double* a, std::size_t n);
  // b[j] = scalar * c[j]
  void (*scale)(double* b, const double* c, double scalar, std::size_t n);
  // c[j] = a[j] + b[j]
  void (*add)(double* c, const double* a, const double* b, std::size_t n);
  // a[j] = b[j] + scalar * c[j], the product rounded first
  void (*triad)(double* a, const double* b, const double* c, double scalar, std::size_t n);
  // a[j] = value_a, b[j] = value_b, c[j] = value_c
  void (*fill)(double* a, double* b, double* c, double value_a, double value_b, double value_c,
               std::size_t n);
  // The sum of x[0..n) in this order: the elements before the first lanes x 8-byte
  // boundary (the head) are put aside; vector i after them goes into running sum i mod
  // read_sums, lane by lane; the sums are folded into the first (the upper half onto the
  // lower while their number is even, then the rest onto the first, in order), and its
  // lanes added pairwise (lane k and lane k + half, halving); then the head and the
  // elements after the last whole vector are added, in order.
  double (*read)(const double* x, std::size_t n);
  // x[j] = value
  void (*write)(double* x, double value, std::size_t n);
};

// Plain element-by-element loops, correct on any processor.
const Kernels& plain_kernels();

// The fastest implementation with these stores that this processor runs (plain when it
// has none); chosen once, on first use.
const Kernels& fastest_kernels(Stores stores = Stores::streaming);

// Every implementation this build holds that this processor runs, plain first.
std::span<const Kernels* const> available_kernels();

// The available implementation of this name, or nullptr.
const Kernels* find_kernels(std::string_view name);

}  // namespace memband::kernels
