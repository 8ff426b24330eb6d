/*
 * Keeps the kernels in one constant table whose rows pair a name and formula with the arrays read
 * and written, a per-element function and a lambda that runs whole passes. A Kernel is built from
 * its row's index, so lookups by name scan the table and hand back an index. The lambdas repeat
 * the loop of the `Kernels` they are given, so the choice of that code stays with the caller.
 */
#include <bit>
#include <cassert>

#include "engine/engine.hpp"

namespace memband::engine {

namespace {

using kernels::Kernels;

// One row per kernel; adding a kernel is its loops in kernels/ and a row here.
constexpr KernelSpec kTable[] = {
    {"copy", "c=a", "c = a", 2, kArrayA, kArrayC, [](double a, double, double) { return a; },
     [](const Kernels& code, Arrays x, std::size_t n, std::uint64_t passes) {
       for (std::uint64_t p = 0; p < passes; ++p) code.copy(x.c, x.a, n);
       return 0.0;
     },
     false},
    {"scale", "b=3c", "b = 3 * c", 2, kArrayC, kArrayB,
     [](double, double, double c) { return kScalar * c; },
     [](const Kernels& code, Arrays x, std::size_t n, std::uint64_t passes) {
       for (std::uint64_t p = 0; p < passes; ++p) code.scale(x.b, x.c, kScalar, n);
       return 0.0;
     },
     false},
    {"add", "c=a+b", "c = a + b", 3, kArrayA | kArrayB, kArrayC,
     [](double a, double b, double) { return a + b; },
     [](const Kernels& code, Arrays x, std::size_t n, std::uint64_t passes) {
       for (std::uint64_t p = 0; p < passes; ++p) code.add(x.c, x.a, x.b, n);
       return 0.0;
     },
     false},
    {"triad", "a=b+3c", "a = b + 3 * c", 3, kArrayB | kArrayC, kArrayA,
     [](double, double b, double c) { return b + kScalar * c; },
     [](const Kernels& code, Arrays x, std::size_t n, std::uint64_t passes) {
       for (std::uint64_t p = 0; p < passes; ++p) code.triad(x.a, x.b, x.c, kScalar, n);
       return 0.0;
     },
     false},
    {"read", "sum of a", "the sum of a (the result is checked)", 1, kArrayA, 0, nullptr,
     [](const Kernels& code, Arrays x, std::size_t n, std::uint64_t passes) {
       double sum = 0.0;
       // Overwritten, not added up, so the result is the sum of one pass whatever `passes` is;
       // with 0 passes it stays 0.0.
       for (std::uint64_t p = 0; p < passes; ++p) sum = code.read(x.a, n);
       return sum;
     },
     true},
    {"write", "c=0.5", "c = 0.5", 1, 0, kArrayC, [](double, double, double) { return kWriteValue; },
     [](const Kernels& code, Arrays x, std::size_t n, std::uint64_t passes) {
       for (std::uint64_t p = 0; p < passes; ++p) code.write(x.c, kWriteValue, n);
       return 0.0;
     },
     false},
};

}  // namespace

// The span views static storage, so it stays valid for the whole program.
std::span<const KernelSpec> kernel_table() { return kTable; }

std::vector<Kernel> all_kernels() {
  std::vector<Kernel> kernels;
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    // The index is stored in 8 bits, so the table can hold at most 256 rows before two would share
    // a value.
    kernels.push_back(Kernel{static_cast<std::uint8_t>(i)});
  }
  return kernels;
}

const char* kernel_name(Kernel kernel) { return kernel.spec().name; }

// Matches the whole name, case included; when none matches, `kernel` is left as it was.
bool kernel_from_name(std::string_view name, Kernel& kernel) {
  for (const Kernel candidate : all_kernels()) {
    if (name == kernel_name(candidate)) {
      kernel = candidate;
      return true;
    }
  }
  return false;
}

// For names known to be in the table: the assert is the only check, and `found` goes unused where
// NDEBUG removes it.
Kernel kernel_named(std::string_view name) {
  Kernel kernel;
  [[maybe_unused]] const bool found = kernel_from_name(name, kernel);
  assert(found);
  return kernel;
}

unsigned words_per_element(Kernel kernel) { return kernel.spec().words; }

unsigned arrays_touched(Kernel kernel) {
  // The union counts an array that is both read and written once; triad reads b and c and writes
  // a, which gives 3.
  return static_cast<unsigned>(std::popcount(kernel.spec().reads | kernel.spec().writes));
}

}  // namespace memband::engine
