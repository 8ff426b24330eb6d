// The cycles a chase follows, from a seeded generator whose every output the C++ standard
// fixes, so that a seed gives the same cycle with any compiler and on any processor.
#include <cassert>
#include <limits>
#include <random>
#include <utility>

#include "latency/latency.hpp"

namespace memband::latency {

namespace {

// A uniform whole number in [0, bound), bound > 0, by rejection (no modulo bias).
std::uint64_t below(std::mt19937_64& generator, std::uint64_t bound) {
  assert(bound > 0);
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // 2^64 mod bound outputs at the bottom would make the low remainders likelier.
  const std::uint64_t threshold = (kMost - bound + 1) % bound;
  for (;;) {
    const std::uint64_t value = generator();
    if (value >= threshold) return value % bound;
  }
}

}  // namespace

const char* pattern_name(Pattern pattern) {
  return pattern == Pattern::random_in_page ? "random-in-page" : "random";
}

bool pattern_from_name(std::string_view name, Pattern& pattern) {
  for (const Pattern candidate : {Pattern::random, Pattern::random_in_page}) {
    if (name == pattern_name(candidate)) {
      pattern = candidate;
      return true;
    }
  }
  return false;
}

std::vector<std::uint64_t> random_cycle(std::uint64_t lines, std::uint64_t seed) {
  std::vector<std::uint64_t> next(lines);
  for (std::uint64_t i = 0; i < lines; ++i) next[i] = i;
  std::mt19937_64 generator(seed);
  // Sattolo's algorithm: each swap takes a partner strictly below, so the result is one cycle.
  for (std::uint64_t i = lines; i-- > 1;) std::swap(next[i], next[below(generator, i)]);
  return next;
}

std::vector<std::uint64_t> in_page_cycle(std::uint64_t lines, std::uint64_t lines_per_page,
                                         std::uint64_t seed) {
  assert(lines_per_page > 0);
  std::vector<std::uint64_t> order(lines);
  for (std::uint64_t i = 0; i < lines; ++i) order[i] = i;
  std::mt19937_64 generator(seed);
  for (std::uint64_t page = 0; page < lines; page += lines_per_page) {
    const std::uint64_t count = std::min(lines_per_page, lines - page);
    for (std::uint64_t i = count; i-- > 1;) {
      std::swap(order[page + i], order[page + below(generator, i + 1)]);
    }
  }
  std::vector<std::uint64_t> next(lines);
  for (std::uint64_t k = 0; k < lines; ++k) next[order[k]] = order[k + 1 == lines ? 0 : k + 1];
  return next;
}

std::vector<std::uint64_t> make_cycle(Pattern pattern, std::uint64_t lines,
                                      std::uint64_t lines_per_page, std::uint64_t seed) {
  return pattern == Pattern::random_in_page ? in_page_cycle(lines, lines_per_page, seed)
                                            : random_cycle(lines, seed);
}

}  // namespace memband::latency
