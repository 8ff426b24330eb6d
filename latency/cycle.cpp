// The cycles a chase follows, from a seeded generator whose every output the C++ standard
// fixes, so that a seed gives the same cycle with any compiler and on any processor; built
// either as a table of successors or in a chase's own lines, by the same steps.
#include <array>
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

// Sattolo's algorithm: swap(i, j) for each of its swaps, in order, on values that start as
// 0, 1, ...; each swap takes a partner strictly below, so that the values end as one cycle.
template <class Swap>
void sattolo(std::uint64_t lines, std::uint64_t seed, Swap swap) {
  std::mt19937_64 generator(seed);
  for (std::uint64_t i = lines; i-- > 1;) swap(i, below(generator, i));
}

// link(line, successor) once for every line of the random-in-page cycle, page by page;
// `order` holds one page's lines.
template <class Link>
void in_page_links(std::uint64_t lines, std::uint64_t lines_per_page, std::uint64_t seed,
                   std::span<std::uint64_t> order, Link link) {
  assert(lines_per_page > 0 && order.size() >= std::min(lines_per_page, lines));
  std::mt19937_64 generator(seed);
  std::uint64_t first = 0;  // the line visited first
  std::uint64_t last = 0;   // the line visited last so far
  for (std::uint64_t page = 0; page < lines; page += lines_per_page) {
    const std::uint64_t count = std::min(lines_per_page, lines - page);
    for (std::uint64_t i = 0; i < count; ++i) order[i] = page + i;
    for (std::uint64_t i = count; i-- > 1;) std::swap(order[i], order[below(generator, i + 1)]);
    if (page == 0) {
      first = order[0];
    } else {
      link(last, order[0]);
    }
    for (std::uint64_t i = 0; i + 1 < count; ++i) link(order[i], order[i + 1]);
    last = order[count - 1];
  }
  link(last, first);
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
  sattolo(lines, seed, [&next](std::uint64_t i, std::uint64_t j) { std::swap(next[i], next[j]); });
  return next;
}

std::vector<std::uint64_t> in_page_cycle(std::uint64_t lines, std::uint64_t lines_per_page,
                                         std::uint64_t seed) {
  std::vector<std::uint64_t> next(lines);
  std::vector<std::uint64_t> order(std::min(lines_per_page, lines));
  in_page_links(lines, lines_per_page, seed, order,
                [&next](std::uint64_t line, std::uint64_t successor) { next[line] = successor; });
  return next;
}

std::vector<std::uint64_t> make_cycle(Pattern pattern, std::uint64_t lines,
                                      std::uint64_t lines_per_page, std::uint64_t seed) {
  return pattern == Pattern::random_in_page ? in_page_cycle(lines, lines_per_page, seed)
                                            : random_cycle(lines, seed);
}

std::uint64_t page_lines(unsigned line_bytes) {
  return std::max<std::uint64_t>(1, kPageBytes / line_bytes);
}

void Chase::link(Pattern pattern, std::uint64_t seed) {
  assert(slots_ != nullptr);
  const std::uint64_t stride = line_bytes_ / sizeof(void*);
  const auto slot = [this, stride](std::uint64_t line) -> const void*& {
    return slots_[line * stride];
  };
  if (pattern == Pattern::random_in_page) {
    // One page's lines at most: a line holds at least a pointer.
    std::array<std::uint64_t, kPageBytes / sizeof(void*)> order;
    in_page_links(
        lines_, page_lines(line_bytes_), seed, order,
        [&slot](std::uint64_t line, std::uint64_t successor) { slot(line) = &slot(successor); });
    return;
  }
  // The values Sattolo's algorithm swaps are the lines' own addresses: each line ends
  // holding the address of its successor.
  for (std::uint64_t line = 0; line < lines_; ++line) slot(line) = &slot(line);
  sattolo(lines_, seed, [&slot](std::uint64_t i, std::uint64_t j) { std::swap(slot(i), slot(j)); });
}

}  // namespace memband::latency
