// The measurement engine: pinned workers run a workload together, in step (every worker
// one share of the work, the sample ending with the last) or in a time window (every
// worker streaming blocks until the window closes), timed by a replaceable clock, each
// sample told clean or disturbed from the scheduler's own accounting. Bandwidth is one
// workload: three first-touched arrays, the kernels of a table, validation afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/kernels.hpp"
#include "topology/topology.hpp"

namespace memband::engine {

// The arrays a kernel reads or writes, as bits.
enum ArrayBits : unsigned { kArrayA = 1u, kArrayB = 2u, kArrayC = 4u };

// The three arrays of one worker's share.
struct Arrays {
  double* a;
  double* b;
  double* c;
};

// Everything the engine and the reports know of one kernel; its loops are in kernels/.
struct KernelSpec {
  const char* name;         // "copy"
  const char* formula;      // "c=a", as --help shows it
  const char* description;  // one line: what one element of a pass does
  unsigned words;           // 8-byte words counted per element of one pass
  unsigned reads;           // ArrayBits of the arrays it reads
  unsigned writes;          // ArrayBits of the array it writes (one at most)
  // What one element of the written array becomes, from one element each of a, b and c,
  // by the loop's own double operations; unused when the kernel writes nothing.
  double (*element)(double a, double b, double c);
  // `passes` passes of `code` over n elements of `arrays`; returns the last pass's sum of a
  // for a kernel that sums (`sums`), else 0.
  double (*run)(const kernels::Kernels& code, Arrays arrays, std::size_t n, std::uint64_t passes);
  bool sums;  // run() returns a sum of a, which validation checks against its bound
};

// Every kernel, in the order memband runs them when none are named.
std::span<const KernelSpec> kernel_table();

// A kernel: its row of kernel_table().
struct Kernel {
  std::uint8_t index = 0;
  const KernelSpec& spec() const { return kernel_table()[index]; }
  bool operator==(const Kernel&) const = default;
};

// Every kernel, in table order.
std::vector<Kernel> all_kernels();

// "copy", "scale", ...
const char* kernel_name(Kernel kernel);

// The kernel of this name; false when there is none.
bool kernel_from_name(std::string_view name, Kernel& kernel);

// The kernel of a name that is in the table (asserted), e.g. in tests.
Kernel kernel_named(std::string_view name);

// Words of 8 bytes counted per element of one pass.
unsigned words_per_element(Kernel kernel);

// How many of the arrays a, b and c the kernel touches.
unsigned arrays_touched(Kernel kernel);

// What the arrays hold before the first kernel, and the constants of the kernels.
inline constexpr double kStartA = 1.0;
inline constexpr double kStartB = 2.0;
inline constexpr double kStartC = 0.0;
inline constexpr double kScalar = 3.0;
inline constexpr double kWriteValue = 0.5;

// A monotonic clock in seconds; tests replace it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since some fixed moment.
  virtual double now_s() = 0;
  // What the reports call it: "steady_clock" (shown as "steady clock").
  virtual const char* name() const = 0;
};

// std::chrono::steady_clock.
class SteadyClock final : public Clock {
 public:
  double now_s() override;
  const char* name() const override { return "steady_clock"; }
};

// A clock's name as a table shows it: "steady clock".
std::string clock_text(std::string_view name);

// The smallest step between two readings of the clock seen in many tries; 0 when it never
// moved.
double clock_resolution_s(Clock& clock);

// What the scheduler says of one worker's thread so far; a figure it does not give stays
// empty.
struct ThreadReading {
  std::optional<std::uint64_t> involuntary_switches;  // getrusage(RUSAGE_THREAD)
  std::optional<double> run_queue_wait_s;             // /proc/thread-self/schedstat
};

// Where the workers' accounting comes from; tests replace it.
class Accounting {
 public:
  virtual ~Accounting() = default;
  // The calling thread's reading now (called by each worker on itself).
  virtual ThreadReading thread_reading() = 0;
  // Seconds the hypervisor stole from these processors so far (/proc/stat); nothing
  // when it does not say.
  virtual std::optional<double> steal_s(const std::vector<unsigned>& pus) = 0;
};

// The operating system's accounting (Linux), each source read where it exists.
class SystemAccounting final : public Accounting {
 public:
  ThreadReading thread_reading() override;
  std::optional<double> steal_s(const std::vector<unsigned>& pus) override;
};

// A sample whose workers waited to run for more than this share of it is disturbed.
inline constexpr double kDisturbedShare = 0.01;

// Whether a sample of `seconds` was disturbed, from each worker's reading before and
// after it: a worker waited on the run queue for more than kDisturbedShare of it, or
// (where the wait is not known) it was switched out at all.
bool sample_disturbed(std::span<const ThreadReading> before, std::span<const ThreadReading> after,
                      double seconds);

// One counted sample.
struct Sample {
  double seconds = 0.0;
  double bytes = 0.0;      // counted bytes (or other units) of the work it timed
  bool disturbed = false;  // a worker was taken off its core or waited to run meanwhile
  bool window = false;     // timed in a window (Timing::alternate tells them apart)
};

// What the scheduler's accounting said of the workers during a kernel's counted samples.
struct Disturbance {
  std::uint64_t involuntary_switches = 0;  // summed over the workers
  double run_queue_wait_s = 0.0;           // summed over the workers
  double steal_s = 0.0;                    // of the workers' processors, by the hypervisor
};

// Which of the scheduler's accounting the run could read; where one is missing, samples
// are told apart by the statistics alone.
struct DisturbanceSources {
  bool context_switches = false;  // involuntary switches of each worker (getrusage)
  bool run_queue_wait = false;    // each worker's wait to run (/proc/thread-self/schedstat)
  bool steal = false;             // the hypervisor's steal of the workers' processors
};

// Every counted sample of one kernel (or task), of one trial or of several.
struct KernelSamples {
  Kernel kernel;
  std::uint64_t bytes_per_pass = 0;     // words x 8 x elements
  std::uint64_t passes_per_sample = 1;  // in step: passes timed together as one sample
  std::vector<Sample> samples;          // in order
  Disturbance seen;
  // The bound on sampling came before --repetitions clean samples; `cause` says why
  // ("other processes on the workers' cores", "hypervisor steal").
  bool unreliable = false;
  std::string unreliable_cause;
  // Where the run was several trials (--runs), the samples of each, in order: the first
  // trials[0] samples are the first trial's, and so on. Empty for one trial.
  std::vector<std::size_t> trials;
};

// The trials of one kernel joined into one, in order: their samples one after another
// (`trials` saying how many each), the accounting summed, unreliable when any was (the
// first cause given), the first trial's passes per sample.
KernelSamples join_trials(std::span<const KernelSamples> trials);

// Each trial's samples on their own, in order; the whole when there is one trial (or the
// counts do not add up to the samples).
std::vector<KernelSamples> split_trials(const KernelSamples& samples);

// The samples of `kernel`, each of `passes` passes over `bytes_per_pass`, taking these
// seconds, none disturbed: for tests and made-up reports.
KernelSamples samples_of(Kernel kernel, std::uint64_t bytes_per_pass, std::uint64_t passes,
                         const std::vector<double>& seconds);

// The seconds of every sample, in order.
std::vector<double> sample_seconds(const KernelSamples& samples);

// Why a kernel's figures are unreliable: "" when `clean` of `counted` samples reached
// `wanted`; else the cause the accounting points at.
std::string unreliable_cause(std::size_t clean, std::size_t wanted, const Disturbance& seen,
                             double sampled_s, std::size_t workers);

// How samples are timed.
enum class Timing {
  step,    // every worker one share of each pass; a sample ends when the last is done
  window,  // every worker streams blocks until the window closes; bytes of completed blocks
  // A window, then a step sample, and so on, each marked (Sample::window): the two timings
  // side by side over the same arrays, for the timing benchmark. No command offers it.
  alternate,
};

// "step" or "window".
const char* timing_name(Timing timing);

// The timing of this name; false when there is none.
bool timing_from_name(std::string_view name, Timing& timing);

// One sample's outcome on this process, before a run across processes combines it.
struct SampleOutcome {
  double seconds = 0.0;
  double bytes = 0.0;
  bool disturbed = false;
};

// Called around every timed sample, on the calling thread; the default does nothing. A run
// across processes meets here and combines each rank's outcome (the longest time, all
// bytes, any disturbance), and every decision of the engine depends only on combined
// values, so that all ranks stay in step.
class SampleHook {
 public:
  virtual ~SampleHook() = default;
  // Just before the clock is read at the start of a sample.
  virtual void before_sample() {}
  // This process's outcome (of a sample, or of the clock resolution in `seconds`) to the
  // one to use.
  virtual SampleOutcome combine(const SampleOutcome& outcome) { return outcome; }
  // Whether every process is ready, given whether this one is: called once after the
  // arrays are allocated and once after the workers are pinned, before any sample; and
  // wherever every process must decide alike on what each one alone can tell (whether its
  // arrays would fit).
  virtual bool all_ready(bool ready) { return ready; }
  // The largest of every process's `value`, for a decision outside a sample that every
  // process must take alike (a time measured by each).
  virtual double largest(double value) { return value; }
};

// Told how far the run has come, between samples (never inside one).
class Progress {
 public:
  virtual ~Progress() = default;
  // Kernel `index` of `count` starts (warm-up first).
  virtual void kernel_started(Kernel kernel, std::size_t index, std::size_t count) {
    (void)kernel, (void)index, (void)count;
  }
  // A counted sample of the current kernel ended; `samples` counted so far.
  virtual void sample_done(std::size_t samples) { (void)samples; }
};

// How long and how often every task of a run is sampled.
struct Sampling {
  double min_time_s = 0.5;               // counted seconds per task, at least
  unsigned repetitions = 10;             // clean counted samples per task, at least
  double max_time_s = 0.0;               // the bound on sampling for clean samples (0: 4 x min)
  double resolutions_per_sample = 1000;  // a sample lasts this many clock resolutions
  Timing timing = Timing::step;
  // A window's length when above 0; else as long as the last warm-up sample, at least the
  // resolutions above.
  double window_s = 0.0;
};

// The counted seconds per task up to which sampling goes on for clean samples: max_time_s,
// or without one 4 x min_time_s.
double sampling_bound_s(const Sampling& sampling);

// The counted samples per task that end sampling for clean ones when the bound in seconds
// is 0 (--min-time 0 and no --max-time): 4 x repetitions.
std::size_t sampling_bound_samples(unsigned repetitions);

// The work that pinned workers do; the engine pins, times, samples and accounts.
class Workload {
 public:
  virtual ~Workload() = default;
  // On worker `worker`, pinned, before any sample: first touches its share of the data.
  virtual void prepare(std::size_t worker) = 0;
  // `passes` passes of task `task` on `worker` (in step: its share of each pass).
  virtual void run(std::size_t worker, std::size_t task, std::uint64_t passes) = 0;
  // One block of task `task` on `worker`, a few microseconds of work (in a time window);
  // returns what it counted (bytes).
  virtual double block(std::size_t worker, std::size_t task) = 0;
  // `count` blocks in a row, as many as the engine does between two looks at the clock;
  // returns what they counted. A workload whose blocks are short does them without a call
  // each.
  virtual double blocks(std::size_t worker, std::size_t task, std::uint64_t count) {
    double counted = 0.0;
    for (std::uint64_t i = 0; i < count; ++i) counted += block(worker, task);
    return counted;
  }
  // What one pass of `task` counts over all workers (bytes).
  virtual double per_pass(std::size_t task) const = 0;
  // On worker 0 after each sample of `task`, with what each worker counted in it (its
  // blocks in a window; its passes in step) and the sample's seconds.
  virtual void sample_done(std::size_t task, std::span<const double> worker_counts,
                           double seconds) {
    (void)task, (void)worker_counts, (void)seconds;
  }
};

// How a measurement ended.
// peer_failed: this process was ready, but SampleHook::all_ready() said another was not.
enum class RunStatus {
  ok,
  allocation_failed,
  clock_failed,  // the clock never moved, or went back or stood still in a sample
  pinning_failed,
  thread_failed,
  peer_failed
};

// What measure() found, for the tasks in order.
struct Measurement {
  std::vector<KernelSamples> tasks;  // kernel, bytes_per_pass, passes and samples of each
  std::string clock_name;
  double clock_resolution_s = 0.0;
  DisturbanceSources sources;
  std::vector<std::vector<unsigned>> worker_pus;  // read back after pinning; empty: any
};

// The team that measure() runs: the workers' pinning, the clock and the accounting.
struct Team {
  std::vector<std::vector<unsigned>> worker_pus;  // one entry per worker; empty: not pinned
  Clock* clock = nullptr;
  SampleHook* hook = nullptr;
  Progress* progress = nullptr;
  Accounting* accounting = nullptr;  // nullptr: the system's
};

// Starts one worker per entry of team.worker_pus (the calling thread is worker 0, its
// pinning undone at the end), has each prepare, then times `tasks` tasks of `workload`
// one after the other (warm-up samples, then counted ones), `kernels` naming each task
// for the reports. `error` says why when the status is not ok.
RunStatus measure(const Team& team, Workload& workload, const Sampling& sampling,
                  std::span<const Kernel> kernels, Measurement& measurement, std::string& error);

// The residency check's reads of a run's arrays: over a quarter of every worker's share of
// each, and over the whole.
struct ReadCheck {
  KernelSamples quarter;
  KernelSamples whole;
};

// What to measure.
struct Config {
  std::uint64_t elements = 0;  // per array, over all workers
  // One entry per worker: the processing units it is pinned to, empty for not pinned.
  std::vector<std::vector<unsigned>> worker_pus;
  // Where the arrays' pages go and where each worker's share should be; by default each
  // worker's first touch places its share, and nothing is checked.
  topology::MemoryPlan memory;
  topology::PageLocator* page_locator = nullptr;     // nullptr: the kernel's answers
  const kernels::Kernels* implementation = nullptr;  // which kernel code and stores
  std::vector<Kernel> kernels;                       // run in this order
  // The code of each kernel, in the order of `kernels`, where they differ (stores chosen by
  // each kernel's own footprint); empty: `implementation` for every kernel.
  std::vector<const kernels::Kernels*> kernel_code;
  Sampling sampling;  // of every kernel
  // With a sampling, the residency check after validation: every worker reads a quarter of
  // its share of each array, then the whole (read_shares()), each sampled so (its window,
  // when 0, one pass at the run's fastest kernel, at least kQuickReadWindowS).
  std::optional<Sampling> residency;
};

// The first element (or read result) that differs from its expected value.
struct Mismatch {
  std::string kernel;       // the kernel that last wrote the array, or "read"
  std::string array;        // "a", "b", "c", or "sum of a" for a read result
  std::uint64_t index = 0;  // the element, or the first element of the share summed
  double expected = 0.0;
  double actual = 0.0;
};

// Everything one run measured.
struct Result {
  std::vector<KernelSamples> kernels;
  std::string clock_name;  // Clock::name() of the clock that timed the samples
  double clock_resolution_s = 0.0;
  DisturbanceSources sources;
  // Bytes of the arrays backed by huge pages after the first touch (/proc/self/smaps);
  // nothing when the system does not say.
  std::optional<std::uint64_t> huge_page_bytes;
  // How the arrays were bound, and where the pages sampled in each worker's share of each
  // were after its first touch.
  topology::PlacementCheck placement;
  std::vector<std::vector<unsigned>> worker_pus;  // read back after pinning; empty: any
  bool validated = false;                         // validation ran to the end
  std::optional<Mismatch> mismatch;               // what validation found wrong
  std::optional<ReadCheck> residency;             // when Config::residency asked for it
  // Which of this process's allocations the arrays were (array_count().allocated once they
  // were made), and how many arrays were live then: 3, when no earlier run kept any.
  std::uint64_t allocation = 0;
  std::uint64_t arrays_live = 0;
};

// The engine's arrays in this process: how many were ever allocated, and how many are live.
struct ArrayCount {
  std::uint64_t allocated = 0;
  std::uint64_t live = 0;
};
ArrayCount array_count();

// Allocates the arrays (2 MiB aligned, huge pages asked for, bound as config.memory says),
// starts one worker per entry of config.worker_pus (the calling thread is worker 0, and its
// pinning is undone at the end), has each first-touch its share and sample where its pages
// went, times every kernel and validates. `error` says why when the status is not ok.
RunStatus run(const Config& config, Clock& clock, SampleHook& hook, Progress& progress,
              Result& result, std::string& error, Accounting* accounting = nullptr);

// ---------------------------------------------------------------------------------------
// Quick reads, for sizing a run: the default size's probe and the residency check. Their
// samples are never a run's.

// A quick read's window: at least this long, and about one pass.
inline constexpr double kQuickReadWindowS = 1e-3;

// A quick read's samples: exactly 10 windows of `window_s` (at least kQuickReadWindowS)
// after the warm-up, however many are disturbed; a window of 0 is left for the residency
// check to choose.
Sampling quick_read_sampling(double window_s);

// The window of a quick read of `bytes` a pass at about `gbps`: one pass, at least
// kQuickReadWindowS (which alone when the rate is not known).
double quick_read_window_s(double bytes, double gbps);

// The figure of a quick read: the median GB/s of the clean samples, of all when fewer than
// half of them are clean; 0 without samples.
double quick_read_gbps(const KernelSamples& samples);

// Has `team` read `arrays` (each of `elements` doubles, each worker its share as
// worker_share() gives it), task t over the first fractions[t] of every worker's share of
// each (whole lines, at least one), as `sampling` says: the samples into measurement.tasks,
// one per fraction, named `read`. With `first_touch` each worker first writes its shares
// (arrays just allocated); else they are read as they are.
RunStatus read_shares(const Team& team, const kernels::Kernels& code,
                      std::span<double* const> arrays, std::uint64_t elements,
                      std::span<const double> fractions, bool first_touch, const Sampling& sampling,
                      Measurement& measurement, std::string& error);

// The default size's probe: allocates one array of config.elements (as engine::run() does
// its three, bound as config.memory says), has every worker of config.worker_pus first-touch
// its share and reads it whole as config.sampling says, in step with other processes
// through `hook`. config.kernels and config.residency are not used.
RunStatus probe_read(const Config& config, Clock& clock, SampleHook& hook, Progress& progress,
                     KernelSamples& samples, std::string& error);

// Element range [begin, end) of worker `worker` of `workers`, each beginning on a multiple
// of 8 elements.
struct Share {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
Share worker_share(std::uint64_t elements, std::size_t worker, std::size_t workers);

// What each element of a, b and c holds after `kernels` ran (each any number of times,
// in this order) from the start values, and which kernel wrote it last ("" for none).
struct Expected {
  double a = kStartA, b = kStartB, c = kStartC;
  const char* last_a = "";
  const char* last_b = "";
  const char* last_c = "";
  // What one element of a holds when each kernel of the list starts.
  std::vector<double> a_before;
};
Expected expected_values(std::span<const Kernel> kernels);

// The first element of `array` that is not bit for bit `expected`.
std::optional<std::uint64_t> first_mismatch(std::span<const double> array, double expected);

// The largest error of any summation order of n terms each equal to x, against the
// rounded product n * x: (gamma(n-1) + u) * n|x| with u = 2^-53, gamma(k) = ku / (1 - ku).
double read_error_bound(std::uint64_t n, double x);

// Whether a read result of n elements each equal to x is within read_error_bound.
bool read_result_ok(double sum, std::uint64_t n, double x);

// Bytes of [begin, begin + bytes) that /proc/self/smaps (its text `smaps`) shows backed by
// transparent huge pages; nothing when the text names no mapping there.
std::optional<std::uint64_t> huge_page_bytes(std::string_view smaps, std::uintptr_t begin,
                                             std::uint64_t bytes);

// The same for this process now, from its /proc/self/smaps.
std::optional<std::uint64_t> huge_page_bytes_now(const void* begin, std::uint64_t bytes);

// Rates of one kernel's clean samples (all samples when none is clean) in GB/s (10^9
// bytes a second).
struct Summary {
  double best_gbps = 0.0;
  double median_gbps = 0.0;
  double worst_gbps = 0.0;
  // (90th - 10th percentile) / median of the times a byte took: how far the middle 80 %
  // of the samples lie apart
  double spread = 0.0;
  std::size_t counted = 0;
  std::size_t clean = 0;
  // Whether the spread is above 5 %, which the reports mark: the memory's speed changed
  // while the kernel ran.
  bool wide_spread() const { return spread > kWideSpread; }
  static constexpr double kWideSpread = 0.05;
  // Of several trials: each one's median, and how far they lie apart (the standard deviation
  // of their logarithms: about the relative standard deviation); none and 0 for one trial.
  std::vector<double> trial_median_gbps;
  double run_to_run = 0.0;
};
// Of several trials (KernelSamples::trials), best and worst come from all their samples,
// the spread is the median of the trials' own, and the median is the median of the trials'
// medians: the run's figure.
Summary summarize(const KernelSamples& samples);

// The most one worker can move, in GB/s: 256 bytes a cycle (two 64-byte loads, a 64-byte
// store and more) at 8 GHz, beyond any processor made. A figure above it over all workers
// comes from a wrong clock, not from the memory.
inline constexpr double kMaxGbpsPerWorker = 256.0 * 8.0;

// Whether `gbps` is more than `workers` can move (kMaxGbpsPerWorker each).
bool implausible(double gbps, std::size_t workers);

}  // namespace memband::engine
