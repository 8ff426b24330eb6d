// The four kernels and the fill with vector loads and non-temporal stores, for arrays far
// larger than the caches: the stores go straight to memory instead of first reading each
// destination line into the cache. `Ops` supplies one vector width (SSE2 or AVX).
//
// Each element gets the bits of the plain loop: the same double operations, product before
// sum, no fused multiply-add. Include this only where `Ops` can be compiled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/bench.hpp"

namespace memband::bench::streaming {

// Ops: kLanes doubles a vector; load (any alignment), stream (aligned), broadcast, mul,
// add, fence.

template <class Ops>
bool stream_aligned(const double* p) {
  return reinterpret_cast<std::uintptr_t>(p) % (Ops::kLanes * sizeof(double)) == 0;
}

// dst[j] = element(j) for j < n: plain stores up to the first vector boundary of dst, then
// four vectors a turn (measured best here: two leave bandwidth unused, eight lose it
// again), then plain stores for the tail.
template <class Ops, class Element, class Vector>
void stream_pass(double* dst, std::size_t n, Element element, Vector vector) {
  constexpr std::size_t L = Ops::kLanes;
  std::size_t j = 0;
  for (; j < n && !stream_aligned<Ops>(dst + j); ++j) dst[j] = element(j);
  for (; j + 4 * L <= n; j += 4 * L) {
    const auto x0 = vector(j);
    const auto x1 = vector(j + L);
    const auto x2 = vector(j + 2 * L);
    const auto x3 = vector(j + 3 * L);
    Ops::stream(dst + j, x0);
    Ops::stream(dst + j + L, x1);
    Ops::stream(dst + j + 2 * L, x2);
    Ops::stream(dst + j + 3 * L, x3);
  }
  for (; j < n; ++j) dst[j] = element(j);
  // Non-temporal stores are weakly ordered: the pass ends when they are all visible.
  Ops::fence();
}

template <class Ops>
void copy(double* c, const double* a, std::size_t n) {
  stream_pass<Ops>(
      c, n, [=](std::size_t j) { return a[j]; }, [=](std::size_t j) { return Ops::load(a + j); });
}

template <class Ops>
void scale(double* b, const double* c, double scalar, std::size_t n) {
  const auto s = Ops::broadcast(scalar);
  stream_pass<Ops>(
      b, n, [=](std::size_t j) { return scalar * c[j]; },
      [=](std::size_t j) { return Ops::mul(s, Ops::load(c + j)); });
}

template <class Ops>
void add(double* c, const double* a, const double* b, std::size_t n) {
  stream_pass<Ops>(
      c, n, [=](std::size_t j) { return a[j] + b[j]; },
      [=](std::size_t j) { return Ops::add(Ops::load(a + j), Ops::load(b + j)); });
}

template <class Ops>
void triad(double* a, const double* b, const double* c, double scalar, std::size_t n) {
  const auto s = Ops::broadcast(scalar);
  stream_pass<Ops>(
      a, n, [=](std::size_t j) { return b[j] + scalar * c[j]; },
      [=](std::size_t j) { return Ops::add(Ops::load(b + j), Ops::mul(s, Ops::load(c + j))); });
}

template <class Ops>
void fill_one(double* x, double value, std::size_t n) {
  const auto v = Ops::broadcast(value);
  stream_pass<Ops>(
      x, n, [=](std::size_t) { return value; }, [=](std::size_t) { return v; });
}

template <class Ops>
void fill(double* a, double* b, double* c, double value_a, double value_b, double value_c,
          std::size_t n) {
  fill_one<Ops>(a, value_a, n);
  fill_one<Ops>(b, value_b, n);
  fill_one<Ops>(c, value_c, n);
}

// The kernel set of one vector width.
template <class Ops>
constexpr Kernels kernels(const char* name) {
  return {name, copy<Ops>, scale<Ops>, add<Ops>, triad<Ops>, fill<Ops>};
}

}  // namespace memband::bench::streaming
