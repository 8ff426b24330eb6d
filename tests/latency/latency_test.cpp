// The chase: its cycles, the check that finds a broken one, and the latency and loaded
// workloads timed by the engine on a clock made up for the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>
#include <vector>

#include "latency/latency.hpp"
#include "tests/support/engine_doubles.hpp"

// Every plain allocation of this program, counted; the next one refused when asked. Not
// inlined, so that the compiler sees no free() of what new gave.
std::atomic<std::size_t> allocations{0};
std::atomic<bool> refuse_next{false};

__attribute__((noinline)) void* operator new(std::size_t bytes) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // exchange() clears the flag as it reads it, so one request refuses one allocation and the test
  // framework's later ones succeed. The refused allocation has already been counted.
  if (refuse_next.exchange(false)) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // asked for.
  if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) return memory;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* memory) noexcept { std::free(memory); }
// The sized form must be replaced too: memory from this new comes from malloc, so both forms have
// to give it back with free.
__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace memband::latency {
namespace {

using testing::QuietAccounting;
using testing::SteppingClock;

// One object for every team in these tests; a team keeps only its address, so it has to outlive
// each measurement.
QuietAccounting quiet;

// The lines visited from line 0 until line 0 comes back, at most next.size() + 1.
std::uint64_t cycle_length(const std::vector<std::uint64_t>& next) {
  std::uint64_t line = 0;
  std::uint64_t length = 0;
  do {
    line = next.at(line);
    ++length;
  } while (line != 0 && length <= next.size());
  return length;
}

TEST(MembandCycle, EveryLineOnceInOneCycleForEveryPatternAndSize) {
  const std::uint64_t sizes[] = {1, 2, 3, 64, 100, 1000, 4096, 65537};
  for (const Pattern pattern : {Pattern::random, Pattern::random_in_page}) {
    for (const std::uint64_t lines : sizes) {
      const std::vector<std::uint64_t> next = make_cycle(pattern, lines, 64, 7);
      ASSERT_EQ(next.size(), lines) << pattern_name(pattern) << ", " << lines << " lines";
      std::vector<std::uint64_t> sorted = next;
      std::sort(sorted.begin(), sorted.end());
      for (std::uint64_t i = 0; i < lines; ++i) {
        ASSERT_EQ(sorted[i], i) << pattern_name(pattern) << ", " << lines
                                << " lines: not every line has one predecessor";
      }
      EXPECT_EQ(cycle_length(next), lines) << pattern_name(pattern) << ", " << lines << " lines";
    }
  }
}

TEST(MembandCycle, ASeedGivesTheSameCycleAndAnotherSeedAnother) {
  for (const Pattern pattern : {Pattern::random, Pattern::random_in_page}) {
    const auto first = make_cycle(pattern, 1000, 64, 42);
    EXPECT_EQ(make_cycle(pattern, 1000, 64, 42), first) << pattern_name(pattern);
    EXPECT_NE(make_cycle(pattern, 1000, 64, 43), first) << pattern_name(pattern);
  }
  // The generator's outputs are fixed by the standard: the same cycle on every build.
  EXPECT_EQ(random_cycle(8, 1), (std::vector<std::uint64_t>{4, 3, 1, 5, 7, 6, 0, 2}));
}

TEST(MembandCycle, RandomInPageStaysInEachPageButForItsLastLine) {
  const struct {
    std::uint64_t lines, per_page;
  } cases[] = {{4096, 64}, {1000, 64}, {130, 64}, {64, 64}, {96, 32}, {7, 2}};
  for (const auto& c : cases) {
    const std::vector<std::uint64_t> next = in_page_cycle(c.lines, c.per_page, 3);
    std::vector<std::uint64_t> leaving;  // of each page, the lines whose successor is elsewhere
    // Rounded up, so a short last page counts: 130 lines of 64 make 3 pages, the last with 2
    // lines, and 7 lines of 2 make 4, the last with a single line that must lead straight out.
    const std::uint64_t pages = (c.lines + c.per_page - 1) / c.per_page;
    leaving.assign(pages, 0);
    for (std::uint64_t line = 0; line < c.lines; ++line) {
      const std::uint64_t page = line / c.per_page;
      const std::uint64_t to = next[line] / c.per_page;
      // With one page no line can leave it, so nothing is skipped: each line goes on to the check
      // below, where (0 + 1) % 1 is page 0 again. The count of leaving lines is then not checked.
      if (to == page && pages > 1) continue;
      ++leaving[page];
      EXPECT_EQ(to, (page + 1) % pages) << c.lines << " lines of " << c.per_page << ": line "
                                        << line << " leaves page " << page << " for page " << to;
    }
    for (std::uint64_t page = 0; page < pages && pages > 1; ++page) {
      // One way out of each page, always to the next and from the last to the first, means that a
      // walk finishes a page before it moves on.
      EXPECT_EQ(leaving[page], 1u) << c.lines << " lines of " << c.per_page << ", page " << page;
    }
    EXPECT_EQ(cycle_length(next), c.lines) << c.lines << " lines of " << c.per_page;
  }
}

TEST(MembandChase, TheCycleBuiltInTheLinesIsItsSeedsAndTakesNoMemoryBesideThem) {
  for (const Pattern pattern : {Pattern::random, Pattern::random_in_page}) {
    for (const unsigned line_bytes : {8u, 64u, 256u, 8192u}) {
      for (const std::uint64_t lines : {1u, 2u, 3u, 64u, 65u, 1000u, 4097u}) {
        Chase chase;
        ASSERT_TRUE(chase.allocate(lines, line_bytes));
        // Read after allocate() and just before link(), so that only link() can change it. The
        // comparison table below allocates too, and so must come after the check.
        const std::size_t before = allocations.load();
        chase.link(pattern, 11);
        EXPECT_EQ(allocations.load(), before)
            << pattern_name(pattern) << ", " << lines << " lines of " << line_bytes
            << ": linking allocated memory, which a chase that fits may not find";
        // link() must build the same cycle in place that make_cycle() returns as a table for this
        // pattern, seed and number of lines in a page.
        const std::vector<std::uint64_t> next =
            make_cycle(pattern, lines, page_lines(line_bytes), 11);
        const char* const base = static_cast<const char*>(chase.data());
        for (std::uint64_t line = 0; line < lines; ++line) {
          const char* const slot = base + line * line_bytes;
          // A line begins with the address of its successor line. The distance from the base
          // divided by the line size turns that address back into a line number.
          const char* const to = *reinterpret_cast<const char* const*>(slot);
          ASSERT_EQ(static_cast<std::uint64_t>(to - base) / line_bytes, next[line])
              << pattern_name(pattern) << ", " << lines << " lines of " << line_bytes
              << ": the successor of line " << line;
        }
      }
    }
  }
}

TEST(MembandChase, NoMemoryIsAnAnswerNotAnException) {
  // What allocate() cannot have is a failed allocation, which the commands report.
  LatencyWorkload latency({64, 64, Pattern::random, 1}, {4, 1});
  // Set only after the workload is constructed, so that the refusal falls on the first allocation
  // inside allocate().
  refuse_next = true;
  // Starts as true so that the check below cannot pass merely because the assignment never took
  // place.
  bool allocated = true;
  EXPECT_NO_THROW(allocated = latency.allocate());
  EXPECT_FALSE(allocated) << "the chains' starts could not be had";
  // The loaded run's counts are kept on worker 0 amid the samples: without memory, the
  // task's counts are dropped, which split_loaded_samples() then finds.
  SteppingClock clock(1.0);
  LoadedWorkload loaded({64, 64, Pattern::random, 1},
                        {engine::kernel_named("read"), &kernels::plain_kernels(), 64, {0}}, 1,
                        clock);
  ASSERT_TRUE(loaded.allocate());
  const double counts[] = {1024.0, 8192.0};
  // The first counts are kept normally. The refused second call must then drop them as well: a
  // list with a gap could pair counts with the wrong samples.
  loaded.sample_done(0, counts, 0.5);
  refuse_next = true;
  EXPECT_NO_THROW(loaded.sample_done(0, counts, 0.5));
  EXPECT_TRUE(loaded.counts(0).empty());
  loaded.sample_done(0, counts, 0.5);
  // Counting starts again after the drop, so three samples leave one entry here, and the shorter
  // list gives the loss away.
  EXPECT_EQ(loaded.counts(0).size(), 1u);
  // Should a call above not have allocated at all, the flag would still be set and would break an
  // allocation in some later test.
  refuse_next = false;
}

TEST(MembandChase, TheFootprintIsWhatAllocateTakes) {
  const struct {
    std::uint64_t lines;
    unsigned line_bytes;
    std::uint64_t bytes;
  } cases[] = {
      {1, 64, 2u << 20},
      {32768, 64, 2u << 20},
      {32769, 64, 4u << 20},
      {std::uint64_t{1} << 24, 64, std::uint64_t{1} << 30},
      {std::uint64_t{1} << 60, 64, std::numeric_limits<std::uint64_t>::max()},
  };
  // The size is rounded up to whole 2 MiB steps: 32768 lines of 64 bytes fill one exactly, and one
  // line more takes a second. 2^60 lines of 64 bytes would be 2^66, which does not fit in 64 bits;
  // the answer is then the largest value, not a wrapped small one.
  for (const auto& c : cases) {
    EXPECT_EQ(Chase::footprint(c.lines, c.line_bytes), c.bytes)
        << c.lines << " lines of " << c.line_bytes;
  }
  Chase too_big;
  EXPECT_FALSE(too_big.allocate(std::uint64_t{1} << 60, 64)) << "more than the address space";
}

TEST(MembandChase, TheCheckFindsAWholeCycleAndABrokenOne) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> next;
    bool whole;
    std::uint64_t loads;
  } cases[] = {
      {"one cycle of 6", {3, 0, 5, 4, 2, 1}, true, 6},
      {"one line", {0}, true, 1},
      {"two cycles of 3", {1, 2, 0, 4, 5, 3}, false, 3},
      {"a line that leads back to itself", {0, 2, 1}, false, 1},
      {"a tail into a cycle without line 0", {1, 2, 1}, false, 3},
  };
  for (const auto& c : cases) {
    for (const unsigned line_bytes : {8u, 64u, 128u}) {
      Chase chase;
      ASSERT_TRUE(chase.allocate(c.next.size(), line_bytes)) << c.what;
      // This link() takes the successors as given, which lets the test build cycles that are
      // broken on purpose.
      chase.link(c.next);
      std::vector<const void*> heads(2);
      const Chase::Check check = chase.check(heads);
      EXPECT_EQ(check.whole, c.whole) << c.what << ", lines of " << line_bytes;
      EXPECT_EQ(check.loads, c.loads) << c.what << ", lines of " << line_bytes;
      // The chain starts are filled in even when the check fails, so a caller never holds a null
      // one.
      EXPECT_NE(heads[1], nullptr) << c.what << ": every chain has a start";
    }
  }
}

TEST(MembandChase, ChainsStartSpreadAlongTheCycleAndEachFollowsIt) {
  // The identity shifted by one: line i leads to i + 1, so positions are line numbers.
  const std::uint64_t lines = 100;
  std::vector<std::uint64_t> next(lines);
  for (std::uint64_t i = 0; i < lines; ++i) next[i] = (i + 1) % lines;
  Chase lines_of_set;
  ASSERT_TRUE(lines_of_set.allocate(lines, 64));
  lines_of_set.link(next);
  const auto line_of = [&](const void* p) {
    return static_cast<std::uint64_t>(static_cast<const char*>(p) -
                                      static_cast<const char*>(lines_of_set.data())) /
           64;
  };
  for (const unsigned chains : {1u, 3u, 4u, 7u, kMaxChains}) {
    std::vector<const void*> heads(chains);
    ASSERT_TRUE(lines_of_set.check(heads).whole) << chains << " chains";
    for (unsigned k = 0; k < chains; ++k) {
      // Multiplying before dividing spreads the rounding: 3 chains over 100 lines start at 0, 33
      // and 66, and the last of 7 at 85.
      EXPECT_EQ(line_of(heads[k]), k * lines / chains) << chains << " chains, chain " << k;
    }
    chase(heads, 250);
    for (unsigned k = 0; k < chains; ++k) {
      EXPECT_EQ(line_of(heads[k]), (k * lines / chains + 250) % lines)
          << chains << " chains, chain " << k << " after 250 loads";
    }
  }
}

// No minimum time and a single clock resolution keep the samples short, and the tests below count
// on exactly three of them for each task.
engine::Sampling quick_sampling(engine::Timing timing) {
  engine::Sampling sampling;
  sampling.min_time_s = 0.0;
  sampling.repetitions = 3;
  sampling.resolutions_per_sample = 1.0;
  sampling.timing = timing;
  return sampling;
}

// Measures `tasks` chain counts of `workload` in step on one unpinned worker, each sample
// one step of the stepping clock (0.125 s).
bool measure_in_step(LatencyWorkload& workload, std::size_t tasks,
                     engine::Measurement& measurement) {
  SteppingClock clock(0.125);
  engine::SampleHook hook;
  engine::Progress progress;
  const engine::Team team{{{}}, &clock, &hook, &progress, &quiet};
  // The kernels are left at their default; here it is their number that matters, one for each
  // chain count to measure.
  const std::vector<engine::Kernel> kernels(tasks);
  std::string error;
  const engine::RunStatus status = engine::measure(
      team, workload, quick_sampling(engine::Timing::step), kernels, measurement, error);
  // The failure is recorded here with the engine's message, and the result is returned as well so
  // that the caller can stop before reading an empty measurement.
  EXPECT_EQ(status, engine::RunStatus::ok) << error;
  return status == engine::RunStatus::ok;
}

TEST(MembandLatencyWorkload, EveryTaskWalksTheCycleOnceBeforeItsFirstPass) {
  // A chain count measured after another would otherwise load lines the one before had
  // just brought into the caches; only a first task of 1 chain goes on from the check's walk.
  const struct {
    std::vector<unsigned> chains;
    std::uint64_t lines;
    // Lines divided by chains and rounded up, so that the chains together cover the whole cycle:
    // 1000 lines take 334 loads from each of 3 chains, 1002 in all, where 333 would leave a line
    // out. A first task of one chain needs 0.
    std::vector<std::uint64_t> lead_in;  // loads of each chain, per task
  } cases[] = {
      {{1}, 1000, {0}},
      {{4, 1}, 1000, {250, 1000}},
      {{3, 1}, 1000, {334, 1000}},
      {{kMaxChains, 1}, 257, {(257 + kMaxChains - 1) / kMaxChains, 257}},
  };
  for (const auto& c : cases) {
    LatencyWorkload workload({c.lines, 64, Pattern::random, 9}, c.chains);
    ASSERT_TRUE(workload.allocate());
    engine::Measurement measurement;
    ASSERT_TRUE(measure_in_step(workload, c.chains.size(), measurement));
    for (std::size_t t = 0; t < c.chains.size(); ++t) {
      EXPECT_EQ(workload.lead_in(t), c.lead_in[t])
          << c.chains[t] << " chains, task " << t << " of " << c.chains.size() << ", " << c.lines
          << " lines";
    }
  }
}

TEST(MembandLatencyWorkload, ASampleCountsItsLoadsAndLastsItsSeconds) {
  // Every sample lasts one step of the clock: 0.125 s; its loads are whole passes.
  const struct {
    std::vector<unsigned> chains;
    std::uint64_t lines;
  } cases[] = {{{1}, 64}, {{4, 1}, 1000}, {{kMaxChains, 1}, 257}};
  for (const auto& c : cases) {
    LatencyWorkload workload({c.lines, 64, Pattern::random, 9}, c.chains);
    ASSERT_TRUE(workload.allocate());
    engine::Measurement measurement;
    ASSERT_TRUE(measure_in_step(workload, c.chains.size(), measurement));
    // Checked after the measurement, so it also shows that the timed passes left the links as they
    // were.
    EXPECT_TRUE(workload.check().whole) << c.lines << " lines";
    ASSERT_EQ(measurement.tasks.size(), c.chains.size());
    for (std::size_t t = 0; t < c.chains.size(); ++t) {
      const engine::KernelSamples& samples = measurement.tasks[t];
      // The engine's byte fields carry loads here, not bytes. A pass counts the loads of a single
      // chain, whatever the number of chains.
      EXPECT_EQ(samples.bytes_per_pass, kStepsPerPass) << c.chains[t] << " chains: each chain's";
      ASSERT_EQ(samples.samples.size(), 3u);
      for (const engine::Sample& sample : samples.samples) {
        // 0.125 is a power of two, so the differences of clock readings are exact and need no
        // tolerance.
        EXPECT_EQ(sample.seconds, 0.125) << c.chains[t] << " chains";
        EXPECT_EQ(sample.bytes,
                  static_cast<double>(samples.bytes_per_pass * samples.passes_per_sample))
            << c.chains[t] << " chains";
      }
    }
  }
}

TEST(MembandLoadedWorkload, EachSampleSplitsIntoTheChasersLoadsAndTheLoadersBytes) {
  const std::uint64_t elements = 4 * kLoadBlockElements;  // two whole blocks a worker
  for (const char* name : {"read", "copy", "triad", "write"}) {
    const engine::Kernel kernel = engine::kernel_named(name);
    // The last list holds the delays, one for each task: the first task runs the loaders with a
    // delay of 100, the second with none.
    LoadSpec load{kernel, &kernels::plain_kernels(), elements, {100, 0}};
    SteppingClock clock(0.125);
    LoadedWorkload workload({512, 64, Pattern::random, 5}, load, 2, clock);
    ASSERT_TRUE(workload.allocate()) << name;
    engine::SampleHook hook;
    engine::Progress progress;
    // Three unpinned workers: worker 0 runs the chase, and workers 1 and 2 are the two loaders
    // given to the workload.
    const engine::Team team{{{}, {}, {}}, &clock, &hook, &progress, &quiet};
    const std::vector<engine::Kernel> tasks(2, kernel);
    engine::Measurement measurement;
    std::string error;
    ASSERT_EQ(engine::measure(team, workload, quick_sampling(engine::Timing::window), tasks,
                              measurement, error),
              engine::RunStatus::ok)
        << name << ": " << error;
    EXPECT_TRUE(workload.check().whole) << name;
    // Each word is a double of 8 bytes. The elements divide evenly into blocks, so the loaders'
    // bytes must be a whole multiple of this.
    const double block_bytes = engine::words_per_element(kernel) * 8.0 * kLoadBlockElements;
    for (std::size_t t = 0; t < 2; ++t) {
      engine::KernelSamples latency, bandwidth;
      ASSERT_TRUE(
          split_loaded_samples(measurement.tasks[t], workload.counts(t), latency, bandwidth))
          << name << ", task " << t;
      ASSERT_EQ(latency.samples.size(), 3u) << name;
      for (std::size_t i = 0; i < 3; ++i) {
        const double loads = latency.samples[i].bytes;
        const double bytes = bandwidth.samples[i].bytes;
        EXPECT_GT(loads, 0.0) << name << ", task " << t << ", sample " << i;
        EXPECT_EQ(std::fmod(loads, static_cast<double>(kStepsPerPass)), 0.0) << name;
        EXPECT_EQ(std::fmod(bytes, block_bytes), 0.0) << name << ": " << bytes;
        // The engine adds up what all workers report, loads and bytes together; the split has to
        // divide that sum without losing or inventing any.
        EXPECT_EQ(loads + bytes, measurement.tasks[t].samples[i].bytes)
            << name << ": the engine's count is the two together";
        EXPECT_EQ(bandwidth.samples[i].seconds, measurement.tasks[t].samples[i].seconds) << name;
        // The chase's own time: a reading before its first block and after each, between
        // which the engine reads once per block; not the window's wait for the load workers.
        const double blocks = loads / static_cast<double>(kStepsPerPass);
        // One block lies between two neighbouring readings, which is one step. Each further block
        // adds two, the engine's reading and the chase's own: 3 blocks give 5 steps, or 0.625 s.
        EXPECT_EQ(latency.samples[i].seconds, 0.125 * (2.0 * blocks - 1.0))
            << name << ", task " << t << ", sample " << i << " of a window of "
            << measurement.tasks[t].samples[i].seconds << " s";
      }
    }
    // Counts that do not line up with the engine's samples are refused.
    std::vector<LoadedCounts> shifted = workload.counts(0);
    // A single entry that is one second off must be enough to refuse the whole list, as must a
    // list with no entries.
    shifted.back().seconds += 1.0;
    engine::KernelSamples latency, bandwidth;
    EXPECT_FALSE(split_loaded_samples(measurement.tasks[0], shifted, latency, bandwidth)) << name;
    EXPECT_FALSE(split_loaded_samples(measurement.tasks[0], {}, latency, bandwidth)) << name;
  }
}

TEST(MembandLoadedWorkload, ALoadWorkersWarmUpPassEndsWithTheChasesWhateverItsDelay) {
  // The warm-up sample sets how long a window lasts: it may not grow with the delay.
  for (const std::uint64_t passes : {1u, 3u}) {
    LoadSpec load{engine::kernel_named("read"),
                  &kernels::plain_kernels(),
                  4 * kLoadBlockElements,
                  {kMaxDelay}};
    SteppingClock clock(1.0);
    LoadedWorkload workload({64, 64, Pattern::random, 5}, load, 1, clock);
    ASSERT_TRUE(workload.allocate());
    // Both workers are prepared before either runs.
    workload.prepare(0);
    workload.prepare(1);
    // The calls are made in turn on one thread, the chase first, so its passes are over when the
    // load worker starts. That worker must then stop after one block, whether 1 or 3 passes were
    // asked for and although its delay is the longest allowed.
    workload.run(0, 0, passes);
    workload.run(1, 0, passes);
    EXPECT_EQ(workload.blocks(1), 1u)
        << passes << " passes: the chase's pass had ended, one block was enough";
    workload.run(0, 0, passes);
    workload.run(1, 0, passes);
    // The count runs on across calls: one block from each. A second run that took the first run's
    // end for its own, or waited for it, would not show as exactly one more.
    EXPECT_EQ(workload.blocks(1), 2u) << passes << " passes, the second time";
  }
}

TEST(MembandLoadedWorkload, ABlockCountsItsKernelsBytesOverWholeLinesOfEachArray) {
  const struct {
    const char* kernel;
    unsigned words;
  } cases[] = {{"read", 1}, {"copy", 2}, {"triad", 3}, {"write", 1}};
  // 40 elements are 320 bytes, five whole 64-byte lines, so the short block at the end of a share
  // still ends on a line boundary.
  constexpr std::uint64_t kShare = kLoadBlockElements + 40;
  for (const auto& c : cases) {
    // Each of two shares is one block and 40 elements more.
    LoadSpec load{engine::kernel_named(c.kernel), &kernels::plain_kernels(), 2 * kShare, {0}};
    SteppingClock clock(1.0);
    LoadedWorkload workload({64, 64, Pattern::random, 5}, load, 2, clock);
    ASSERT_TRUE(workload.allocate()) << c.kernel;
    const double block = 8.0 * c.words * kLoadBlockElements;
    for (const std::size_t worker : {1, 2}) {
      workload.prepare(worker);
      EXPECT_EQ(workload.block(worker, 0), block) << c.kernel << ", worker " << worker;
      // The second call finds only 40 elements left in the share and must count just those: 320
      // bytes for read, 960 for triad with its three arrays. The third call starts the share again
      // with a full block.
      EXPECT_EQ(workload.block(worker, 0), 8.0 * c.words * 40)
          << c.kernel << ", worker " << worker << ": the rest of its share";
      EXPECT_EQ(workload.block(worker, 0), block) << c.kernel << ": round again";
    }
    workload.prepare(0);
    // Worker 0 answers in loads, not bytes, and its block is one pass of the chase.
    EXPECT_EQ(workload.block(0, 0), static_cast<double>(kStepsPerPass)) << "the chase's loads";
    EXPECT_TRUE(workload.check().whole);
  }
}

}  // namespace
}  // namespace memband::latency
