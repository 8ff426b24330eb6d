// The kernels with vector loads and either non-temporal or cached stores. Non-temporal
// stores, for arrays far larger than the caches, go straight to memory instead of first
// reading each destination line into the cache. `Ops` supplies one vector width.
//
// Each element gets the bits of the plain loop: the same double operations, product before
// sum, no fused multiply-add. Include this only where `Ops` can be compiled, after every
// other header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernels/kernels.hpp"

namespace memband::kernels::internal {

// Ops: kLanes doubles a vector; load (any alignment), store and stream (aligned),
// broadcast, mul, add, fence.

template <class Ops>
bool vector_aligned(const double* p) {
  return reinterpret_cast<std::uintptr_t>(p) % (Ops::kLanes * sizeof(double)) == 0;
}

// dst[j] = element(j) for j < n: plain stores up to the first vector boundary of dst, then
// four vectors a turn (with AVX here, two and eight measured no faster, on one core or on
// all), then plain stores for the tail.
template <class Ops, Stores kStores, class Element, class Vector>
void store_pass(double* dst, std::size_t n, Element element, Vector vector) {
  constexpr std::size_t L = Ops::kLanes;
  std::size_t j = 0;
  for (; j < n && !vector_aligned<Ops>(dst + j); ++j) dst[j] = element(j);
  for (; j + 4 * L <= n; j += 4 * L) {
    const auto x0 = vector(j);
    const auto x1 = vector(j + L);
    const auto x2 = vector(j + 2 * L);
    const auto x3 = vector(j + 3 * L);
    if constexpr (kStores == Stores::streaming) {
      Ops::stream(dst + j, x0);
      Ops::stream(dst + j + L, x1);
      Ops::stream(dst + j + 2 * L, x2);
      Ops::stream(dst + j + 3 * L, x3);
    } else {
      Ops::store(dst + j, x0);
      Ops::store(dst + j + L, x1);
      Ops::store(dst + j + 2 * L, x2);
      Ops::store(dst + j + 3 * L, x3);
    }
  }
  for (; j < n; ++j) dst[j] = element(j);
  // Non-temporal stores are weakly ordered: the pass ends when they are all visible.
  if constexpr (kStores == Stores::streaming) Ops::fence();
}

template <class Ops, Stores kStores>
void copy(double* c, const double* a, std::size_t n) {
  store_pass<Ops, kStores>(
      c, n, [=](std::size_t j) { return a[j]; }, [=](std::size_t j) { return Ops::load(a + j); });
}

template <class Ops, Stores kStores>
void scale(double* b, const double* c, double scalar, std::size_t n) {
  const auto s = Ops::broadcast(scalar);
  store_pass<Ops, kStores>(
      b, n, [=](std::size_t j) { return scalar * c[j]; },
      [=](std::size_t j) { return Ops::mul(s, Ops::load(c + j)); });
}

template <class Ops, Stores kStores>
void add(double* c, const double* a, const double* b, std::size_t n) {
  store_pass<Ops, kStores>(
      c, n, [=](std::size_t j) { return a[j] + b[j]; },
      [=](std::size_t j) { return Ops::add(Ops::load(a + j), Ops::load(b + j)); });
}

template <class Ops, Stores kStores>
void triad(double* a, const double* b, const double* c, double scalar, std::size_t n) {
  const auto s = Ops::broadcast(scalar);
  store_pass<Ops, kStores>(
      a, n, [=](std::size_t j) { return b[j] + scalar * c[j]; },
      [=](std::size_t j) { return Ops::add(Ops::load(b + j), Ops::mul(s, Ops::load(c + j))); });
}

template <class Ops, Stores kStores>
void write(double* x, double value, std::size_t n) {
  const auto v = Ops::broadcast(value);
  store_pass<Ops, kStores>(
      x, n, [=](std::size_t) { return value; }, [=](std::size_t) { return v; });
}

template <class Ops, Stores kStores>
void fill(double* a, double* b, double* c, double value_a, double value_b, double value_c,
          std::size_t n) {
  write<Ops, kStores>(a, value_a, n);
  write<Ops, kStores>(b, value_b, n);
  write<Ops, kStores>(c, value_c, n);
}

// The first kCount of `sums` folded into sums[0]: the upper half onto the lower while
// their number is even, then the rest onto the first in order.
template <class Ops, std::size_t kCount, class Vector, std::size_t kAll>
void fold_sums(Vector (&sums)[kAll]) {
  if constexpr (kCount % 2 == 0) {
    [&]<std::size_t... k>(std::index_sequence<k...>) {
      ((sums[k] = Ops::add(sums[k], sums[k + kCount / 2])), ...);
    }
    (std::make_index_sequence<kCount / 2>{});
    fold_sums<Ops, kCount / 2>(sums);
  } else {
    [&]<std::size_t... k>(std::index_sequence<k...>) {
      ((sums[0] = Ops::add(sums[0], sums[k + 1])), ...);
    }
    (std::make_index_sequence<kCount - 1>{});
  }
}

// The sum in the order kernels.hpp defines, Ops::kReadSums vectors a turn and then one at a
// time. Enough sums that the additions do not wait on one another where the array lies in
// L1d; every index is a constant, so that each sum stays in a register.
template <class Ops>
double read(const double* x, std::size_t n) {
  constexpr std::size_t L = Ops::kLanes;
  constexpr std::size_t S = Ops::kReadSums;
  std::size_t head = 0;
  while (head < n && !vector_aligned<Ops>(x + head)) ++head;
  decltype(Ops::broadcast(0.0)) sums[S];
  std::size_t j = head;
  [&]<std::size_t... k>(std::index_sequence<k...>) {
    ((sums[k] = Ops::broadcast(0.0)), ...);
    for (; j + S * L <= n; j += S * L) {
      ((sums[k] = Ops::add(sums[k], Ops::load(x + j + k * L))), ...);
    }
    // At most S - 1 whole vectors are left; once one is missing, all after it are.
    ((k + 1 < S && j + L <= n ? (sums[k] = Ops::add(sums[k], Ops::load(x + j)), j += L) : j), ...);
  }
  (std::make_index_sequence<S>{});
  fold_sums<Ops, S>(sums);
  alignas(64) double lanes[L];
  Ops::store(lanes, sums[0]);
  [&]<std::size_t... w>(std::index_sequence<w...>) {
    // Widths L/2, L/4, ..., 1.
    (
        [&] {
          constexpr std::size_t width = L >> (w + 1);
          for (std::size_t k = 0; k < width; ++k) lanes[k] += lanes[k + width];
        }(),
        ...);
  }
  (std::make_index_sequence<std::bit_width(L) - 1>{});
  double sum = lanes[0];
  for (std::size_t k = 0; k < head; ++k) sum += x[k];
  for (; j < n; ++j) sum += x[j];
  return sum;
}

// The kernel set of one vector width and store kind.
template <class Ops, Stores kStores>
constexpr Kernels kernel_set(const char* name) {
  return {name,
          kStores,
          static_cast<unsigned>(Ops::kLanes),
          static_cast<unsigned>(Ops::kReadSums),
          copy<Ops, kStores>,
          scale<Ops, kStores>,
          add<Ops, kStores>,
          triad<Ops, kStores>,
          fill<Ops, kStores>,
          read<Ops>,
          write<Ops, kStores>};
}

}  // namespace memband::kernels::internal
