#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <system_error>
#include <thread>

#include "engine/internal/aligned_array.hpp"
#include "engine/internal/spin_barrier.hpp"
#include "engine/engine.hpp"
#include "topology/topology.hpp"

namespace memband::engine {

namespace {

using internal::AlignedArray;
using internal::SpinBarrier;

constexpr const char* kPeerFailed = "another process could not allocate or start its workers";

// No sample is made of more passes than this, however fast a pass or coarse the clock.
constexpr std::uint64_t kMaxPassesPerSample = std::uint64_t{1} << 30;

// No kernel takes more counted samples than this (or --repetitions), whatever the clock
// says of --min-time.
constexpr std::size_t kMaxSamples = 10'000'000;

// What the workers do next; written by worker 0 before the start barrier.
struct Command {
  Kernel kernel;
  std::uint64_t passes = 0;
  bool quit = false;
};

// What one worker found, written only by that worker.
struct alignas(64) WorkerState {
  bool pinned = true;
  std::vector<unsigned> pus;
  double read_sum = 0.0;  // of the last read pass, checked between samples
  std::optional<Mismatch> read_mismatch;
};

// The arrays, the workers' states and the barrier they meet at.
class Team {
 public:
  Team(const Config& config, double* a, double* b, double* c)
      : config_(config),
        kernels_(*config.implementation),
        a_(a),
        b_(b),
        c_(c),
        barrier_(static_cast<unsigned>(config.worker_pus.size())),
        states_(config.worker_pus.size()) {}

  // Pins worker `worker`, touches its share first, and waits for the others.
  void prepare(std::size_t worker) {
    WorkerState& state = states_[worker];
    state.pinned = topology::pin_this_thread(config_.worker_pus[worker]);
    if (!config_.worker_pus[worker].empty()) state.pus = topology::pus_of_this_thread();
    if (state.pinned) {
      const Share share = worker_share(config_.elements, worker, states_.size());
      kernels_.fill(a_ + share.begin, b_ + share.begin, c_ + share.begin, kStartA, kStartB, kStartC,
                    share.end - share.begin);
    }
    barrier_.arrive_and_wait();
  }

  // A worker other than 0: runs commands until told to quit.
  void serve(std::size_t worker) {
    prepare(worker);
    for (;;) {
      barrier_.arrive_and_wait();
      const Command command = command_;
      if (command.quit) return;
      passes(worker, command);
      barrier_.arrive_and_wait();
    }
  }

  // Worker 0: one sample of `passes` passes, timed from before the start to after the end.
  double sample(Clock& clock, const Command& command) {
    command_ = command;
    const double start = clock.now_s();
    barrier_.arrive_and_wait();
    passes(0, command);
    barrier_.arrive_and_wait();
    return clock.now_s() - start;
  }

  void quit() {
    command_ = Command{};
    command_.quit = true;
    barrier_.arrive_and_wait();
  }

  // Worker 0, between samples: checks every worker's last read result against the
  // value each element of a holds.
  void check_read_results(Kernel kernel, double a_value) {
    for (std::size_t worker = 0; worker < states_.size(); ++worker) {
      WorkerState& state = states_[worker];
      const Share share = worker_share(config_.elements, worker, states_.size());
      const std::uint64_t n = share.end - share.begin;
      if (!state.read_mismatch && !read_result_ok(state.read_sum, n, a_value)) {
        state.read_mismatch = Mismatch{kernel_name(kernel), "sum of a", share.begin,
                                       static_cast<double>(n) * a_value, state.read_sum};
      }
    }
  }

  const std::vector<WorkerState>& states() const { return states_; }

 private:
  void passes(std::size_t worker, const Command& command) {
    const Share share = worker_share(config_.elements, worker, states_.size());
    const Arrays arrays{a_ + share.begin, b_ + share.begin, c_ + share.begin};
    const double sum =
        command.kernel.spec().run(kernels_, arrays, share.end - share.begin, command.passes);
    if (command.kernel.spec().sums) states_[worker].read_sum = sum;
  }

  const Config& config_;
  const kernels::Kernels& kernels_;
  double* const a_;
  double* const b_;
  double* const c_;
  SpinBarrier barrier_;
  Command command_;
  std::vector<WorkerState> states_;
};

// The passes that make one sample last `target` seconds, from a trial of `passes` passes
// that took `seconds`.
std::uint64_t more_passes(std::uint64_t passes, double seconds, double target) {
  double wanted = 2.0 * static_cast<double>(passes);
  if (seconds > 0.0) wanted = std::max(wanted / 2.0 + 1.0, 1.1 * target / seconds * passes);
  if (!(wanted < static_cast<double>(kMaxPassesPerSample))) return kMaxPassesPerSample;
  return static_cast<std::uint64_t>(wanted);
}

// Times one kernel: warm-up samples until one lasts the target, then counted ones until
// both the repetitions and the minimum time are reached; nothing when a sample was not
// positive (the clock went back or stood still) or the clock could not bring the samples
// to the minimum time in kMaxSamples of them.
std::optional<KernelSamples> time_kernel(Team& team, const Config& config, Kernel kernel, double a_value,
                          double target, Clock& clock, SampleHook& hook, Progress& progress) {
  KernelSamples samples;
  samples.kernel = kernel;
  samples.bytes_per_pass = std::uint64_t{words_per_element(kernel)} * 8u * config.elements;
  const auto timed = [&](std::uint64_t passes) {
    hook.before_sample();
    const double seconds = team.sample(clock, Command{kernel, passes, false});
    if (kernel.spec().sums) team.check_read_results(kernel, a_value);
    return hook.combine_seconds(seconds);
  };
  std::uint64_t passes = 1;
  double seconds = timed(passes);
  for (; seconds > 0.0 && seconds < target && passes < kMaxPassesPerSample;
       seconds = timed(passes)) {
    passes = more_passes(passes, seconds, target);
  }
  if (!(seconds > 0.0)) return std::nullopt;
  samples.passes_per_sample = passes;
  double total = 0.0;
  const std::size_t most = std::max<std::size_t>(config.repetitions, kMaxSamples);
  const double bytes = static_cast<double>(samples.bytes_per_pass) * static_cast<double>(passes);
  while (samples.samples.size() < config.repetitions || total < config.min_time_s) {
    seconds = timed(passes);
    if (!(seconds > 0.0) || samples.samples.size() == most) return std::nullopt;
    samples.samples.push_back({seconds, bytes, false});
    total += seconds;
    progress.sample_done(samples.samples.size());
  }
  return samples;
}

// Compares every element with its expected value.
std::optional<Mismatch> check_arrays(const Config& config, const double* a, const double* b,
                                     const double* c) {
  const Expected e = expected_values(config.kernels);
  const std::size_t n = static_cast<std::size_t>(config.elements);
  const struct {
    const double* data;
    double value;
    const char* kernel;
    const char* name;
  } arrays[] = {{a, e.a, e.last_a, "a"}, {b, e.b, e.last_b, "b"}, {c, e.c, e.last_c, "c"}};
  for (const auto& array : arrays) {
    if (const auto index = first_mismatch({array.data, n}, array.value)) {
      const char* kernel = *array.kernel != '\0' ? array.kernel : "fill";
      return Mismatch{kernel, array.name, *index, array.value, array.data[*index]};
    }
  }
  return std::nullopt;
}

}  // namespace

Share worker_share(std::uint64_t elements, std::size_t worker, std::size_t workers) {
  assert(workers > 0 && worker < workers);
  const std::uint64_t each = elements / workers;
  const std::uint64_t extra = elements % workers;
  const auto start = [&](std::uint64_t k) {
    if (k == workers) return elements;
    return (each * k + std::min(k, extra)) / 8u * 8u;
  };
  return {start(worker), start(worker + 1)};
}

RunStatus run(const Config& config, Clock& clock, SampleHook& hook, Progress& progress,
              Result& result, std::string& error) {
  assert(config.implementation != nullptr && !config.worker_pus.empty());
  assert(config.elements >= config.worker_pus.size());
  result = Result{};
  AlignedArray a, b, c;
  const bool allocated =
      a.allocate(config.elements) && b.allocate(config.elements) && c.allocate(config.elements);
  if (!hook.all_ready(allocated)) {
    if (!allocated) {
      error = "cannot allocate three arrays of " + std::to_string(config.elements) + " doubles";
      return RunStatus::allocation_failed;
    }
    error = kPeerFailed;
    return RunStatus::peer_failed;
  }
  result.clock_name = clock.name();
  result.clock_resolution_s = hook.combine_seconds(clock_resolution_s(clock));
  if (!(result.clock_resolution_s > 0.0)) {
    error = "the " + clock_text(clock.name()) + " does not advance: no sample can be timed";
    return RunStatus::clock_failed;
  }
  const double target = config.resolutions_per_sample * result.clock_resolution_s;

  topology::SavedPinning saved;
  Team team(config, a.data(), b.data(), c.data());
  std::vector<std::thread> threads;
  // Workers wait here until all exist, so that a thread that cannot start leaves none
  // waiting at the barrier.
  std::atomic<int> go{0};
  try {
    for (std::size_t worker = 1; worker < config.worker_pus.size(); ++worker) {
      threads.emplace_back([&team, &go, worker] {
        go.wait(0);
        if (go.load() == 1) team.serve(worker);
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
  team.prepare(0);

  RunStatus status = RunStatus::ok;
  for (std::size_t worker = 0; worker < team.states().size(); ++worker) {
    if (!team.states()[worker].pinned && status == RunStatus::ok) {
      status = RunStatus::pinning_failed;
      error = "cannot pin worker " + std::to_string(worker) + " to its processing units";
    }
  }
  if (!hook.all_ready(status == RunStatus::ok) && status == RunStatus::ok) {
    status = RunStatus::peer_failed;
    error = kPeerFailed;
  }
  if (status == RunStatus::ok) {
    const Expected expected = expected_values(config.kernels);
    for (std::size_t k = 0; k < config.kernels.size(); ++k) {
      progress.kernel_started(config.kernels[k], k, config.kernels.size());
      std::optional<KernelSamples> samples = time_kernel(
          team, config, config.kernels[k], expected.a_before[k], target, clock, hook, progress);
      if (!samples) {
        status = RunStatus::clock_failed;
        error = "the " + clock_text(clock.name()) + " went back or stood still during a sample of " +
                kernel_name(config.kernels[k]) + " (or never reached --min-time): no figure of it "
                "can be trusted";
        break;
      }
      result.kernels.push_back(std::move(*samples));
    }
  }
  team.quit();
  for (std::thread& thread : threads) thread.join();
  if (status != RunStatus::ok) return status;

  for (const WorkerState& state : team.states()) result.worker_pus.push_back(state.pus);
  for (const WorkerState& state : team.states()) {
    if (state.read_mismatch) {
      result.mismatch = state.read_mismatch;
      break;
    }
  }
  if (!result.mismatch) result.mismatch = check_arrays(config, a.data(), b.data(), c.data());
  result.validated = true;
  return RunStatus::ok;
}

}  // namespace memband::engine
