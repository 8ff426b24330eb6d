// A run measured into its report, alone or in step with the other ranks of a job; a rank's
// own figures; and what every document records beside its figures.
#include <ctime>

#include "measure/internal/document.hpp"
#include "measure/measure.hpp"

namespace memband::measure {

namespace internal {

report::Placement placement_of(const Options& options) { return {bind_name(options.bind)}; }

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

std::string stopped_line(const std::string& why, std::size_t points) {
  return "stopped " + why + "; the report holds the " + std::to_string(points) +
         " points measured before";
}

std::string mismatch_line(const engine::Mismatch& mismatch) {
  return "validation failed: " + report::mismatch_text(mismatch);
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
  const engine::RunStatus status =
      engine::run(sized.config, *invocation.clock, no_hook, progress, run.result, error);
  describe(sized, run);
  return status;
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
  const engine::RunStatus status = engine::run(sized.config, *invocation.clock, lockstep.hook,
                                               lockstep.progress, run.result, error);
  describe(sized, run);
  return status;
}

Findings findings(const report::Run& run) {
  Findings found;
  found.warnings = report::run_warnings(run);
  for (const engine::KernelSamples& samples : run.result.kernels) {
    found.unreliable = found.unreliable || samples.unreliable;
  }
  if (const auto& m = run.result.mismatch) {
    found.failed = internal::mismatch_line(*m);
    found.failed_names_program = true;
  }
  return found;
}

report::Run own_run(const report::Run& combined,
                    const std::vector<std::vector<engine::SampleOutcome>>& own_samples) {
  report::Run own = combined;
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
  Findings found = findings(job.aggregate);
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
