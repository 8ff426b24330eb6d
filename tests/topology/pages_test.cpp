// The page check on made-up answers of the kernel: which pages of a share are sampled, the
// share of each array on its intended nodes, the warnings, and "not checked" where the call
// fails, never a figure.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology {
namespace {

// Feeds made-up and real page locations through the page check and compares the counts and warning
// texts that come back. The path is the same in most tests: locate_share picks sample pages of one
// worker's share and asks a PageLocator for their nodes, check_pages sums the shares of each
// array, and placement_warnings turns the sums into text. MadeUpPages stands in for the kernel,
// with answers set through its two functions before each check. The last test asks the running
// kernel instead and skips where move_pages is refused.
constexpr std::uintptr_t kMiB = std::uintptr_t{1} << 20;
constexpr std::size_t kPage = 4096;

const void* address(std::uintptr_t at) { return reinterpret_cast<const void*>(at); }

// The second row begins 6400 bytes past 1024 MiB, so its first whole huge page starts at 1026 MiB,
// and its last ends at 1034 MiB. The fourth row covers 8 small pages' worth of bytes but starts 64
// bytes late, which leaves 7 whole pages. The fifth is one page long and shifted, so no whole page
// fits.
TEST(PageCheck, SamplesEvenlyFromPagesWhollyInsideTheShareAwayFromSharedHugePages) {
  const struct {
    std::uintptr_t begin;
    std::uint64_t bytes;
    std::uintptr_t low, high;  // where the samples must lie
    std::size_t count;
  } cases[] = {
      {1024 * kMiB, 64 * kMiB, 1024 * kMiB, 1088 * kMiB, 32},
      // A share beginning and ending inside huge pages: its whole ones alone.
      {1024 * kMiB + 6400, 10 * kMiB, 1026 * kMiB, 1034 * kMiB, 32},
      // No whole huge page: the whole small pages.
      {1024 * kMiB + 64, kMiB, 1024 * kMiB + kPage, 1025 * kMiB, 32},
      {1024 * kMiB + 64, 8 * kPage, 1024 * kMiB + kPage, 1024 * kMiB + 8 * kPage, 7},
      {1024 * kMiB + 64, kPage, 0, 0, 0},
      {1024 * kMiB, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string row = std::to_string(c.begin) + " + " + std::to_string(c.bytes);
    const std::vector<const void*> pages = sampled_pages(address(c.begin), c.bytes, kPage);
    ASSERT_EQ(pages.size(), c.count) << row;
    // An empty result has no front(), and its count of 0 would be a divisor in the step below.
    if (pages.empty()) continue;
    EXPECT_EQ(pages.front(), address(c.low)) << row;
    // The step is rounded down to whole pages: 8 MiB is 2048 pages, over 32 samples 64 pages. In
    // the third row 255 pages over 32 give 7, with a remainder, so a gap may be one page longer
    // than the step.
    const std::uintptr_t step = (c.high - c.low) / kPage / c.count * kPage;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(pages[k]);
      EXPECT_EQ(page % kPage, 0u) << row << ", page " << k;
      EXPECT_GE(page, c.low) << row << ", page " << k;
      // The whole page must lie inside the range, not just its first byte.
      EXPECT_LE(page + kPage, c.high) << row << ", page " << k;
      if (k > 0) {
        const std::uintptr_t gap = page - reinterpret_cast<std::uintptr_t>(pages[k - 1]);
        EXPECT_GE(gap, step) << row << ", page " << k;
        EXPECT_LE(gap, step + kPage) << row << ", page " << k;
      }
    }
  }
}

// Answers as the test says: each page's status from its address, and a failed call for the
// shares it names.
class MadeUpPages final : public PageLocator {
 public:
  // By default each page is on node 0 and each call succeeds; a test replaces what it needs.
  std::function<int(std::uintptr_t)> status_of = [](std::uintptr_t) { return 0; };
  std::function<int(std::uintptr_t)> call_error_of = [](std::uintptr_t) { return 0; };

  // The first page's address stands for the whole call, so `pages` must not be empty. On an error
  // `status` is left unwritten; otherwise it needs room for as many entries as there are pages.
  int locate(std::span<const void* const> pages, std::span<int> status) override {
    if (const int error = call_error_of(reinterpret_cast<std::uintptr_t>(pages.front()))) {
      return error;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
      status[i] = status_of(reinterpret_cast<std::uintptr_t>(pages[i]));
    }
    return 0;
  }
};

// Arrays a, b and c of two workers' shares of 64 MiB each, the first worker's meant for node
// 0 and the second's for node 1, as first touch places them.
constexpr std::uintptr_t kArrays[] = {1024 * kMiB, 2048 * kMiB, 3072 * kMiB};
// A share is 32 huge pages of 2 MiB and starts on a huge page boundary, so 32 samples fall one to
// each huge page. The tests below rely on that spacing to pick out single samples.
constexpr std::uintptr_t kShare = 64 * kMiB;
const std::vector<std::string> kNames = {"a", "b", "c"};

PlacementCheck check(PageLocator& locator) {
  std::vector<std::vector<SharePages>> shares(3);
  for (std::size_t array = 0; array < 3; ++array) {
    for (unsigned worker = 0; worker < 2; ++worker) {
      // The worker's number doubles as its intended node. Worker 1's share follows directly after
      // worker 0's, 64 MiB into the array.
      shares[array].push_back(
          locate_share(locator, address(kArrays[array] + worker * kShare), kShare, {worker}));
    }
  }
  return check_pages(kNames, shares);
}

// The node first touch meant for the page at `at`.
int intended(std::uintptr_t at) {
  for (std::uintptr_t array : kArrays) {
    // An array spans both shares, 128 MiB; its first half is meant for node 0 and its second for
    // node 1. An address outside the arrays gets an error, so a stray sample would show up as
    // failed.
    if (at >= array && at < array + 2 * kShare) return at < array + kShare ? 0 : 1;
  }
  return -EFAULT;
}

TEST(PageCheck, SharesPerArrayAndAWarningNamingTheNodesOfAnArrayPlacedShortOf99) {
  MadeUpPages locator;
  locator.status_of = intended;
  PlacementCheck placed = check(locator);
  EXPECT_EQ(placed.not_checked, "");
  ASSERT_EQ(placed.arrays.size(), 3u);
  for (const ArrayPages& pages : placed.arrays) {
    EXPECT_EQ(pages.sampled, 2 * kSampledPages) << pages.array;
    EXPECT_EQ(pages.on_intended, pages.sampled) << pages.array;
    EXPECT_EQ(pages.share(), 1.0) << pages.array;
    EXPECT_TRUE(pages.intended.empty()) << pages.array;  // each worker its own node
    EXPECT_EQ(pages.on_node, (std::map<unsigned, std::uint64_t>{{0, 32}, {1, 32}})) << pages.array;
  }
  EXPECT_TRUE(placement_warnings(placed).empty());

  // Of b, the second worker's first four pages went to node 0; of c, one page is not present
  // and one answered an error.
  locator.status_of = [](std::uintptr_t at) {
    const std::uintptr_t b1 = kArrays[1] + kShare, c0 = kArrays[2];
    // Four huge pages hold four samples, so this range moves exactly four of b's 64 samples.
    if (at >= b1 && at < b1 + 4 * 2 * kMiB) return 0;
    if (at == c0) return -ENOENT;
    if (at == c0 + 2 * kMiB) return -EFAULT;
    return intended(at);
  };
  const PlacementCheck wrong = check(locator);
  ASSERT_EQ(wrong.arrays.size(), 3u);
  EXPECT_EQ(wrong.arrays[0].share(), 1.0);
  EXPECT_EQ(wrong.arrays[1].on_intended, 60u);
  // 60/64 is 0.9375, which a double holds exactly, so comparing for equality works.
  EXPECT_EQ(wrong.arrays[1].share(), 60.0 / 64.0);
  EXPECT_EQ(wrong.arrays[2].on_intended, 62u);
  // Pages not present or answered with an error still count as sampled, so they lower the share:
  // 62 of 64.
  EXPECT_EQ(wrong.arrays[2].sampled, 64u);
  EXPECT_EQ(wrong.arrays[2].not_present, 1u);
  EXPECT_EQ(wrong.arrays[2].failed, 1u);
  // The page's status was -EFAULT; the failure is kept as the positive errno.
  EXPECT_EQ(wrong.arrays[2].first_failure, EFAULT);
  // Array a is fully placed and gets no line. Percentages are cut to one decimal, not rounded:
  // 60/64 is 93.75 and shows as 93.7, 62/64 is 96.875 and shows as 96.8. For b, node 0 holds its
  // own 32 pages plus the 4 strays.
  EXPECT_EQ(placement_warnings(wrong),
            (std::vector<std::string>{
                "array b: 93.7 % of 64 sampled pages on their workers' own nodes; pages on node "
                "0: 36, on node 1: 28",
                "array c: 96.8 % of 64 sampled pages on their workers' own nodes; pages on node "
                "0: 30, on node 1: 32, not present: 1, with an error (Bad address): 1"}));
}

// 99 of 100 is exactly the limit and passes without a warning; 989 of 1000 is just below it and
// warns.
TEST(PageCheck, NinetyNinePercentOnTheIntendedNodeIsPlaced) {
  const auto array_of = [](int on_intended, int elsewhere) {
    SharePages share;
    // One intended node for the whole array changes the wording: the warning names that node
    // instead of speaking of the workers' own nodes.
    share.intended = {1};
    share.status.assign(static_cast<std::size_t>(on_intended), 1);
    share.status.insert(share.status.end(), static_cast<std::size_t>(elsewhere), 0);
    return std::vector<SharePages>{share};
  };
  const std::vector<std::string> names = {"a", "b"};
  const std::vector<std::vector<SharePages>> shares = {array_of(99, 1), array_of(989, 11)};
  const PlacementCheck check = check_pages(names, shares);
  ASSERT_EQ(check.arrays.size(), 2u);
  EXPECT_EQ(check.arrays[0].intended, std::vector<unsigned>{1});
  EXPECT_EQ(placement_warnings(check),
            std::vector<std::string>{"array b: 98.9 % of 1000 sampled pages on the intended node "
                                     "1; pages on node 0: 11, on node 1: 989"});
}

TEST(PageCheck, NotCheckedWhenTheCallFailsOrNoNodeIsMeantAndPartlyWhenSomeSharesFail) {
  MadeUpPages locator;
  locator.status_of = intended;
  const struct {
    int error;
    const char* not_checked;
  } cases[] = {
      {ENOSYS, "move_pages is not available (ENOSYS)"},
      {EPERM, "move_pages is not permitted (EPERM)"},
      {ENOMEM, "move_pages failed: Cannot allocate memory"},
  };
  for (const auto& c : cases) {
    // The lambda refers to the current row, and is replaced before the loop's next check.
    locator.call_error_of = [&c](std::uintptr_t) { return c.error; };
    const PlacementCheck failed = check(locator);
    // Here each of the six shares fails with the same error, so there is a reason and no arrays,
    // and no warning is made from missing figures.
    EXPECT_EQ(failed.not_checked, c.not_checked);
    EXPECT_TRUE(failed.arrays.empty()) << c.not_checked;
    EXPECT_TRUE(placement_warnings(failed).empty()) << c.not_checked;
  }
  // One share whose call failed: the others count, and the array says what went unanswered.
  locator.call_error_of = [](std::uintptr_t at) { return at == kArrays[0] ? EPERM : 0; };
  // Only the first share of a starts at the failing address; a's second share and both of b and c
  // are answered.
  const PlacementCheck partly = check(locator);
  EXPECT_EQ(partly.not_checked, "");
  ASSERT_EQ(partly.arrays.size(), 3u);
  EXPECT_EQ(partly.arrays[0].sampled, kSampledPages);
  EXPECT_EQ(partly.arrays[0].unanswered, kSampledPages);
  // The unanswered pages are left out of the 32 that the percentage is based on. They still cause
  // a warning, although the share reads 100.0 %.
  EXPECT_EQ(placement_warnings(partly),
            std::vector<std::string>{"array a: 100.0 % of 32 sampled pages on their workers' own "
                                     "nodes; pages on node 1: 32, not answered: 32"});
  // Workers whose nodes are not known are not asked.
  const std::vector<std::vector<SharePages>> unknown(3, std::vector<SharePages>(2));
  const PlacementCheck none = check_pages(kNames, unknown);
  EXPECT_EQ(none.not_checked,
            "the nodes meant for the pages are not known (workers not pinned within one node)");
  EXPECT_TRUE(none.arrays.empty());
}

TEST(PageCheck, MergedChecksKeepTheWeakestBindingAndAddUpEachArraysPages) {
  PlacementCheck strict, loose;
  strict.binding = BindStatus::strict;
  loose.binding = BindStatus::not_strict;
  // An empty text marks a check that was carried out, as the tests above expect of successful
  // checks.
  strict.not_checked = loose.not_checked = "";
  ArrayPages a;
  a.array = "a";
  a.intended = {1};
  a.sampled = 32;
  a.on_intended = 32;
  strict.arrays = {a};
  a.on_intended = 16;
  loose.arrays = {a};
  // Both orders are tried, so the weaker binding must win whether it comes first or last.
  for (const std::vector<PlacementCheck>& checks :
       {std::vector<PlacementCheck>{strict, loose}, std::vector<PlacementCheck>{loose, strict}}) {
    const PlacementCheck merged = merged_checks(checks);
    EXPECT_EQ(merged.binding, BindStatus::not_strict);
    ASSERT_EQ(merged.arrays.size(), 1u);
    EXPECT_EQ(merged.arrays[0].sampled, 64u);
    // 32 + 16 pages on the intended node, out of 32 + 32 sampled.
    EXPECT_EQ(merged.arrays[0].on_intended, 48u);
  }
  const std::vector<PlacementCheck> both_strict = {strict, strict};
  EXPECT_EQ(merged_checks(both_strict).binding, BindStatus::strict);
}

TEST(MembandPageCheck, TheKernelSaysAnUntouchedPageIsNotPresentAndATouchedOneWhere) {
  constexpr std::size_t kBytes = 4 * kMiB;
  // Private anonymous memory gets its pages at the first write, so right after the mapping there
  // are none to locate.
  void* area = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  Topology topology;
  std::string error;
  ASSERT_EQ(query_topology(topology, error), QueryStatus::ok) << error;
  const std::vector<unsigned> nodes = nodes_with_memory(topology);
  KernelPageLocator kernel;
  const SharePages untouched = locate_share(kernel, area, kBytes, nodes);
  if (untouched.error == ENOSYS || untouched.error == EPERM) {
    // Skipping returns from the test, so the area has to be released first.
    munmap(area, kBytes);
    GTEST_SKIP() << "move_pages is not available here: " << std::strerror(untouched.error);
  }
  ASSERT_EQ(untouched.error, 0);
  for (int status : untouched.status) EXPECT_EQ(status, -ENOENT);
  const std::vector<std::string> name = {"a"};
  const std::vector<std::vector<SharePages>> shares = {{untouched}};
  const PlacementCheck check = check_pages(name, shares);
  ASSERT_EQ(check.arrays.size(), 1u);
  EXPECT_EQ(check.arrays[0].not_present, kSampledPages);
  EXPECT_EQ(check.arrays[0].share(), 0.0);
  ASSERT_EQ(placement_warnings(check).size(), 1u);
  // With no page on a node there is no list of nodes, and the text goes straight to the pages not
  // present.
  EXPECT_NE(placement_warnings(check)[0].find("; pages not present: 32"), std::string::npos)
      << placement_warnings(check)[0];
  // Writing the whole area brings in each page, so the second look must find a node for each
  // sample.
  std::memset(area, 1, kBytes);
  const SharePages touched = locate_share(kernel, area, kBytes, nodes);
  ASSERT_EQ(touched.error, 0);
  for (int status : touched.status) {
    // A negative status becomes a huge unsigned number that matches no node, so an error fails
    // here as well.
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), static_cast<unsigned>(status)), nodes.end())
        << status;
  }
  munmap(area, kBytes);
}

}  // namespace
}  // namespace memband::topology
