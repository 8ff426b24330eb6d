// The default size of a run found by measurement: the size probe over one array with the
// run's own workers, grown until its figure settles.
#include <cmath>
#include <limits>

#include "measure/measure.hpp"

namespace memband::measure {

namespace {

// A size as a double for the hook's agreement, and back, range-checked.
double as_double(std::uint64_t bytes) { return static_cast<double>(bytes); }
std::uint64_t as_bytes(double value) {
  constexpr double kLargest = 0x1p63;
  if (!(value > 0.0)) return 0;
  return value < kLargest ? static_cast<std::uint64_t>(value) : std::uint64_t{1} << 63;
}

// The probe's progress shown as one task: "size probe at 1 GiB".
class ProbeProgress final : public engine::Progress {
 public:
  explicit ProbeProgress(engine::Progress& shown) : shown_(shown) {}
  void at(std::uint64_t bytes) { bytes_ = bytes; }
  void kernel_started(engine::Kernel, std::size_t, std::size_t) override {
    if (auto* named = dynamic_cast<measure::Progress*>(&shown_)) {
      named->task_started("size probe at " + report::format_bytes(bytes_), 0, 1);
    }
  }
  void sample_done(std::size_t samples) override { shown_.sample_done(samples); }

 private:
  engine::Progress& shown_;
  std::uint64_t bytes_ = 0;
};

// engine::probe_read() over the plan's workers: its figure, and its seconds from the
// allocation to the end, as the slowest process took them.
class EngineProbe final : public sizing::ReadProbe {
 public:
  EngineProbe(const Plan& plan, engine::Clock& clock, engine::SampleHook& hook,
              engine::Progress& progress)
      : config_(plan.config), clock_(clock), hook_(hook), progress_(progress) {}

  sizing::ProbeReading read_at(std::uint64_t bytes) override {
    engine::Config config = config_;
    config.elements = bytes / sizeof(double);
    // About one pass at the figure of the size before (a pass here takes no less).
    config.sampling = engine::quick_read_sampling(engine::quick_read_window_s(
        static_cast<double>(config.elements * sizeof(double)), last_gbps_));
    config.sampling.resolutions_per_sample = config_.sampling.resolutions_per_sample;
    config.residency.reset();
    progress_.at(bytes);
    sizing::ProbeReading reading;
    const double start = clock_.now_s();
    engine::KernelSamples samples;
    const engine::RunStatus status =
        engine::probe_read(config, clock_, hook_, progress_, samples, reading.error);
    reading.seconds = hook_.largest(clock_.now_s() - start);
    reading.ok = status == engine::RunStatus::ok;
    if (reading.ok) {
      reading.gbps = engine::quick_read_gbps(samples);
      last_gbps_ = reading.gbps;
    }
    return reading;
  }

 private:
  const engine::Config& config_;
  engine::Clock& clock_;
  engine::SampleHook& hook_;
  ProbeProgress progress_;
  double last_gbps_ = 0.0;
};

}  // namespace

sizing::Growth find_size(const Plan& plan, engine::Clock& clock, engine::SampleHook& hook,
                         engine::Progress& progress) {
  EngineProbe probe(plan, clock, hook, progress);
  const std::size_t workers = plan.config.worker_pus.size();
  const std::uint64_t sharing = plan.sharing;
  sizing::GrowthLimits limits;
  // Every process starts where the largest start is and stops where the smallest cap is.
  limits.start_bytes =
      std::max(as_bytes(hook.largest(as_double(plan.size_bytes))), plan.size_bytes);
  limits.most_bytes = as_bytes(-hook.largest(-as_double(plan.size_cap)));
  if (limits.most_bytes == 0) limits.most_bytes = plan.size_cap;
  limits.budget_s = kSizeBudgetS;
  const std::uint64_t other = plan.other_bytes;
  const auto room = [workers, sharing, other](const std::string& what, std::uint64_t arrays) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t all = sizing::saturated_product(arrays, sharing);
    const std::uint64_t with_other = all > kMost - other ? kMost : all + other;
    return memory_problem("the size probe", what, with_other, workers * sharing,
                          topology::query_memory_limits())
        .empty();
  };
  limits.fits = [&](std::uint64_t bytes) {
    return hook.all_ready(room("three arrays", arrays_footprint(bytes)));
  };
  limits.fits_one = [&](std::uint64_t bytes) {
    return hook.all_ready(room("one array", arrays_footprint(bytes) / 3));
  };
  return sizing::grow_size(probe, limits);
}

}  // namespace memband::measure
