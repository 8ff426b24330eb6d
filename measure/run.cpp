// A run measured into its report, alone or in step with the other ranks of a job; a rank's
// own figures; and what every document records beside its figures.
#include <algorithm>
#include <ctime>
#include <functional>

#include "measure/internal/document.hpp"
#include "measure/measure.hpp"

namespace memband::measure {

namespace internal {

report::Placement placement_of(const Options& options) {
  return {bind_name(options.bind), options.cpu_node,
          topology::memory_placement_text(options.memory)};
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16] = "";
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

report::RunContext context_before(Invocation& invocation,
                                  const std::vector<std::vector<unsigned>>& worker_pus,
                                  const topology::Topology& topology, Bind bind) {
  const auto& first = worker_pus.front();
  report::RunContext context =
      topology::query_context(invocation.command_line, first.empty() ? 0u : first.front());
  const std::size_t threads = worker_pus.size();
  const std::size_t processors = bind == Bind::core ? topology.cores.size() : topology.pu_count();
  const std::string busy =
      report::busy_warning(context, processors > threads ? processors - threads : 0);
  if (!busy.empty()) invocation.messages.warn(busy);
  return context;
}

engine::Sampling recorded(engine::Sampling sampling) {
  sampling.max_time_s = engine::sampling_bound_s(sampling);
  return sampling;
}

report::Timekeeping timekeeping_of(const engine::Measurement& measurement) {
  return {measurement.clock_name, measurement.clock_resolution_s, measurement.sources};
}

void add_remedy(Findings& found, std::span<const report::NamedSamples> tasks,
                const report::RunContext& context, const report::Machine& machine,
                const engine::Sampling& sampling, std::size_t threads, const std::string& bind,
                std::size_t fewest_threads) {
  std::optional<report::ShortSamples> shortest =
      report::shortest_samples(tasks, context, machine, sampling, threads);
  if (!shortest) return;
  shortest->fewest_threads = fewest_threads;
  shortest->most_threads = fewest_threads == 0 ? 0 : bind == "core" ? machine.cores : machine.pus;
  found.warnings.push_back(report::remedy_line(*shortest));
}

std::string stopped_line(const std::string& why, std::size_t points) {
  return "stopped " + why + "; the report holds the " + std::to_string(points) +
         " points measured before";
}

std::string mismatch_line(const engine::Mismatch& mismatch) {
  return "validation failed: " + report::mismatch_text(mismatch);
}

std::string in_trial(std::size_t trial, std::size_t trials) {
  if (trials < 2) return "";
  return " in trial " + std::to_string(trial + 1) + " of " + std::to_string(trials);
}

}  // namespace internal

namespace {

// What a run records beside its samples.
void describe(const Plan& plan, report::Run& run) {
  run.placement = plan.placement;
  run.size_bytes = plan.size_bytes;
  run.elements = plan.config.elements;
  run.sampling = internal::recorded(plan.config.sampling);
  run.kernel_set = report::kernel_set_of(plan.config.implementation);
  run.kernel_sets.clear();
  for (const kernels::Kernels* code : plan.config.kernel_code) {
    run.kernel_sets.push_back(report::kernel_set_of(code));
  }
}

// The plan as it runs: with a size found by measurement when none was given.
Plan sized_plan(Invocation& invocation, const Plan& plan, engine::SampleHook& hook,
                engine::Progress& progress, report::Run& run) {
  if (!plan.find_size) return plan;
  Plan sized = plan;
  const sizing::Growth growth = find_size(plan, *invocation.clock, hook, progress);
  resize_plan(sized, growth.chosen_bytes, &growth);
  run.size_found = growth;
  return sized;
}

// The trials of `plan` one after another, each an engine::run() of its own (so its arrays
// are allocated afresh and freed at its end) with the kernels turned left by its number,
// joined into `run`; `trial_started` is told of each. The first trial that fails ends it.
engine::RunStatus run_trials(Invocation& invocation, const Plan& plan, engine::SampleHook& hook,
                             engine::Progress& progress,
                             const std::function<void(std::size_t)>& trial_started,
                             report::Run& run, std::string& error) {
  const std::size_t trials = std::max(1u, plan.runs);
  std::vector<engine::Result> results(trials);
  for (std::size_t t = 0; t < trials; ++t) {
    trial_started(t);
    engine::Config config = plan.config;
    config.kernels = internal::rotated(plan.config.kernels, t);
    // The first trial's arrays are checked for residency; the joined result keeps its check.
    if (t > 0) config.residency.reset();
    const engine::RunStatus status =
        engine::run(config, *invocation.clock, hook, progress, results[t], error);
    if (status != engine::RunStatus::ok) {
      run.result = std::move(results[t]);
      error += internal::in_trial(t, trials);
      describe(plan, run);
      return status;
    }
  }
  run.result = trials == 1 ? std::move(results.front()) : report::join_trials(results, run.trials);
  describe(plan, run);
  return engine::RunStatus::ok;
}

}  // namespace

engine::RunStatus measure_run(Invocation& invocation, const Plan& plan,
                              const topology::Topology& topology, report::Run& run,
                              std::string& error) {
  run = report::Run{};
  run.version = invocation.version;
  run.machine = report::machine_of(topology);
  run.context = internal::context_before(invocation, plan.config.worker_pus, topology, plan.bind);
  engine::SampleHook no_hook;
  TerminalProgress progress(invocation.messages.stream());
  const Plan sized = sized_plan(invocation, plan, no_hook, progress, run);
  return run_trials(
      invocation, sized, no_hook, progress,
      [&](std::size_t t) { progress.trial_started(t, std::max(1u, plan.runs)); }, run, error);
}

engine::RunStatus measure_job(Invocation& invocation, const Plan& plan,
                              const topology::Topology& topology, const Lockstep& lockstep,
                              report::Run& run, std::string& error) {
  run = report::Run{};
  run.version = invocation.version;
  run.machine = report::machine_of(topology);
  const auto& first = plan.config.worker_pus.front();
  run.context =
      topology::query_context(invocation.command_line, first.empty() ? 0u : first.front());
  // The probe's samples stay out of the progress that keeps this rank's own samples.
  engine::Progress unseen;
  const Plan sized = sized_plan(invocation, plan, lockstep.hook, unseen, run);
  return run_trials(
      invocation, sized, lockstep.hook, lockstep.progress, [](std::size_t) {}, run, error);
}

Findings findings(const report::Run& run) {
  Findings found = internal::run_findings(run);
  std::vector<report::NamedSamples> tasks;
  for (const engine::KernelSamples& samples : run.result.kernels) {
    tasks.push_back({engine::kernel_name(samples.kernel), &samples});
  }
  internal::add_remedy(found, tasks, run.context, run.machine, run.sampling,
                       run.result.worker_pus.size(), run.placement.bind, 1);
  return found;
}

namespace internal {

Findings run_findings(const report::Run& run) {
  Findings found;
  found.warnings = report::run_warnings(run);
  for (const engine::KernelSamples& samples : run.result.kernels) {
    found.unreliable = found.unreliable || samples.unreliable;
  }
  found.misplaced = !topology::placed(run.result.placement);
  if (const auto& m = run.result.mismatch) {
    found.failed = internal::mismatch_line(*m);
    found.failed_names_program = true;
  }
  return found;
}

}  // namespace internal

namespace {

// The lists of `own` (one per kernel as each trial ran them: the first trial's kernels,
// then the second's, ...) put together kernel by kernel, in the order of `run`'s kernels.
std::vector<std::vector<engine::SampleOutcome>> own_by_kernel(
    const report::Run& run, const std::vector<std::vector<engine::SampleOutcome>>& own) {
  if (run.trials.size() < 2) return own;
  std::vector<std::vector<engine::SampleOutcome>> joined(run.result.kernels.size());
  std::vector<std::vector<engine::SampleOutcome>> checks;
  std::size_t list = 0;
  for (const report::Trial& trial : run.trials) {
    for (const std::string& name : trial.order) {
      for (std::size_t k = 0; k < joined.size() && list < own.size(); ++k) {
        if (name != engine::kernel_name(run.result.kernels[k].kernel)) continue;
        joined[k].insert(joined[k].end(), own[list].begin(), own[list].end());
      }
      ++list;
    }
    // The residency check's two reads follow the first trial's kernels (run_trials()).
    for (int i = 0; i < 2 && checks.size() < 2 && run.result.residency && list < own.size(); ++i) {
      checks.push_back(own[list++]);
    }
  }
  joined.insert(joined.end(), checks.begin(), checks.end());
  return joined;
}

}  // namespace

report::Run own_run(const report::Run& combined,
                    const std::vector<std::vector<engine::SampleOutcome>>& own_lists) {
  report::Run own = combined;
  const std::vector<std::vector<engine::SampleOutcome>> own_samples =
      own_by_kernel(combined, own_lists);
  for (std::size_t k = 0; k < own.result.kernels.size() && k < own_samples.size(); ++k) {
    engine::KernelSamples& kernel = own.result.kernels[k];
    std::vector<engine::Sample>& samples = kernel.samples;
    const std::vector<engine::SampleOutcome>& outcomes = own_samples[k];
    for (std::size_t i = 0; i < samples.size() && i < outcomes.size(); ++i) {
      samples[i] = {outcomes[i].seconds, outcomes[i].bytes, outcomes[i].disturbed};
    }
    std::size_t clean = 0;
    double sampled_s = 0.0;
    for (const engine::Sample& sample : samples) {
      clean += sample.disturbed ? 0 : 1;
      sampled_s += sample.seconds;
    }
    kernel.unreliable_cause = engine::unreliable_cause(clean, own.sampling.repetitions, kernel.seen,
                                                       sampled_s, own.result.worker_pus.size());
    kernel.unreliable = !kernel.unreliable_cause.empty();
  }
  // The residency check's reads follow the kernels, a quarter and the whole.
  const std::size_t kernels = own.result.kernels.size();
  if (own.result.residency && own_samples.size() >= kernels + 2) {
    engine::KernelSamples* const checks[] = {&own.result.residency->quarter,
                                             &own.result.residency->whole};
    for (std::size_t i = 0; i < 2; ++i) {
      std::vector<engine::Sample>& samples = checks[i]->samples;
      const std::vector<engine::SampleOutcome>& outcomes = own_samples[kernels + i];
      for (std::size_t k = 0; k < samples.size() && k < outcomes.size(); ++k) {
        samples[k] = {outcomes[k].seconds, outcomes[k].bytes, outcomes[k].disturbed};
      }
    }
  }
  return own;
}

Findings findings(const report::Job& job) {
  // No remedy: the load before a job's run is the other ranks' too.
  // The pages are judged rank by rank: the aggregate's 99 % over every rank's pages could hide
  // one rank short of it, and a warning names the rank whose pages went astray.
  report::Run aggregate = job.aggregate;
  aggregate.result.placement = topology::PlacementCheck{};
  Findings found = internal::run_findings(aggregate);
  for (const report::RankRun& rank : job.ranks) {
    const topology::PlacementCheck& check = rank.run.result.placement;
    const std::vector<std::string> misplaced = report::placement_warning_lines(
        check, " on rank " + std::to_string(rank.rank) + " (" + rank.host + ")");
    found.warnings.insert(found.warnings.end(), misplaced.begin(), misplaced.end());
    found.misplaced = found.misplaced || !topology::placed(check);
  }
  for (std::string& warning : report::host_residency_warnings(job)) {
    found.warnings.push_back(std::move(warning));
  }
  found.failed.clear();
  found.failed_names_program = false;
  for (const report::RankRun& rank : job.ranks) {
    if (!rank.run.result.mismatch) continue;
    found.failed = "validation failed on rank " + std::to_string(rank.rank) + " (" + rank.host +
                   "): " + report::mismatch_text(*rank.run.result.mismatch);
    break;
  }
  return found;
}

}  // namespace memband::measure
