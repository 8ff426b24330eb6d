#include <algorithm>
#include <cmath>
#include <limits>

#include "stats/stats.hpp"

namespace memband::stats {

double median(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sorted(values.begin(), values.end());
  const std::size_t half = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(half),
                   sorted.end());
  const double upper = sorted[half];
  if (sorted.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(half));
  return (lower + upper) / 2.0;
}

std::vector<double> pooled(const Runs& runs) {
  std::vector<double> all;
  for (const std::vector<double>& run : runs) all.insert(all.end(), run.begin(), run.end());
  return all;
}

namespace {

// Unsigned arithmetic, which wraps by definition.
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15u;

// splitmix64's finaliser: a bijection that scatters every bit of `z` over the result.
std::uint64_t mixed(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) {
  // Not seed + kGolden x stream: the generator steps by kGolden, so that stream would be its
  // neighbour's shifted by one draw.
  return mixed(mixed(seed) ^ mixed((stream + 1) * kGolden));
}

std::uint64_t Random::next() { return mixed(state_ += kGolden); }

std::uint64_t Random::below(std::uint64_t bound) {
  // Draws below the largest multiple of `bound` are uniform once reduced.
  const std::uint64_t reject_below = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t value = next();
    if (value >= reject_below) return value % bound;
  }
}

double Random::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Random::normal() {
  const double u1 = 1.0 - uniform();  // in (0, 1]
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

}  // namespace memband::stats
