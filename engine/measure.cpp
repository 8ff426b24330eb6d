// The team of pinned workers and how it samples: in step or in a time window, warm-up
// first, then counted samples until enough clean ones exist or the bound is reached.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <system_error>
#include <thread>

#include "engine/engine.hpp"
#include "engine/internal/spin_barrier.hpp"
#include "topology/topology.hpp"

namespace memband::engine {

namespace {

using internal::SpinBarrier;

// No sample is made of more passes than this, however fast a pass or coarse the clock.
constexpr std::uint64_t kMaxPassesPerSample = std::uint64_t{1} << 30;

// No task takes more counted samples than this (or --repetitions), whatever the clock
// says of --min-time.
constexpr std::size_t kMaxSamples = 10'000'000;

// Without a bound of its own, sampling for clean samples goes on up to this many times
// the samples and seconds that --repetitions and --min-time ask for.
constexpr double kBoundFactor = 4.0;

// A time window also closes after this many blocks over which the clock stood still.
constexpr std::uint64_t kMaxUnchangedBlocks = 1'000'000;

// In a window worker 0 reads the clock only after as many blocks as fill this share of the
// window, and at least as many as make one reading cost kCheckCost of them, so that looking
// costs nothing a sample shows even where a block is one pass over a few KiB in L1d (a
// reading costs as long as a pass there, and the loads stop around it: measured here, a
// turn of 256 readings' time still lost 1 to 4 % at 16 KiB). The blocks are counted in a
// calibration window after the warm-up, per task.
constexpr double kCheckShare = 1.0 / 32.0;
constexpr double kCheckCost = 1.0 / 1024.0;

// The other workers, whose look at the flag costs a load, look after blocks that fill this
// share of the window: when it closes each finishes its turn while the others wait, so
// that a shorter turn wastes less of the sample, a longer one less on the calls between
// turns (measured on 15 cores at 8 KiB: a 256th and a 64th lost more to the calls than a
// 16th, which gained nothing on a quarter).
constexpr double kFlagShare = 1.0 / 16.0;

// Never more blocks than this between two looks, however cheap a block seems.
constexpr std::uint64_t kMaxBlocksPerCheck = std::uint64_t{1} << 24;

// What the workers do next; written by worker 0 before the workers learn of it.
struct Command {
  std::size_t task = 0;
  std::uint64_t passes = 0;  // in step
  bool window = false;       // blocks until `stop`
  bool counted = false;      // read the accounting around it
  bool calibrate = false;    // in a window: count the blocks to do between two looks
  bool quit = false;
};

// What one worker found, written only by that worker.
struct alignas(64) WorkerState {
  bool pinned = true;
  std::vector<unsigned> pus;
  ThreadReading before;
  ThreadReading after;
  double counted = 0.0;                // what it counted in the last sample
  std::uint64_t blocks = 0;            // the blocks it did in the last window
  std::uint64_t blocks_per_check = 1;  // in a window, between two looks at the time
};

// Whether more workers than processors share the machine, so that waiting must block.
bool oversubscribed(const std::vector<std::vector<unsigned>>& worker_pus) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::vector<unsigned> pinned;
  for (const auto& pus : worker_pus) {
    if (pus.empty()) return worker_pus.size() > processors;
    pinned.insert(pinned.end(), pus.begin(), pus.end());
  }
  std::sort(pinned.begin(), pinned.end());
  pinned.erase(std::unique(pinned.begin(), pinned.end()), pinned.end());
  return worker_pus.size() > pinned.size();
}

// What one reading of the clock costs, on average: readings until the clock has moved by
// 100 resolutions (at most 100,000 readings).
double clock_reading_s(Clock& clock, double resolution_s) {
  constexpr std::uint64_t kMaxReadings = 100'000;
  const double first = clock.now_s();
  double last = first;
  std::uint64_t readings = 1;
  while (last - first < 100.0 * resolution_s && readings < kMaxReadings) {
    last = clock.now_s();
    ++readings;
  }
  return std::max(0.0, last - first) / static_cast<double>(readings - 1);
}

// The time a worker spends in blocks between two looks at the time, in a window of
// `window_s` with clock readings that cost `reading_s`: kCheckShare of the window, or more
// where a reading costs more than kCheckCost of that; never more than the window.
double check_span_s(double window_s, double reading_s) {
  return std::min(window_s, std::max(kCheckShare * window_s, reading_s / kCheckCost));
}

// The blocks between two looks for a worker that did `blocks` in a calibration window of
// `seconds`, one at a time: as many as fill `span_s`, at least 1.
std::uint64_t blocks_filling(double span_s, std::uint64_t blocks, double seconds) {
  if (!(seconds > 0.0)) return 1;
  const double fill = span_s / seconds * static_cast<double>(blocks);
  if (!(fill < static_cast<double>(kMaxBlocksPerCheck))) return kMaxBlocksPerCheck;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fill));
}

class Crew {
 public:
  Crew(const Team& team, Workload& workload, Accounting& accounting, double reading_s)
      : team_(team),
        workload_(workload),
        accounting_(accounting),
        barrier_(static_cast<unsigned>(team.worker_pus.size()), oversubscribed(team.worker_pus)),
        reading_s_(reading_s),
        states_(team.worker_pus.size()) {}

  // Pins worker `worker`, has it prepare its share, and waits for the others.
  void prepare(std::size_t worker) {
    WorkerState& state = states_[worker];
    state.pinned = topology::pin_this_thread(team_.worker_pus[worker]);
    if (!team_.worker_pus[worker].empty()) state.pus = topology::pus_of_this_thread();
    if (state.pinned) workload_.prepare(worker);
    barrier_.arrive_and_wait();
  }

  // A worker other than 0: runs commands until told to quit.
  void serve(std::size_t worker) {
    prepare(worker);
    for (;;) {
      barrier_.arrive_and_wait();
      const Command command = command_;
      if (command.quit) return;
      if (command.counted) states_[worker].before = accounting_.thread_reading();
      barrier_.arrive_and_wait();
      work(worker, command);
      barrier_.arrive_and_wait();
      if (command.counted) {
        states_[worker].after = accounting_.thread_reading();
        barrier_.arrive_and_wait();
      }
    }
  }

  // Worker 0: one sample, timed from the release of all workers to the last one's end.
  SampleOutcome sample(const Command& command, double window_s) {
    command_ = command;
    window_s_ = window_s;
    span_s_ = check_span_s(window_s, reading_s_);
    stop_.store(false, std::memory_order_relaxed);
    barrier_.arrive_and_wait();
    if (command.counted) states_[0].before = accounting_.thread_reading();
    Clock& clock = *team_.clock;
    double start = 0.0;
    barrier_.release_when_all_arrived([&] { start = clock.now_s(); });
    start_s_ = start;
    work(0, command);
    barrier_.arrive_and_wait();
    const double seconds = clock.now_s() - start;
    SampleOutcome outcome{seconds, 0.0, false};
    std::vector<double> counts;
    for (const WorkerState& state : states_) {
      if (command.window) outcome.bytes += state.counted;
      counts.push_back(state.counted);
    }
    if (!command.window) {
      outcome.bytes = workload_.per_pass(command.task) * static_cast<double>(command.passes);
    }
    // Worker 0 has its blocks from the clock; each other worker as many as it did in
    // kFlagShare of the calibration window (fewer where it ended before the last).
    if (command.calibrate) {
      for (std::size_t w = 1; w < states_.size(); ++w) {
        states_[w].blocks_per_check =
            blocks_filling(kFlagShare * window_s, states_[w].blocks, seconds);
      }
    }
    if (command.counted) {
      states_[0].after = accounting_.thread_reading();
      barrier_.arrive_and_wait();
      std::vector<ThreadReading> before, after;
      for (const WorkerState& state : states_) {
        before.push_back(state.before);
        after.push_back(state.after);
      }
      outcome.disturbed = sample_disturbed(before, after, seconds);
      for (std::size_t w = 0; w < states_.size(); ++w) note(states_[w]);
    }
    workload_.sample_done(command.task, counts, seconds);
    return outcome;
  }

  void quit() {
    command_ = Command{};
    command_.quit = true;
    barrier_.arrive_and_wait();
  }

  const std::vector<WorkerState>& states() const { return states_; }

  // Adds what the accounting saw in the last counted sample to `seen`, and which sources
  // there were to `sources`.
  void take_seen(Disturbance& seen, DisturbanceSources& sources) {
    seen.involuntary_switches += switches_;
    seen.run_queue_wait_s += wait_s_;
    switches_ = 0;
    wait_s_ = 0.0;
    sources.context_switches = sources.context_switches || has_switches_;
    sources.run_queue_wait = sources.run_queue_wait || has_wait_;
  }

 private:
  void note(const WorkerState& state) {
    if (state.before.involuntary_switches && state.after.involuntary_switches) {
      has_switches_ = true;
      switches_ += *state.after.involuntary_switches - *state.before.involuntary_switches;
    }
    if (state.before.run_queue_wait_s && state.after.run_queue_wait_s) {
      has_wait_ = true;
      wait_s_ += std::max(0.0, *state.after.run_queue_wait_s - *state.before.run_queue_wait_s);
    }
  }

  void work(std::size_t worker, const Command& command) {
    WorkerState& state = states_[worker];
    if (!command.window) {
      workload_.run(worker, command.task, command.passes);
      state.counted = static_cast<double>(command.passes);
      return;
    }
    double counted = 0.0;
    std::uint64_t blocks = 0;
    if (worker == 0) {
      if (command.calibrate) {
        counted = calibrate(command.task, blocks);
      } else {
        // The window closes when the clock says so; a clock that goes back or stands still
        // closes it too (the sample then fails as not positive).
        Clock& clock = *team_.clock;
        double last = start_s_;
        for (std::uint64_t unchanged = 0; !stop_.load(std::memory_order_relaxed);) {
          counted += workload_.blocks(worker, command.task, state.blocks_per_check);
          blocks += state.blocks_per_check;
          const double now = clock.now_s();
          unchanged = now == last ? unchanged + state.blocks_per_check : 0;
          last = now;
          if (now - start_s_ >= window_s_ || now < start_s_ || unchanged > kMaxUnchangedBlocks) {
            stop_.store(true, std::memory_order_relaxed);
          }
        }
      }
    } else {
      // At least one turn of blocks: a worker that reached the window only after it closed
      // (the scheduler was late to wake it) still takes part, and the sample lasts until it
      // ends. In the calibration the turns double from one block, so that the calls between
      // them weigh little in the count, and the last turn lasts no longer than all before it.
      std::uint64_t count = command.calibrate ? 1 : state.blocks_per_check;
      do {
        counted += workload_.blocks(worker, command.task, count);
        blocks += count;
        if (command.calibrate && count < kMaxBlocksPerCheck) count *= 2;
      } while (!stop_.load(std::memory_order_relaxed));
    }
    state.counted = counted;
    state.blocks = blocks;
  }

  // Worker 0 in a calibration window: twice as many blocks a turn until a turn fills the
  // span between two looks (the reading that ends it not counted), then as many as fill it;
  // the window closes then, or at its end, whichever comes first.
  double calibrate(std::size_t task, std::uint64_t& blocks) {
    Clock& clock = *team_.clock;
    WorkerState& state = states_[0];
    double counted = 0.0;
    std::uint64_t count = 1;
    double last = clock.now_s();
    for (;;) {
      counted += workload_.blocks(0, task, count);
      blocks += count;
      const double now = clock.now_s();
      const double took = now - last - reading_s_;
      if (took >= span_s_) {
        count = std::max<std::uint64_t>(
            1,
            static_cast<std::uint64_t>(std::ceil(static_cast<double>(count) * (span_s_ / took))));
        break;
      }
      if (!(now > last) || now - start_s_ >= window_s_ || count >= kMaxBlocksPerCheck) break;
      last = now;
      count *= 2;
    }
    state.blocks_per_check = count;
    stop_.store(true, std::memory_order_relaxed);
    return counted;
  }

  const Team& team_;
  Workload& workload_;
  Accounting& accounting_;
  SpinBarrier barrier_;
  Command command_;
  const double reading_s_;  // what one reading of the clock costs
  double window_s_ = 0.0;
  double span_s_ = 0.0;  // of blocks between two looks at the time
  double start_s_ = 0.0;
  alignas(64) std::atomic<bool> stop_{false};
  std::vector<WorkerState> states_;
  std::uint64_t switches_ = 0;
  double wait_s_ = 0.0;
  bool has_switches_ = false;
  bool has_wait_ = false;
};

// The passes that make one sample last `target` seconds, from a trial of `passes` passes
// that took `seconds`.
std::uint64_t more_passes(std::uint64_t passes, double seconds, double target) {
  double wanted = 2.0 * static_cast<double>(passes);
  if (seconds > 0.0) wanted = std::max(wanted / 2.0 + 1.0, 1.1 * target / seconds * passes);
  if (!(wanted < static_cast<double>(kMaxPassesPerSample))) return kMaxPassesPerSample;
  return static_cast<std::uint64_t>(wanted);
}

// Times one task: warm-up samples in step until one lasts the target; then counted
// samples, in step or in windows of that length, until --repetitions clean ones and
// --min-time are reached, or the bound. Nothing when a sample was not positive (the clock
// went back or stood still) or the samples could not reach the minimum time.
std::optional<KernelSamples> time_task(Crew& crew, const Team& team, Workload& workload,
                                       const Sampling& sampling, std::size_t task, Kernel kernel,
                                       double target, Accounting& accounting,
                                       DisturbanceSources& sources) {
  SampleHook& hook = *team.hook;
  KernelSamples samples;
  samples.kernel = kernel;
  samples.bytes_per_pass = static_cast<std::uint64_t>(workload.per_pass(task));
  const auto timed = [&](const Command& command, double window_s) {
    hook.before_sample();
    return hook.combine(crew.sample(command, window_s));
  };
  // A sample can last long only because the caches, TLBs or the core's clock were cold: the
  // passes are kept once two samples in a row lasted the target.
  std::uint64_t passes = 1;
  SampleOutcome outcome;
  for (unsigned long_enough = 0; long_enough < 2;) {
    outcome = timed({.task = task, .passes = passes}, 0.0);
    if (!(outcome.seconds > 0.0)) return std::nullopt;
    if (outcome.seconds >= target || passes >= kMaxPassesPerSample) {
      ++long_enough;
    } else {
      long_enough = 0;
      passes = more_passes(passes, outcome.seconds, target);
    }
  }
  samples.passes_per_sample = passes;
  const bool window = sampling.timing != Timing::step;
  // A window as long as the step samples were (as many samples in the same time), unless
  // the sampling gives its length.
  const double window_s =
      sampling.window_s > 0.0 ? sampling.window_s : std::max(target, outcome.seconds);
  if (window) {
    outcome = timed({.task = task, .passes = passes, .window = true, .calibrate = true}, window_s);
    if (!(outcome.seconds > 0.0)) return std::nullopt;
  }

  std::vector<unsigned> pus;
  for (const auto& worker : team.worker_pus) pus.insert(pus.end(), worker.begin(), worker.end());
  const std::optional<double> steal_before = accounting.steal_s(pus);

  const double max_time = sampling_bound_s(sampling);
  const std::size_t max_samples = sampling_bound_samples(sampling.repetitions);
  const std::size_t most = std::max<std::size_t>(sampling.repetitions, kMaxSamples);
  double total = 0.0;
  std::size_t clean = 0;
  Progress& progress = *team.progress;
  for (;;) {
    const bool enough = clean >= sampling.repetitions && total >= sampling.min_time_s;
    // The time bound alone ends sampling; with no time to bound it (--min-time 0), a count.
    const bool bound =
        total >= max_time && (max_time > 0.0 || samples.samples.size() >= max_samples);
    const bool asked =
        samples.samples.size() >= sampling.repetitions && total >= sampling.min_time_s;
    if (enough || (asked && bound)) break;
    const bool in_window =
        window && (sampling.timing == Timing::window || samples.samples.size() % 2 == 0);
    outcome =
        timed({.task = task, .passes = passes, .window = in_window, .counted = true}, window_s);
    if (!(outcome.seconds > 0.0) || samples.samples.size() == most) return std::nullopt;
    samples.samples.push_back({outcome.seconds, outcome.bytes, outcome.disturbed, in_window});
    clean += outcome.disturbed ? 0 : 1;
    total += outcome.seconds;
    progress.sample_done(samples.samples.size());
  }
  if (const std::optional<double> steal_after = accounting.steal_s(pus);
      steal_before && steal_after) {
    samples.seen.steal_s = std::max(0.0, *steal_after - *steal_before);
    sources.steal = true;
  }
  crew.take_seen(samples.seen, sources);
  samples.unreliable_cause =
      unreliable_cause(clean, sampling.repetitions, samples.seen, total, team.worker_pus.size());
  samples.unreliable = !samples.unreliable_cause.empty();
  return samples;
}

}  // namespace

std::size_t sampling_bound_samples(unsigned repetitions) {
  return static_cast<std::size_t>(
      std::min<double>(kMaxSamples, kBoundFactor * std::max(1u, repetitions)));
}

double sampling_bound_s(const Sampling& sampling) {
  return sampling.max_time_s > 0.0 ? sampling.max_time_s : kBoundFactor * sampling.min_time_s;
}

RunStatus measure(const Team& team, Workload& workload, const Sampling& sampling,
                  std::span<const Kernel> kernels, Measurement& measurement, std::string& error) {
  assert(team.clock != nullptr && team.hook != nullptr && team.progress != nullptr);
  assert(!team.worker_pus.empty());
  SystemAccounting system;
  Accounting& accounting = team.accounting != nullptr ? *team.accounting : system;
  SampleHook& hook = *team.hook;
  measurement = Measurement{};
  measurement.clock_name = team.clock->name();
  measurement.clock_resolution_s =
      hook.combine({clock_resolution_s(*team.clock), 0.0, false}).seconds;
  if (!(measurement.clock_resolution_s > 0.0)) {
    error = "the " + clock_text(team.clock->name()) + " does not advance: no sample can be timed";
    return RunStatus::clock_failed;
  }
  const double target = sampling.resolutions_per_sample * measurement.clock_resolution_s;
  const double reading_s = sampling.timing != Timing::step
                               ? clock_reading_s(*team.clock, measurement.clock_resolution_s)
                               : 0.0;

  topology::SavedPinning saved;
  Crew crew(team, workload, accounting, reading_s);
  std::vector<std::thread> threads;
  // Workers wait here until all exist, so that a thread that cannot start leaves none
  // waiting at the barrier.
  std::atomic<int> go{0};
  try {
    for (std::size_t worker = 1; worker < team.worker_pus.size(); ++worker) {
      threads.emplace_back([&crew, &go, worker] {
        go.wait(0);
        if (go.load() == 1) crew.serve(worker);
      });
    }
  } catch (const std::exception& failure) {  // std::system_error, or no memory for one
    go.store(2);
    go.notify_all();
    for (std::thread& thread : threads) thread.join();
    error = std::string("cannot start the worker threads: ") + failure.what();
    (void)hook.all_ready(false);
    return RunStatus::thread_failed;
  }
  go.store(1);
  go.notify_all();
  crew.prepare(0);

  RunStatus status = RunStatus::ok;
  for (std::size_t worker = 0; worker < crew.states().size(); ++worker) {
    if (!crew.states()[worker].pinned && status == RunStatus::ok) {
      status = RunStatus::pinning_failed;
      error = "cannot pin worker " + std::to_string(worker) + " to its processing units";
    }
  }
  if (!hook.all_ready(status == RunStatus::ok) && status == RunStatus::ok) {
    status = RunStatus::peer_failed;
    error = "another process could not allocate or start its workers";
  }
  for (std::size_t task = 0; status == RunStatus::ok && task < kernels.size(); ++task) {
    team.progress->kernel_started(kernels[task], task, kernels.size());
    std::optional<KernelSamples> samples =
        time_task(crew, team, workload, sampling, task, kernels[task], target, accounting,
                  measurement.sources);
    if (!samples) {
      status = RunStatus::clock_failed;
      error = "the " + clock_text(team.clock->name()) +
              " went back or stood still during a sample of " + kernel_name(kernels[task]) +
              " (or never reached --min-time): no figure of it can be trusted";
      break;
    }
    measurement.tasks.push_back(std::move(*samples));
  }
  crew.quit();
  for (std::thread& thread : threads) thread.join();
  for (const WorkerState& state : crew.states()) measurement.worker_pus.push_back(state.pus);
  return status;
}

}  // namespace memband::engine
