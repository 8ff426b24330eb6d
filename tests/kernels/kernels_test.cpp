/*
 * Checks every set of vector kernels the processor can run against a reference that is simple
 * enough to trust by reading: the plain loops, a sum written out element by element, or values
 * worked out by hand. Buffers start at each of the eight element offsets in a 64-byte line and
 * have lengths that reach the head, the main loop and the tail of a kernel, with guard elements
 * that show a store outside the range. Results are compared bit for bit, so a changed rounding or
 * order of addition fails. A second group feeds made-up processor reports to the width detection,
 * then checks that detection, kernel lookup and the choice of the fastest set agree. The last
 * tests run the whole benchmark sequence over the real global arrays, which they overwrite.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "bench/bench.hpp"
#include "kernels/internal/x86_features.hpp"
#include "kernels/kernels.hpp"

namespace memband::bench {
namespace {

using kernels::available_kernels;
using kernels::fastest_kernels;
using kernels::find_kernels;
using kernels::Kernels;
using kernels::plain_kernels;
using kernels::Stores;
using kernels::internal::X86Features;
using kernels::internal::X86Width;

// A buffer with guard elements on both sides and a chosen offset from a 64-byte boundary.
class Buffer {
 public:
  // The base is moved to a 64-byte boundary, at most 7 doubles on, and the guard is itself 64
  // bytes long, so `offset` alone sets where the data starts within a line: offset 3 starts 24
  // bytes in. With offsets up to 7 the furthest element used is below n + 30, inside the n + 32
  // allocated.
  Buffer(std::size_t n, std::size_t offset, std::mt19937_64& random) : n_(n) {
    storage_.resize(n + 2 * kGuard + 16);  // room to align and to offset
    base_ = storage_.data();
    while (reinterpret_cast<std::uintptr_t>(base_) % 64 != 0) ++base_;
    data_ = base_ + kGuard + offset;
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    for (double& x : storage_) x = value(random);
    // The guards are copied only after the random fill; copied earlier they would differ from the
    // storage with no kernel having run.
    std::memcpy(before_, data_ - kGuard, sizeof before_);
    std::memcpy(after_, data_ + n, sizeof after_);
  }
  double* data() { return data_; }
  // Compares bytes with the copies taken at construction. The guards hold random values, so a
  // stray store of a kernel's result shows as a difference.
  bool guards_intact() const {
    return std::memcmp(before_, data_ - kGuard, sizeof before_) == 0 &&
           std::memcmp(after_, data_ + n_, sizeof after_) == 0;
  }

 private:
  // Eight doubles are one 64-byte vector, so an overrun by one widest vector lands in the guard,
  // and adding the guard to the base keeps the alignment.
  static constexpr std::size_t kGuard = 8;
  std::vector<double> storage_;
  double* base_;
  double* data_;
  std::size_t n_;
  double before_[kGuard];
  double after_[kGuard];
};

// Comparing bytes tells 0.0 from -0.0, which == would not. Length 0 is answered first because an
// empty vector's data() may be null, which memcmp must not be given.
bool same_bits(const double* x, const double* y, std::size_t n) {
  return n == 0 || std::memcmp(x, y, n * sizeof(double)) == 0;
}

// From every start within a 64-byte line (offsets 0 to 7), lengths that give the widest set,
// eight lanes of four vectors a turn (32 doubles) and read's eight to sixteen a turn (64 to
// 128), a head, no turn, one, two or more turns and a tail of every kind: 40 is a head of h,
// one store turn and a tail of 8 - h; 71 a head of h, one turn of eight vectors and a tail
// of 7 - h; 135 the same for sixteen. (Read's order is walked over every length to 300.)
constexpr std::size_t kLengths[] = {0,   1,   2,   3,   5,   8,   15,  17,  31,  32,
                                    33,  39,  40,  47,  63,  64,  66,  71,  72,  100,
                                    103, 127, 128, 129, 135, 136, 200, 257, 263, 1001};

// Each kernel's output is the next one's input, on the tested arrays and on the expected ones
// alike, so the order of the calls matters: scale reads the c that copy wrote, and triad reads the
// b and c of the steps before it.
TEST(Kernels, EveryImplementationGivesThePlainLoopsBits) {
  const Kernels& plain = plain_kernels();
  ASSERT_FALSE(available_kernels().empty());
  for (const Kernels* kernels : available_kernels()) {
    for (std::size_t n : kLengths) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(::testing::Message() << kernels->name << ", n " << n << ", offset " << offset);
        std::mt19937_64 random(n * 31 + offset);
        // b starts one element further on than a and c (at 0 when they are at 7), so source and
        // destination never share an alignment in scale, and a kernel that aligns its stores must
        // still load from unaligned addresses.
        Buffer a(n, offset, random), b(n, (offset + 1) % 8, random), c(n, offset, random);
        // The expected arrays start as exact copies, taken before any kernel runs. They are
        // ordinary vectors, with whatever alignment those have.
        std::vector<double> ea(a.data(), a.data() + n), eb(b.data(), b.data() + n),
            ec(c.data(), c.data() + n);
        // This is the next double above 3. Its lowest bit is set, so products with it generally
        // need rounding, and a kernel that rounds otherwise gives other bits.
        const double scalar = 3.0000000000000004;

        kernels->copy(c.data(), a.data(), n);
        plain.copy(ec.data(), ea.data(), n);
        EXPECT_TRUE(same_bits(c.data(), ec.data(), n)) << "copy";
        kernels->scale(b.data(), c.data(), scalar, n);
        plain.scale(eb.data(), ec.data(), scalar, n);
        EXPECT_TRUE(same_bits(b.data(), eb.data(), n)) << "scale";
        // Both copies of a get the same new values. Thirds, fifths and the like have no exact
        // binary form, so the sums in add and triad have to round.
        for (std::size_t j = 0; j < n; ++j) ea[j] = a.data()[j] = 1.0 / (j + 3.0);
        kernels->add(c.data(), a.data(), b.data(), n);
        plain.add(ec.data(), ea.data(), eb.data(), n);
        EXPECT_TRUE(same_bits(c.data(), ec.data(), n)) << "add";
        kernels->triad(a.data(), b.data(), c.data(), scalar, n);
        plain.triad(ea.data(), eb.data(), ec.data(), scalar, n);
        EXPECT_TRUE(same_bits(a.data(), ea.data(), n)) << "triad";
        kernels->fill(a.data(), b.data(), c.data(), 1.0, 2.0, 0.0, n);
        for (std::size_t j = 0; j < n; ++j) {
          ASSERT_TRUE(a.data()[j] == 1.0 && b.data()[j] == 2.0 && c.data()[j] == 0.0) << j;
        }
        // One check after the last kernel covers all five, since nothing restores a guard in
        // between.
        EXPECT_TRUE(a.guards_intact() && b.guards_intact() && c.guards_intact());
      }
    }
  }
}

TEST(Kernels, WriteFillsOnlyItsRangeAndReadSumsExactlyWhereNoRoundingHappens) {
  for (const Kernels* kernels : available_kernels()) {
    for (std::size_t n : kLengths) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(::testing::Message() << kernels->name << ", n " << n << ", offset " << offset);
        std::mt19937_64 random(n * 7 + offset);
        Buffer x(n, offset, random);
        kernels->write(x.data(), 0.25, n);
        EXPECT_TRUE(x.guards_intact());
        for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(x.data()[j], 0.25) << j;
        // Small integers: every order of addition gives the exact sum.
        double expected = 0.0;
        // The values run 1, 2, 3, 4, 5 and round again. For n = 1001 that is 200 rounds of 15 and
        // a last 1, so 3001: far below 2^53, hence exact in any order.
        for (std::size_t j = 0; j < n; ++j) expected += x.data()[j] = double(j % 5 + 1);
        EXPECT_EQ(kernels->read(x.data(), n), expected);
      }
    }
  }
}

// The sum read defines (kernels.hpp), element by element: the head put aside, vector i
// after it into running sum i mod `sums`, the sums folded, the lanes added pairwise, then
// the head and the tail.
double read_in_defined_order(const double* x, std::size_t n, std::size_t lanes, std::size_t sums) {
  // The head is what lies before the first address that is a multiple of the vector size. With 8
  // lanes and a start 3 elements into a line it is 5 elements; with 1 lane it is empty. A short
  // array may be all head.
  std::size_t head = 0;
  while (head < n && reinterpret_cast<std::uintptr_t>(x + head) % (lanes * sizeof(double)) != 0) {
    ++head;
  }
  std::vector<std::vector<double>> running(sums, std::vector<double>(lanes, 0.0));
  std::size_t j = head;
  for (std::size_t i = 0; j + lanes <= n; ++i, j += lanes) {
    for (std::size_t l = 0; l < lanes; ++l) running[i % sums][l] += x[j + l];
  }
  std::size_t count = sums;
  // While the count is even, the upper half is added to the lower: 8 sums go to 4, 2 and 1, but 12
  // go to 6 and 3, and the loop below adds the remaining two in turn. A count of 0 would never
  // leave this loop, so callers must pass at least 1.
  for (; count % 2 == 0; count /= 2) {
    for (std::size_t k = 0; k < count / 2; ++k) {
      for (std::size_t l = 0; l < lanes; ++l) running[k][l] += running[k + count / 2][l];
    }
  }
  for (std::size_t k = 1; k < count; ++k) {
    for (std::size_t l = 0; l < lanes; ++l) running[0][l] += running[k][l];
  }
  // The upper half of the lanes is added to the lower until one is left: for 4 lanes, 0 takes 2
  // and 1 takes 3, then 0 takes 1. One lane skips the loop. The halving reaches every lane only
  // for a power of two.
  for (std::size_t width = lanes / 2; width >= 1; width /= 2) {
    for (std::size_t l = 0; l < width; ++l) running[0][l] += running[0][l + width];
  }
  double sum = running[0][0];
  for (std::size_t k = 0; k < head; ++k) sum += x[k];
  // j still stands just after the last whole vector, so this adds the tail alone.
  for (; j < n; ++j) sum += x[j];
  return sum;
}

std::uint64_t bits_of(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

TEST(Kernels, ReadAddsInTheOrderItsLanesAndSumsDefine) {
  // Every length up to 300 walks, for each set, no turn, one, two and more, every count of
  // whole vectors left after the last turn and every tail; values of many magnitudes, so
  // that another order rounds otherwise.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1001, 4099, 8192}) lengths.push_back(n);
  for (const Kernels* kernels : available_kernels()) {
    // The reference takes remainders by both numbers and halves the second until it is odd, so a
    // zero in either would crash or hang it instead of failing the test.
    ASSERT_GE(kernels->lanes, 1u);
    ASSERT_GE(kernels->read_sums, 1u);
    std::size_t wrong = 0;
    for (std::size_t n : lengths) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        std::mt19937_64 random(n * 13 + offset);
        Buffer x(n, offset, random);
        std::uniform_int_distribution<int> exponent(-30, 30);
        // Each value is scaled by a power of two from 2^-30 to 2^30. Scaling is exact; it is the
        // additions that then lose different low bits in a different order.
        for (std::size_t j = 0; j < n; ++j) x.data()[j] = std::ldexp(x.data()[j], exponent(random));
        const double expected =
            read_in_defined_order(x.data(), n, kernels->lanes, kernels->read_sums);
        const double actual = kernels->read(x.data(), n);
        // The counter rises only on a mismatch, because && stops before it otherwise. The first
        // five mismatches of a set are printed in full; the check after the loops reports how many
        // there were.
        if (bits_of(actual) != bits_of(expected) && wrong++ < 5) {
          ADD_FAILURE() << kernels->name << " (" << kernels->lanes << " lanes, "
                        << kernels->read_sums << " sums), n " << n << ", offset " << offset << ": "
                        << actual << " where the defined order gives " << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << kernels->name;
  }
}

TEST(Kernels, FoundByNameAndByStoreKind) {
  EXPECT_EQ(find_kernels("plain"), &plain_kernels());
  EXPECT_EQ(find_kernels("no-such-set"), nullptr);
  for (const Kernels* kernels : available_kernels()) {
    // Comparing addresses, not names, also shows that no two available sets share a name.
    EXPECT_EQ(find_kernels(kernels->name), kernels);
  }
  // With more than one set available, asking for streaming stores must give a set that streams;
  // with the plain loops alone, it must give one that does not.
  EXPECT_EQ(fastest_kernels(Stores::streaming).stores == Stores::streaming,
            available_kernels().size() > 1);
  EXPECT_EQ(fastest_kernels(Stores::cached).stores, Stores::cached);
}

const char* width_name(X86Width width) {
  switch (width) {
    case X86Width::sse2:
      return "sse2";
    case X86Width::avx:
      return "avx";
    case X86Width::avx512:
      return "avx512";
  }
  return "?";
}

TEST(X86Features, AWiderSetNeedsTheProcessorsFeaturesAndTheirRegisterStateSaved) {
  const struct {
    const char* report;
    // The fields are AVX, AVX2 and AVX-512F as reported, then the XCR0 mask of saved register
    // state. The rows take one condition away at a time from the full 0xe7: 0xc7 lacks the opmask
    // bit, 0xa7 and 0x67 one zmm bit each, and all three fall back to AVX. Further bits, as in
    // 0x2ff, must not matter.
    X86Features features;
    X86Width expected;
  } cases[] = {
      {"nothing", {}, X86Width::sse2},
      {"AVX, no OSXSAVE (XCR0 unread)", {true, true, true, 0}, X86Width::sse2},
      {"AVX, XCR0 without ymm state", {true, false, false, 0x03}, X86Width::sse2},
      {"AVX only", {true, false, false, 0x07}, X86Width::avx},
      {"AVX, ymm state without x87", {true, false, false, 0x06}, X86Width::avx},
      {"AVX-512F, AVX not reported", {false, true, true, 0xe7}, X86Width::sse2},
      {"AVX-512F, XCR0 without zmm state", {true, true, true, 0x07}, X86Width::avx},
      {"AVX-512F, XCR0 without opmask", {true, true, true, 0xc7}, X86Width::avx},
      {"AVX-512F, XCR0 without upper halves of zmm0-15", {true, true, true, 0xa7}, X86Width::avx},
      {"AVX-512F, XCR0 without zmm16-31", {true, true, true, 0x67}, X86Width::avx},
      {"AVX-512F, AVX2 not reported", {true, false, true, 0xe7}, X86Width::avx},
      {"full AVX-512", {true, true, true, 0xe7}, X86Width::avx512},
      {"full AVX-512, more state saved", {true, true, true, 0x2ff}, X86Width::avx512},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(width_name(widest_x86_width(c.features)), width_name(c.expected)) << c.report;
  }
}

TEST(X86Features, TheDetectionAgreesWithTheCompilersOwnProcessorCheck) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  const X86Width width = kernels::internal::allowed_x86_width();
  SCOPED_TRACE(width_name(width));
  // This relies on the widths being declared from narrow to wide, so that >= means "at least".
  EXPECT_EQ(width >= X86Width::avx, __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(width == X86Width::avx512,
            __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx2") != 0);
#else
  GTEST_SKIP() << "not an x86 build";
#endif
}

TEST(Kernels, EachX86SetIsAvailableExactlyWhereTheDetectionAllowsIt) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  const X86Width width = kernels::internal::allowed_x86_width();
  const struct {
    const char* name;
    X86Width needs;
  } sets[] = {{"sse2-stream", X86Width::sse2},     {"sse2-cached", X86Width::sse2},
              {"avx-stream", X86Width::avx},       {"avx-cached", X86Width::avx},
              {"avx512-stream", X86Width::avx512}, {"avx512-cached", X86Width::avx512}};
  // Equality is checked both ways: a set the detection allows must be found, and one it does not
  // allow must be absent, or its instructions could be run on a processor without them.
  for (const auto& set : sets) {
    EXPECT_EQ(find_kernels(set.name) != nullptr, width >= set.needs)
        << set.name << " where the detection allows " << width_name(width);
  }
#else
  GTEST_SKIP() << "not an x86 build";
#endif
}

// The vector bytes of each set, by name; an unknown set fails.
std::size_t vector_bytes(const Kernels& kernels) {
  const struct {
    std::string_view prefix;
    std::size_t bytes;
  } widths[] = {{"plain", 8}, {"sse2-", 16}, {"avx-", 32}, {"avx512-", 64}, {"neon-", 32}};
  // The hyphen in the prefixes matters: without it "avx" would also match the avx512 names and
  // give 32 bytes for 64. An unknown name returns 0 after the failure, so it cannot pass for the
  // widest.
  for (const auto& w : widths) {
    if (std::string_view(kernels.name).starts_with(w.prefix)) return w.bytes;
  }
  ADD_FAILURE() << "no vector width known for " << kernels.name;
  return 0;
}

TEST(Kernels, TheFastestSetOfEachStoreKindIsTheWidestAvailable) {
  for (Stores stores : {Stores::streaming, Stores::cached}) {
    std::size_t widest = 0;
    for (const Kernels* kernels : available_kernels()) {
      if (kernels->stores == stores) widest = std::max(widest, vector_bytes(*kernels));
    }
    const Kernels& fastest = fastest_kernels(stores);
    SCOPED_TRACE(fastest.name);
    // Plain stands in where no set streams.
    if (widest == 0) {
      EXPECT_EQ(&fastest, &plain_kernels());
      continue;
    }
    EXPECT_EQ(fastest.stores, stores);
    EXPECT_EQ(vector_bytes(fastest), widest);
  }
}

TEST(Kernels, TheAvx512SetsRunWhereTheProcessorAllowsThem) {
#if !defined(__x86_64__) && !defined(__i386__)
  GTEST_SKIP() << "not an x86 build";
#endif
  if (kernels::internal::allowed_x86_width() != X86Width::avx512) {
    GTEST_SKIP() << "this processor or its operating system lacks AVX-512F with saved zmm and "
                    "opmask state: the avx512 sets were not run";
  }
  ASSERT_NE(find_kernels("avx512-stream"), nullptr);
  ASSERT_NE(find_kernels("avx512-cached"), nullptr);
  EXPECT_STREQ(fastest_kernels(Stores::streaming).name, "avx512-stream");
  EXPECT_STREQ(fastest_kernels(Stores::cached).name, "avx512-cached");
}

TEST(Kernels, TriadRoundsTheProductBeforeTheSum) {
  // With a fused multiply-add, b + s * c would keep the product's low bits.
  const double s = 1.0 + std::ldexp(1.0, -30);
  const double c = 1.0 + std::ldexp(1.0, -30);
  const double b = -1.0;
  // s and c are both 1 + 2^-30, so the exact product is 1 + 2^-29 + 2^-60. A double near 1 keeps
  // 52 fraction bits and drops the 2^-60, so the expected result is 2^-29; a fused operation would
  // give 2^-29 + 2^-60. The volatile store keeps the compiler from fusing this line itself.
  const volatile double product = s * c;
  const double expected = product + b;
  // Enough elements for several turns of the widest main loop (32 a turn) and a tail, from
  // every start within a 64-byte vector.
  constexpr std::size_t n = 32 * 4 + 7;
  for (const Kernels* kernels : available_kernels()) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      // The 8 spare elements leave room for the largest offset, 7.
      std::vector<double> out(n + 8, 0.0), bs(n + 8, b), cs(n + 8, c);
      kernels->triad(out.data() + offset, bs.data() + offset, cs.data() + offset, s, n);
      for (std::size_t j = 0; j < n; ++j) {
        ASSERT_EQ(out[offset + j], expected)
            << kernels->name << ", offset " << offset << ", element " << j;
      }
    }
  }
}

TEST(Kernels, TenTrialsOverTheRealArraysGiveTheKnownValues) {
  const Kernels& kernels = fastest_kernels();
  kernels.fill(a, b, c, 1.0, 2.0, 0.0, N);
  // Scales a onto itself, so scale must accept the same array as source and destination.
  kernels.scale(a, a, 2.0, N);
  ASSERT_EQ(a[0], 2.0);
  const double scalar = 1.5 * a[0];
  ASSERT_EQ(scalar, 3.0);
  // With s = 3, a trial makes c = a, b = 3a, c = 4a and a = 3a + 12a = 15a. From a = 2, ten trials
  // give 2 * 15^10 = 1153300781250, while b and c are 3 and 4 times the a of the ninth,
  // 76886718750. All of these are whole numbers below 2^53, so the comparisons can be exact.
  for (int k = 0; k < NTIMES; ++k) {
    kernels.copy(c, a, N);
    kernels.scale(b, c, scalar, N);
    kernels.add(c, a, b, N);
    kernels.triad(a, b, c, scalar, N);
  }
  std::size_t wrong = 0;
  for (std::int32_t j = 0; j < N; ++j) {
    wrong += a[j] != 1153300781250.0 || b[j] != 230660156250.0 || c[j] != 307546875000.0;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(a[N - 1], 1153300781250.0);
  EXPECT_EQ(b[N - 2], 230660156250.0);
  EXPECT_EQ(c[N - 1], 307546875000.0);
  // The totals pass 2^53, so they carry rounding: each c is 4/3 of each b, yet the two sums are
  // not quite in that ratio. The constants therefore depend on how check_sums adds, and another
  // order of addition may change them.
  const CheckSums sums = check_sums(a, b, c, N);
  EXPECT_EQ(sums.a, 21798807941554601984.0);
  EXPECT_EQ(sums.b, 4359761588853745152.0);
  EXPECT_EQ(sums.c, 5813015448553570304.0);
}

TEST(Arrays, StartOnCacheLineBoundaries) {
  for (const double* array : {&a[0], &b[0], &c[0]}) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array) % 64, 0u);
  }
}

}  // namespace
}  // namespace memband::bench
