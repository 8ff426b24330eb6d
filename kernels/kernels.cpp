/*
 * Holds the plain loops and picks among them and the vector sets at run time. The list of usable
 * sets is built once, on first need, by asking each vector source for both store kinds and
 * dropping null answers. Choosing the fastest set and finding one by name both walk that list, so
 * they see only sets that reported themselves usable. The plain set is a constant and needs no
 * set-up.
 */
#include "kernels/kernels.hpp"

#include <vector>

#include "kernels/internal/kernel_sets.hpp"
#include "kernels/internal/streaming.hpp"

namespace memband::kernels {

namespace {

void plain_copy(double* c, const double* a, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) c[j] = a[j];
}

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

// One double a "vector": read in the order every set follows, with eight running sums so
// that the additions do not wait on one another.
struct Scalar {
  static constexpr std::size_t kLanes = 1;
  static constexpr std::size_t kReadSums = 8;
  static double load(const double* p) { return *p; }
  static void store(double* p, double x) { *p = x; }
  static double broadcast(double x) { return x; }
  static double add(double x, double y) { return x + y; }
};

// With one lane, an aligned array has no head. For n = 10, x[0] to x[7] go into sums 0 to 7, x[8]
// and x[9] into sums 0 and 1, and the sums then fold from 8 to 4, 2 and 1.
double plain_read(const double* x, std::size_t n) { return internal::read<Scalar>(x, n); }

void plain_write(double* x, double value, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) x[j] = value;
}

constexpr Kernels kPlain{"plain",    Stores::cached, 1,          Scalar::kReadSums,
                         plain_copy, plain_scale,    plain_add,  plain_triad,
                         plain_fill, plain_read,     plain_write};

// Plain first, then each vector form this build and processor have, narrowest first,
// streaming before cached.
std::vector<const Kernels*> find_available() {
  std::vector<const Kernels*> found = {&kPlain};
  // Stores are the outer loop, so within each kind the sets run from narrow to wide;
  // last_available_with relies on this when it keeps the last match.
  for (Stores stores : {Stores::streaming, Stores::cached}) {
    for (const Kernels* kernels :
         {internal::sse2_kernels(stores), internal::avx_kernels(stores),
          internal::avx512_kernels(stores), internal::neon_kernels(stores)}) {
      if (kernels != nullptr) found.push_back(kernels);
    }
  }
  return found;
}

// The widest available form with these stores; plain when there is none.
const Kernels* last_available_with(Stores stores) {
  // Plain is marked cached, so a request for streaming may return a set with cached stores.
  const Kernels* found = &kPlain;
  for (const Kernels* kernels : available_kernels()) {
    if (kernels->stores == stores) found = kernels;
  }
  return found;
}

}  // namespace

const Kernels& plain_kernels() { return kPlain; }

std::span<const Kernels* const> available_kernels() {
  // The returned span points into this vector, which must not change once built.
  static const std::vector<const Kernels*> available = find_available();
  return available;
}

const Kernels& fastest_kernels(Stores stores) {
  static const Kernels* const streaming = last_available_with(Stores::streaming);
  static const Kernels* const cached = last_available_with(Stores::cached);
  return stores == Stores::streaming ? *streaming : *cached;
}

const Kernels* find_kernels(std::string_view name) {
  for (const Kernels* kernels : available_kernels()) {
    if (name == kernels->name) return kernels;
  }
  return nullptr;
}

}  // namespace memband::kernels
