// Load-to-use latency: a pointer chase through one random cycle over every cache line of
// a working set, each load's address the value of the one before, so that no two loads of
// a chain overlap; and the workloads that the engine times with it: the chase alone at
// one size, and the chase on one worker while the others load the memory.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "kernels/kernels.hpp"
#include "topology/topology.hpp"

namespace memband::latency {

// How the cycle goes through the lines.
enum class Pattern {
  random,          // across the whole working set (Sattolo's algorithm)
  random_in_page,  // in random order within each page, the pages in order
};

// "random" or "random-in-page".
const char* pattern_name(Pattern pattern);

// The pattern of this name; false when there is none.
bool pattern_from_name(std::string_view name, Pattern& pattern);

// The page of random-in-page, whatever pages the system gives.
inline constexpr std::uint64_t kPageBytes = 4096;

// Lines of `line_bytes` in a page of random-in-page, at least one.
std::uint64_t page_lines(unsigned line_bytes);

// The line size used when the topology gives none.
inline constexpr unsigned kAssumedLineBytes = 64;

// Most chains one chase runs at once: as many as the general registers hold beside the
// loop's counter, so that every chain's pointer stays in a register. Checked in the compiled
// loops: from 15 chains on x86-64 and from 29 on aarch64 some pointers live on the stack,
// and each load of such a chain waits for a reload as well.
#if defined(__x86_64__)
inline constexpr unsigned kMaxChains = 14;
#elif defined(__aarch64__)
inline constexpr unsigned kMaxChains = 28;
#else
inline constexpr unsigned kMaxChains = 12;  // not checked: what 16 general registers hold
#endif

// The successor of every line (next[i] is the line after line i) in one cycle through all
// `lines`, made by Sattolo's algorithm from `seed`: every such cycle equally likely.
std::vector<std::uint64_t> random_cycle(std::uint64_t lines, std::uint64_t seed);

// The successor of every line in one cycle that visits the lines of each page of
// `lines_per_page` in a random order (from `seed`) and the pages in order, the last page's
// last line leading back to the first page.
std::vector<std::uint64_t> in_page_cycle(std::uint64_t lines, std::uint64_t lines_per_page,
                                         std::uint64_t seed);

// The cycle of `pattern` (lines_per_page is used by random_in_page only).
std::vector<std::uint64_t> make_cycle(Pattern pattern, std::uint64_t lines,
                                      std::uint64_t lines_per_page, std::uint64_t seed);

// The lines of a working set in memory, one pointer at the start of each line, on a 2 MiB
// boundary with huge pages asked for, untouched until linked. Linking and checking take no
// memory beyond the lines, so that a chase that could be allocated can be run.
class Chase {
 public:
  Chase() = default;
  Chase(const Chase&) = delete;
  Chase& operator=(const Chase&) = delete;
  ~Chase();

  // The bytes that allocate() takes for `lines` lines of `line_bytes`: whole 2 MiB; the
  // largest number when they do not fit in the address space.
  static std::uint64_t footprint(std::uint64_t lines, unsigned line_bytes);

  // Reserves `lines` lines of `line_bytes` (a power of two, at least a pointer); false when
  // they do not fit in the address space or memory.
  bool allocate(std::uint64_t lines, unsigned line_bytes);
  // Makes each line point at the line `next` names (next.size() == lines()).
  void link(std::span<const std::uint64_t> next);
  // Makes the lines the cycle of `pattern` from `seed`, the one make_cycle() gives (with
  // page_lines() lines to a page), built in the lines themselves.
  void link(Pattern pattern, std::uint64_t seed);

  // What following the pointers from line 0 found.
  struct Check {
    bool whole = false;       // back at line 0 after exactly lines() loads, and not before
    std::uint64_t loads = 0;  // loads until back at line 0, at most lines()
  };
  // Follows the cycle from line 0 for at most lines() loads, and puts into `heads` (1 or
  // more) as many starts spread evenly along it, the first at line 0.
  Check check(std::span<const void*> heads) const;

  // Binds the allocated lines, not yet linked, as `plan` says; `error` says why it failed.
  topology::BindStatus bind(const topology::MemoryPlan& plan, std::string& error);

  std::uint64_t lines() const { return lines_; }
  std::uint64_t bytes() const { return lines_ * line_bytes_; }
  const void* data() const { return slots_; }

 private:
  const void** slots_ = nullptr;
  std::size_t mapped_ = 0;  // bytes mapped from slots_
  std::uint64_t lines_ = 0;
  unsigned line_bytes_ = 0;
};

// Follows `heads.size()` chains (1 to kMaxChains) `steps` loads each, interleaved, every
// chain's pointer kept in a register; each head ends where its chain stopped.
void chase(std::span<const void*> heads, std::uint64_t steps);

// About `iterations` processor cycles of doing nothing, kept by the compiler.
void spin(std::uint64_t iterations);

// Loads a chain makes in one pass of a latency task, and in one block of a window.
inline constexpr std::uint64_t kStepsPerPass = 1024;

// Loads of one pass of the latency worker of a loaded run (its warm-up, which sets how long
// a window lasts): some milliseconds, so that the load workers run far longer than they
// wait between windows. The load workers' warm-up pass ends with the chase's.
inline constexpr std::uint64_t kLoadedPassSteps = std::uint64_t{1} << 15;

// The largest delay of a loaded run, in spin iterations: about 90 us at 3 GHz. A window
// closes when the chase's time is up, and each load worker then finishes its block, delay
// included: the block must stay a small part of a window (some milliseconds for a chase in
// main memory), or the windows, and so each point, would last as long as the delay made them.
inline constexpr std::uint64_t kMaxDelay = std::uint64_t{1} << 18;

// Where a workload's memory goes and who says where it went: the plan for its workers (worker
// 0 the chasing one), and the kernel's answers or, in tests, made-up ones. By default each
// worker's first touch places its memory, and nothing is checked.
struct MemorySetup {
  topology::MemoryPlan plan;
  topology::PageLocator* locator = nullptr;  // nullptr: the kernel's (move_pages)
};

// The lines' pages of `chase` as `locator` answers for them, where `plan` means them to be
// for worker 0: one share, of the array "chase".
topology::SharePages chase_pages(const Chase& chase, const MemorySetup& memory);

// What a latency point chases.
struct ChaseSpec {
  std::uint64_t lines = 0;
  unsigned line_bytes = kAssumedLineBytes;
  Pattern pattern = Pattern::random;
  std::uint64_t seed = 1;
};

// The chase alone on one worker: task i follows chain_counts[i] chains, a pass kStepsPerPass
// loads of each; what a pass counts is the loads of each chain, so that a sample's bytes are
// the loads each chain made one after another, and its seconds over them the wait of one
// load. The cycle is built, linked and checked on the pinned worker in prepare(). Before its
// first pass, a task's chains walk the cycle once over between them (lines / chains loads
// each, each chain up to where the next began), so that every line a pass loads was last
// loaded a whole cycle of loads before, as in a long chase, whatever task ran before: the
// check's walk, from line 0 back to it, serves a first task of 1 chain.
class LatencyWorkload final : public engine::Workload {
 public:
  LatencyWorkload(ChaseSpec spec, std::vector<unsigned> chain_counts, MemorySetup memory = {});

  // False (and nothing measured) when the lines cannot be allocated; after it, no worker
  // allocates memory.
  bool allocate();
  // After allocate(): binds the lines as the memory setup's plan says (first touch where it
  // binds none); failed or unavailable, with `error`, when the system refuses.
  topology::BindStatus bind(std::string& error);

  void prepare(std::size_t worker) override;
  void run(std::size_t worker, std::size_t task, std::uint64_t passes) override;
  double block(std::size_t worker, std::size_t task) override;
  double per_pass(std::size_t task) const override;

  // What the check in prepare() found.
  const Chase::Check& check() const { return check_; }
  // Bytes of the lines on huge pages once linked; nothing when the system does not say.
  std::optional<std::uint64_t> huge_page_bytes() const { return huge_page_bytes_; }
  // The loads each chain of task `task` made before its first pass.
  std::uint64_t lead_in(std::size_t task) const { return lead_in_.at(task); }
  // How the lines were bound and where their sampled pages were once linked; not checked
  // without a plan.
  topology::PlacementCheck placement() const;

 private:
  // Walks the cycle with the chains of `task` unless they walked it last.
  void begin(std::size_t task);

  static constexpr std::size_t kCheckWalked = static_cast<std::size_t>(-1);
  ChaseSpec spec_;
  std::vector<unsigned> chain_counts_;
  MemorySetup memory_;
  topology::BindStatus binding_ = topology::BindStatus::first_touch;
  topology::SharePages pages_;
  Chase chase_;
  Chase::Check check_;
  std::optional<std::uint64_t> huge_page_bytes_;
  std::vector<const void*> starts_;              // the most chains', spread along the cycle
  std::vector<std::vector<const void*>> heads_;  // of each task, where its chains are
  std::vector<std::uint64_t> lead_in_;           // of each task
  std::size_t walked_ = kCheckWalked;            // the task that walked the cycle last
};

// How a loaded run loads the memory.
struct LoadSpec {
  engine::Kernel kernel;                             // read, copy, triad, write, ...
  const kernels::Kernels* implementation = nullptr;  // its code and stores
  std::uint64_t elements = 0;                        // per array, over all load workers
  // Per task, in order: spin iterations after each block of kLoadBlockElements, each at
  // most kMaxDelay.
  std::vector<std::uint64_t> delays;
};

// Elements of each array a load worker runs its kernel over between two delays: 128 lines
// of doubles, long enough that a call's own cost stays a few percent of its streaming (at
// 32 lines it took over a quarter of the bandwidth here).
inline constexpr std::uint64_t kLoadBlockElements = 1024;

// One sample of a loaded run: the latency worker's loads and the load workers' bytes in it.
struct LoadedCounts {
  double seconds = 0.0;        // the sample's, as the engine timed it
  double chase_seconds = 0.0;  // of the chase itself: in a window, its first block to its last
  double loads = 0.0;
  double bytes = 0.0;
};

// Worker 0 chases one chain through its lines while workers 1, 2, ... run the load kernel
// over their shares of three arrays, a delay after each block; task i uses delays[i]. In a
// window, worker 0 counts loads and the others bytes (counted as the bandwidth engine counts
// them: words x 8 x elements). The chase times its own blocks by `clock` (the team's): a
// window's seconds also hold the wait for the load workers' last blocks, when the chase loads
// nothing.
class LoadedWorkload final : public engine::Workload {
 public:
  LoadedWorkload(ChaseSpec chase, LoadSpec load, std::size_t load_workers, engine::Clock& clock,
                 MemorySetup memory = {});
  LoadedWorkload(const LoadedWorkload&) = delete;
  LoadedWorkload& operator=(const LoadedWorkload&) = delete;
  ~LoadedWorkload() override;

  // False (and nothing measured) when the lines or the arrays cannot be allocated.
  bool allocate();
  // After allocate(): binds the lines and the arrays as the memory setup's plan says;
  // failed or unavailable, with `error`, when the system refuses.
  topology::BindStatus bind(std::string& error);
  // How the lines and arrays were bound, and where the sampled pages of the chase's lines and
  // of each load worker's share of a, b and c were after their first touch.
  topology::PlacementCheck placement() const;

  void prepare(std::size_t worker) override;
  void run(std::size_t worker, std::size_t task, std::uint64_t passes) override;
  double block(std::size_t worker, std::size_t task) override;
  double per_pass(std::size_t task) const override;
  void sample_done(std::size_t task, std::span<const double> worker_counts,
                   double seconds) override;

  // Every sample's counts of task `task`, warm-up ones first, in order: the engine's counted
  // samples of the task are the last ones.
  const std::vector<LoadedCounts>& counts(std::size_t task) const { return counts_.at(task); }
  const Chase::Check& check() const { return check_; }
  std::optional<std::uint64_t> huge_page_bytes() const { return huge_page_bytes_; }
  // The blocks load worker `worker` (1, 2, ...) has run.
  std::uint64_t blocks(std::size_t worker) const { return states_.at(worker).blocks; }
  // The load's three arrays, each load worker's share of them as engine::worker_share()
  // gives it among the load workers (nullptr before allocate()).
  std::array<double*, 3> load_arrays() const { return {a_, b_, c_}; }

 private:
  struct alignas(64) LoadState {
    engine::Share share;       // of the arrays, set in prepare()
    std::uint64_t next = 0;    // where the worker's next block starts, within its share
    double sink = 0.0;         // what the read kernel summed, kept
    std::uint64_t blocks = 0;  // run so far
    std::uint64_t runs = 0;    // passes in step begun so far
  };
  alignas(64) std::atomic<std::uint64_t> chase_runs_{0};  // the chase's passes in step ended
  engine::Clock& clock_;
  MemorySetup memory_;
  topology::BindStatus binding_ = topology::BindStatus::first_touch;
  std::vector<std::vector<topology::SharePages>> pages_;  // the chase's, then a's, b's, c's
  std::size_t array_bytes_ = 0;                           // mapped for each of a, b and c
  bool chase_timed_ = false;  // the chase's first block of the sample has begun
  double chase_start_s_ = 0.0;
  double chase_end_s_ = 0.0;
  ChaseSpec chase_spec_;
  LoadSpec load_;
  std::size_t load_workers_;
  Chase chase_;
  Chase::Check check_;
  std::optional<std::uint64_t> huge_page_bytes_;
  std::vector<const void*> head_;
  double* a_ = nullptr;
  double* b_ = nullptr;
  double* c_ = nullptr;
  std::vector<LoadState> states_;
  std::vector<std::vector<LoadedCounts>> counts_;
};

// One chain count at one size of a latency sweep; the samples' bytes are the loads of each
// chain (bytes_per_pass: of each chain in one pass).
struct ChainSamples {
  unsigned chains = 1;
  engine::KernelSamples samples;
};

// What a chase's samples give, from clean samples only (all when none is clean), as
// engine::summarize() takes them: each sample's bytes are the loads each of its chains
// made, one after another, so that ns per load is the wait of one load in its chain.
struct LatencySummary {
  double best_ns = 0.0;  // per load
  double median_ns = 0.0;
  double worst_ns = 0.0;
  double spread = 0.0;  // as engine::summarize() gives it: of the middle 80 % over the median
  std::size_t counted = 0;
  std::size_t clean = 0;
};
LatencySummary summarize_latency(const engine::KernelSamples& samples);

// The loads one core keeps in flight at one size, from its chain counts (--chains first,
// then 1 chain): K x latency(1) / latency(K) of the median ns per load; 0 without both.
double loads_in_flight(std::span<const ChainSamples> chains);

// Whether loads_in_flight(chains) can be loads in flight: from 1 to the chains, give or
// take the spread that memband still calls steady (5 %); true without the figure. Outside,
// the two chain counts' figures were disturbed or measured with the lines in different
// caches.
bool in_flight_plausible(std::span<const ChainSamples> chains);

// The counted samples of a loaded task: the engine's samples (seconds, disturbance) with
// the workload's counts of the same samples, split into the latency worker's loads (as
// bytes, over the chase's own seconds) and the load workers' bytes (over the sample's).
// False when the two do not line up.
bool split_loaded_samples(const engine::KernelSamples& measured,
                          const std::vector<LoadedCounts>& counts, engine::KernelSamples& latency,
                          engine::KernelSamples& bandwidth);

}  // namespace memband::latency
