// How large memband's arrays must be for its figures to be memory's, decided from
// measurements: the default size grown until a read probe stops changing, the knees of a
// curve of figures against sizes (the caches as they behave), the check that arrays of a
// given size are not partly held in caches, and the choice of stores from the caches as
// they behave. Pure functions over figures handed in; the measuring is the caller's.
// Depends on nothing of the suite but the statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace memband::sizing {

// How a byte count is written in the words below ("2 GiB"); the reports pass their own.
using BytesText = std::string (*)(std::uint64_t bytes);

// a * b, or the largest std::uint64_t where that does not fit: a byte count that can only be
// too large to matter.
constexpr std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

// A figure as the words below write it: whole GB/s from 100 up, three digits below
// ("201", "21.3", "0.982").
std::string figure_text(double value);

// ---------------------------------------------------------------------------------------
// The default size, found by measurement.

// What a read probe over all workers gave at one size.
struct ProbeReading {
  bool ok = false;
  double gbps = 0.0;     // its figure, when ok
  double seconds = 0.0;  // everything the probe took at this size: arrays, first touch, samples
  std::string error;     // why it failed, when not ok
};

// Reads arrays of a size with every worker and says how fast; tests give made-up figures.
class ReadProbe {
 public:
  virtual ~ReadProbe() = default;
  virtual ProbeReading read_at(std::uint64_t bytes_per_array) = 0;
};

// How far apart (the largest over the smallest, less 1) the probe's figures from a quarter of
// a size up to it may be and the size still count as settled: wider than noise of +-3 %
// can put figures apart (6.2 %), narrower than two doublings of a decline of 3.5 % each
// (7.4 %).
inline constexpr double kSettledChange = 0.065;

struct GrowthLimits {
  std::uint64_t start_bytes = 0;  // the first size probed (the rule of the caches reported)
  // The memory rule: the largest size allowed (a twelfth of memory, as the caller rounds it);
  // the last doubling stops there.
  std::uint64_t most_bytes = std::numeric_limits<std::uint64_t>::max();
  // The memory check of a size per array, true when it fits; empty: every size fits.
  std::function<bool(std::uint64_t bytes_per_array)> fits;
  // The probe's seconds over all sizes: a size whose probe would end past it (from the last
  // probe's seconds, in proportion to the size) is not probed.
  double budget_s = 3.0;
  // The memory check of the probe's one array of a size, for one look past the memory
  // bound: when it ends the growth before the figure settled, the probe reads twice the
  // last size once (within the budget, when that fits), and a figure that has settled there
  // says the last size's had too. The run still uses the last size. Empty: no look.
  std::function<bool(std::uint64_t bytes)> fits_one;
};

// What stopped the growth before the figure settled.
enum class Bound {
  none,          // the figure settled
  memory,        // the next size exceeded the memory rule or failed the memory check
  time,          // the next size's probe would have gone past the budget
  probe_failed,  // the probe failed at the next size (or at the first)
};

// "memory", "time", "probe" and "" (none), for JSON and CSV.
const char* bound_name(Bound bound);

struct ProbePoint {
  std::uint64_t bytes = 0;  // per array
  double gbps = 0.0;
  double seconds = 0.0;
};

struct Growth {
  std::uint64_t chosen_bytes = 0;  // the size to run at
  std::vector<ProbePoint> points;  // every size probed successfully, in order
  // The look past the memory bound, when one was made and its probe gave a figure: the bound
  // is none when the figure had settled there.
  std::optional<ProbePoint> past;
  Bound bound = Bound::none;
  std::uint64_t failed_bytes = 0;  // the size whose probe failed (Bound::probe_failed)
  std::string probe_error;         // and why
  double seconds = 0.0;            // all the probes took, the failed one too
  double budget_s = 0.0;           // the budget it had

  // "4 GiB per array, found by measurement: read 170 GB/s at 1 GiB, 166 at 2 GiB, 165 at
  // 4 GiB" (the sizes the rule compares, from a quarter of the chosen one), for the header, JSON
  // and CSV; with a look past the memory bound, "; 168 at 8 GiB, one array past the memory bound:
  // settled" (or without ": settled" when it was not).
  std::string words(BytesText bytes) const;
  // "" when the figure settled, else what stopped it and that the figures may include cache
  // hits: "limited by memory: figures may include cache hits (read 269 GB/s at 512 MiB, 201
  // at 1 GiB, 170 at 2 GiB, still 58.2 % apart)", the largest figure shown over the smallest.
  std::string warning(BytesText bytes) const;
};

// Whether the last figure of `points` has settled: it and the figures back to the size
// nearest a quarter of it (two doublings back; where the memory rule cut the last step
// short, the nearer of the sizes about a quarter, at least 2.8x below) lie within
// kSettledChange of each other, so that the figure does not change as the arrays grow 4x.
// A slow decline of 5 % a doubling, as a virtual machine's caches give, never settles, nor
// does one figure held down or up; on a plateau with noise of +-3 % the growth ends two
// doublings into it. Points are in ascending size.
bool settled(std::span<const ProbePoint> points);

// Doubles the size from limits.start_bytes while the probe's figure has not settled,
// within the memory rule, the memory check and the time budget; stopped by the memory before
// it settled, looks once past it (GrowthLimits::fits_one).
Growth grow_size(ReadProbe& probe, const GrowthLimits& limits);

// ---------------------------------------------------------------------------------------
// Knees: the caches as they behave.

struct CurvePoint {
  std::uint64_t bytes = 0;  // the working set, or the bytes a kernel touches
  double figure = 0.0;      // GB/s, ns per load, ...
};

// Which way the figure moves when a working set leaves a cache.
enum class Trend {
  falls,  // bandwidth
  rises,  // latency
};

struct KneeOptions {
  Trend trend = Trend::falls;
  // The least ratio between two plateaus' levels for the step between them to be a knee,
  // less 1: 0.2, a fifth.
  double min_step = 0.2;
  // A plateau has at least this many points; shorter runs are the way between two.
  std::size_t min_points = 3;
  // The least noise (as a share of the figure) assumed, whatever the curve shows.
  double noise_floor = 0.01;
};

// For bandwidth curves: plateaus a fifth apart.
KneeOptions bandwidth_knees();
// For latency curves: plateaus 1.5 x apart, so that the slow rise within a level (the
// translation buffers) makes none.
KneeOptions latency_knees();

struct Knee {
  std::uint64_t bytes = 0;         // the largest size on the plateau the curve leaves
  std::uint64_t beyond_bytes = 0;  // the next size measured: the knee lies in [bytes, beyond]
  double plateau = 0.0;            // the figure of the plateau it leaves (its median)
  double next_plateau = 0.0;       // the figure of the next one
};

// The knees of a curve, smallest size first. `points` in increasing size; points whose
// figure is not a positive number are left out. The logarithm of the figure is cut into
// levels by a robust piecewise-constant fit (least absolute deviations from each level's
// median, each cut paying for itself against the curve's own noise, read from the
// differences between neighbours); a level of min_points or more is a plateau; a plateau
// that does not lie at least min_step beyond the one before in the trend's direction is
// one with it and what lies between (noise, a dip taken back, a rise against the trend); a
// knee is where one plateau gives way to the next. The fit takes time n^2 log n in the
// points: a few thousand take a fraction of a second.
std::vector<Knee> find_knees(std::span<const CurvePoint> points, const KneeOptions& options);

// One cache level as the topology reports it and, where a knee was found for it, as it
// behaves.
struct CacheLevel {
  std::string name;                       // "L1d", "L2", "L3"
  std::uint64_t reported_bytes = 0;       // one instance, as reported
  std::optional<std::uint64_t> measured;  // the knee's size
};

// The reported levels (smallest first) each given the knee that matches it, if any: knees
// and levels are paired in order, each knee with at most one level, the pairing that keeps
// the sizes closest (in doublings) while leaving few unpaired.
std::vector<CacheLevel> match_levels(std::span<const CacheLevel> reported,
                                     std::span<const Knee> knees);

// "L3: 32 MiB reported, behaves as about 8 MiB" when the measured size and the reported one
// differ by more than 2x; "" otherwise or when nothing was measured.
std::string level_warning(const CacheLevel& level, BytesText bytes);

// ---------------------------------------------------------------------------------------
// The residency check of arrays of a given size.

// A quarter of the arrays reading this much faster than the whole says they are partly
// held in caches.
inline constexpr double kResidencyExcess = 0.10;

struct Residency {
  double quarter_gbps = 0.0;  // read over a quarter of each array
  double whole_gbps = 0.0;    // read over the whole
  bool partly_cached = false;
  bool measured = false;  // both figures positive numbers
  // "" or "arrays partly held in caches: read 420 GB/s over a quarter of the arrays (32 MiB
  // each), 300 GB/s over the whole (128 MiB each)".
  std::string warning;
};

Residency check_residency(double quarter_gbps, double whole_gbps, std::uint64_t bytes_per_array,
                          BytesText bytes);

// ---------------------------------------------------------------------------------------
// --stores auto.

// The caches the workers reach, as reported and, where known, as they behave.
struct CacheReach {
  std::uint64_t reported_bytes = 0;       // the last level's reach, as reported; 0: none known
  std::optional<std::uint64_t> measured;  // as measured (a knee, or what a probe showed)
};

struct StoresChoice {
  bool streaming = false;         // non-temporal stores
  std::uint64_t footprint = 0;    // the bytes the kernel touches (saturated)
  std::uint64_t cache_bytes = 0;  // the cache it was held against
  bool from_measured = false;     // that cache as measured
};

// Non-temporal stores when what a kernel touches, `arrays` arrays of `bytes_per_array`
// (one for write, three for a set of kernels), exceeds the caches as they behave (as
// reported when nothing was measured, streaming when nothing is known at all).
StoresChoice choose_stores(std::uint64_t bytes_per_array, unsigned arrays, const CacheReach& reach);

}  // namespace memband::sizing
