// Where pages are, asked of the kernel (move_pages(2) with no target nodes), sampled per
// array and worker, and what that says of each array's placement.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "topology/internal/numa.hpp"

namespace memband::topology {

namespace {

// Huge pages are this large where the arrays ask for them (and their 2 MiB alignment).
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

std::uintptr_t round_down(std::uintptr_t x, std::uintptr_t unit) { return x / unit * unit; }
// The sum wraps when x lies within unit - 1 of the top of the address range; sampled_pages tests
// for this before it relies on a 2 MiB rounding.
std::uintptr_t round_up(std::uintptr_t x, std::uintptr_t unit) {
  return round_down(x + (unit - 1), unit);
}

// Why a call that failed with `error` checked nothing.
std::string call_failure(int error) {
  if (error == ENOSYS) return "move_pages is not available (ENOSYS)";
  if (error == EPERM) return "move_pages is not permitted (EPERM)";
  return std::string("move_pages failed: ") + std::strerror(error);
}

}  // namespace

std::size_t page_bytes() {
  const long bytes = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it has no answer, which must not become a huge unsigned size; 4096
  // stands in.
  return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{4096};
}

int KernelPageLocator::locate(std::span<const void* const> pages, std::span<int> status) {
  // The kernel writes one int per page, so a shorter `status` would be written past its end.
  if (status.size() < pages.size()) return EINVAL;
#ifdef SYS_move_pages
  // No target nodes: the kernel moves nothing and writes each page's node in `status`.
  const long result = syscall(SYS_move_pages, 0, static_cast<unsigned long>(pages.size()),
                              const_cast<const void**>(pages.data()), nullptr, status.data(), 0);
  // A result of 0 speaks for the call alone: single pages may still hold negative error numbers in
  // `status`. errno is read at once, before another call can change it.
  return result == 0 ? 0 : errno;
#else
  return ENOSYS;
#endif
}

std::vector<const void*> sampled_pages(const void* begin, std::uint64_t bytes, std::size_t page) {
  std::vector<const void*> pages;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
  // A page of 0 would divide by zero in the rounding, and a share running past the top of the
  // address range would make `end` wrap below `start`.
  if (page == 0 || bytes > UINTPTR_MAX - start) return pages;
  const std::uintptr_t end = start + static_cast<std::uintptr_t>(bytes);
  // The start goes up and the end goes down, so only whole 2 MiB blocks remain: a share from 1 MiB
  // to 7 MiB is sampled from 2 MiB to 6 MiB.
  std::uintptr_t low = round_up(start, kHugePage);
  std::uintptr_t high = round_down(end, kHugePage);
  // With no whole 2 MiB block inside, the share is sampled by ordinary pages instead. The second
  // test throws away a `low` that wrapped in round_up and would look like a valid small address.
  if (low >= high || start > UINTPTR_MAX - kHugePage) {
    low = round_up(start, page);
    high = round_down(end, page);
  }
  // A share that holds no whole page gives an empty list, not an error.
  if (low >= high) return pages;
  const std::uint64_t count = (high - low) / page;
  const std::uint64_t sampled = std::min<std::uint64_t>(kSampledPages, count);
  for (std::uint64_t k = 0; k < sampled; ++k) {
    // Multiplying before dividing spreads the samples over the whole range: with 100 pages and 32
    // samples, k = 1 gives page 3 and k = 31 gives page 96. As `sampled` is at most `count`, no
    // page comes twice and the last index stays below `count`.
    pages.push_back(reinterpret_cast<const void*>(low + k * count / sampled * page));
  }
  return pages;
}

SharePages locate_share(PageLocator& locator, const void* begin, std::uint64_t bytes,
                        std::vector<unsigned> intended) {
  SharePages share;
  // The empty `intended` left in the result is the mark by which check_pages skips this share.
  if (intended.empty()) return share;
  share.intended = std::move(intended);
  const std::vector<const void*> pages = sampled_pages(begin, bytes, page_bytes());
  // Sized before the call, so that when the call fails check_pages can still count from it how
  // many pages went unanswered.
  share.status.assign(pages.size(), 0);
  if (!pages.empty()) share.error = locator.locate(pages, share.status);
  return share;
}

std::string placed_percent(double share) {
  char text[32];
  // The floor works on tenths of a percent: 0.9896 becomes 989 and prints as 98.9, where
  // formatting 98.96 directly would round up to 99.0.
  std::snprintf(text, sizeof text, "%.1f", std::floor(share * 1000.0) / 10.0);
  return text;
}

double ArrayPages::share() const {
  // The zero case avoids 0/0, and makes an array without an answered page count as not placed.
  return sampled == 0 ? 0.0 : static_cast<double>(on_intended) / static_cast<double>(sampled);
}

// Unanswered pages are not in `sampled`, so share() cannot show them and they need their own test.
// One stray page fails an array of 32 samples (31/32 is 0.969) but passes in one of 128 (127/128
// is 0.992).
bool ArrayPages::placed() const { return share() >= kPlacedShare && unanswered == 0; }

PlacementCheck check_pages(std::span<const std::string> arrays,
                           std::span<const std::vector<SharePages>> shares) {
  PlacementCheck check;
  // A new PlacementCheck carries a default reason; it must go, as an empty text is what marks a
  // finished check.
  check.not_checked.clear();
  bool asked = false;
  std::uint64_t answered = 0;
  int call_error = 0;
  for (std::size_t i = 0; i < arrays.size() && i < shares.size(); ++i) {
    ArrayPages pages;
    pages.array = arrays[i];
    bool uniform = true;
    bool first = true;
    for (const SharePages& share : shares[i]) {
      if (share.intended.empty()) continue;
      asked = true;
      // The first share asked about sets the array's nodes, and later ones are compared with it;
      // one that differs makes `uniform` false for good.
      if (first) pages.intended = share.intended;
      uniform = uniform && share.intended == pages.intended;
      first = false;
      if (share.error != 0) {
        // After a failed call the contents of `status` mean nothing, so only its length is used.
        pages.unanswered += share.status.size();
        if (call_error == 0) call_error = share.error;
        continue;
      }
      for (int status : share.status) {
        // Counted before the answer is looked at, so pages not present or in error lower the share
        // too.
        ++pages.sampled;
        if (status >= 0) {
          const unsigned node = static_cast<unsigned>(status);
          ++pages.on_node[node];
          // Compared with this worker's own nodes, not the array's, so the count holds when
          // workers are meant for different nodes.
          if (std::find(share.intended.begin(), share.intended.end(), node) !=
              share.intended.end()) {
            ++pages.on_intended;
          }
        } else if (status == -ENOENT) {
          ++pages.not_present;
        } else {
          ++pages.failed;
          if (pages.first_failure == 0) pages.first_failure = -status;
        }
      }
    }
    // Empty tells placement_warnings to write "their workers' own nodes" in place of one list.
    if (!uniform) pages.intended.clear();
    answered += pages.sampled;
    check.arrays.push_back(std::move(pages));
  }
  if (!asked) {
    check.not_checked =
        "the nodes meant for the pages are not known (workers not pinned within one node)";
  } else if (answered == 0) {
    // Reached only when no page of any array was answered for. If just some calls failed, the
    // check stands and the gaps show in `unanswered`.
    check.not_checked =
        call_error != 0 ? call_failure(call_error) : "no whole page lies in a worker's share";
  }
  // Keeps the rule that a check with a reason in `not_checked` has no arrays, so
  // placement_warnings and placed() find nothing to complain of.
  if (!check.not_checked.empty()) check.arrays.clear();
  return check;
}

std::vector<std::string> placement_warnings(const PlacementCheck& check) {
  std::vector<std::string> warnings;
  for (const ArrayPages& pages : check.arrays) {
    if (pages.placed()) continue;
    std::vector<std::string> found;
    for (const auto& [node, count] : pages.on_node) {
      found.push_back("on node " + std::to_string(node) + ": " + std::to_string(count));
    }
    if (pages.not_present > 0) found.push_back("not present: " + std::to_string(pages.not_present));
    if (pages.failed > 0) {
      // The count covers all errors other than -ENOENT, while the text names only the first one
      // met.
      found.push_back(std::string("with an error (") + std::strerror(pages.first_failure) +
                      "): " + std::to_string(pages.failed));
    }
    if (pages.unanswered > 0) found.push_back("not answered: " + std::to_string(pages.unanswered));
    // With 31 of 32 pages right this reads "array a: 96.8 % of 32 sampled pages on the intended
    // node 0; pages on node 0: 31, on node 1: 1".
    std::string line = "array " + pages.array + ": " + placed_percent(pages.share()) + " % of " +
                       std::to_string(pages.sampled) + " sampled pages on " +
                       (pages.intended.empty() ? std::string("their workers' own nodes")
                                               : "the intended " + nodes_text(pages.intended)) +
                       "; pages";
    for (std::size_t k = 0; k < found.size(); ++k) line += (k == 0 ? " " : ", ") + found[k];
    warnings.push_back(std::move(line));
  }
  return warnings;
}

bool placed(const PlacementCheck& check) {
  return std::all_of(check.arrays.begin(), check.arrays.end(),
                     [](const ArrayPages& pages) { return pages.placed(); });
}

PlacementCheck merged_checks(std::span<const PlacementCheck> checks) {
  PlacementCheck merged;
  if (checks.empty()) return merged;
  merged.binding = checks.front().binding;
  // The first run's reason stays unless a later step finds a run that was checked.
  merged.not_checked = checks.front().not_checked;
  for (const PlacementCheck& check : checks) {
    if (check.binding == BindStatus::not_strict) merged.binding = BindStatus::not_strict;
    // A run that was not checked still has its binding looked at above, but adds no counts.
    if (!check.not_checked.empty()) continue;
    merged.not_checked.clear();
    for (const ArrayPages& pages : check.arrays) {
      const auto same = [&pages](const ArrayPages& known) { return known.array == pages.array; };
      auto found = std::find_if(merged.arrays.begin(), merged.arrays.end(), same);
      if (found == merged.arrays.end()) {
        merged.arrays.push_back(pages);
        continue;
      }
      // Once runs disagree the list stays empty, whatever later runs bring. The sums below remain
      // right, as each run counted `on_intended` against its own nodes.
      if (found->intended != pages.intended) found->intended.clear();
      found->sampled += pages.sampled;
      found->on_intended += pages.on_intended;
      for (const auto& [node, count] : pages.on_node) found->on_node[node] += count;
      found->not_present += pages.not_present;
      found->failed += pages.failed;
      if (found->first_failure == 0) found->first_failure = pages.first_failure;
      found->unanswered += pages.unanswered;
    }
  }
  return merged;
}

}  // namespace memband::topology
