#include <ctime>

#include "cli/progress.hpp"
#include "commands/internal/measuring.hpp"
#include "plot/plot.hpp"

namespace memband::commands::internal {

int fail(std::FILE* messages, int status, const std::string& line) {
  std::fprintf(messages, "%s\n", report::printable(line).c_str());
  return status;
}

std::string mismatch_line(const engine::Mismatch& m) {
  return "memband: validation failed: " + report::mismatch_text(m);
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16] = "";
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

bool query_machine(Context& context, topology::Topology& topology) {
  std::string error;
  if (topology::query_topology(topology, error) != topology::QueryStatus::ok) {
    fail(context.messages, kExitUsage, context.prefix + error);
    return false;
  }
  for (const std::string& warning : topology.warnings) {
    fail(context.messages, kExitOk, context.prefix + "warning: " + warning);
  }
  return true;
}

bool memory_allows(Context& context, const cli::Options& options, const std::string& label,
                   const cli::Plan& plan) {
  return memory_allows(context, options,
                       cli::memory_problem(label, plan.size_bytes, plan.config.worker_pus.size(),
                                           topology::query_memory_limits()));
}

bool memory_allows(Context& context, const cli::Options& options, const std::string& problem) {
  if (problem.empty()) return true;
  if (!options.memory_check) {
    fail(context.messages, kExitOk,
         context.prefix + "warning: " + problem.substr(0, problem.rfind(';')) +
             "; going on as --no-memory-check asks");
    return true;
  }
  fail(context.messages, kExitUsage, context.prefix + problem);
  return false;
}

bool check_outputs(Context& context, const std::string& output, const std::string& plot,
                   report::OutputFile& out) {
  std::string error;
  if (!out.check("--output", output, error)) {
    fail(context.messages, kExitUsage, context.prefix + error);
    return false;
  }
  if (plot.empty()) return true;
  const plot::PlotFiles files = plot::plot_files(plot);
  if (!plot::check_plot_files(files, error)) {
    fail(context.messages, kExitUsage, context.prefix + error);
    return false;
  }
  const struct {
    const char* what;
    const std::string& path;
  } paths[] = {{"the report (--output)", output},
               {"the plot (--plot)", files.image},
               {"the plot's data", files.data},
               {"the plot's gnuplot script", files.script}};
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    for (std::size_t j = i + 1; j < std::size(paths); ++j) {
      if (report::same_file(paths[i].path, paths[j].path)) {
        fail(context.messages, kExitUsage,
             context.prefix + paths[i].what + " and " + paths[j].what +
                 " would be the same file, " + paths[i].path + "; give them different names");
        return false;
      }
    }
  }
  return true;
}

int plot_outcome(Context& context, plot::PlotStatus drawn, const std::string& error, int status) {
  switch (drawn) {
    case plot::PlotStatus::ok:
      return status;
    case plot::PlotStatus::gnuplot_missing:
      fail(context.messages, kExitUsage, context.prefix + error);
      return status == kExitOk ? kExitUsage : status;
    case plot::PlotStatus::cannot_write:
    case plot::PlotStatus::gnuplot_failed:
      fail(context.messages, kExitOutput, context.prefix + error);
      return status == kExitOk ? kExitOutput : status;
  }
  return status;
}

report::RunContext context_of(Context& context, const cli::Plan& plan,
                              const topology::Topology& topology, const cli::Options& options) {
  return context_of(context, plan.config.worker_pus, topology, options);
}

report::RunContext context_of(Context& context,
                              const std::vector<std::vector<unsigned>>& worker_pus,
                              const topology::Topology& topology, const cli::Options& options) {
  const auto& first = worker_pus.front();
  report::RunContext run_context =
      topology::query_context(context.command_line, first.empty() ? 0u : first.front());
  const std::size_t threads = worker_pus.size();
  const std::size_t processors =
      options.bind == cli::Bind::core ? topology.cores.size() : topology.pu_count();
  const std::string busy =
      report::busy_warning(run_context, processors > threads ? processors - threads : 0);
  if (!busy.empty()) fail(context.messages, kExitOk, context.prefix + busy);
  return run_context;
}

int warn_after(Context& context, const cli::Options& options, const report::Run& run,
               const std::string& where) {
  int status = kExitOk;
  for (const std::string& warning : report::run_warnings(run)) {
    fail(context.messages, kExitOk, context.prefix + warning + where);
  }
  for (const engine::KernelSamples& samples : run.result.kernels) {
    if (samples.unreliable && options.strict) status = kExitUnreliable;
  }
  return status;
}

void RunCommand::add_options(CLI::App& app) {
  cli::add_run_options(app, texts_, options_, cli::RunOptionHelp{});
}

std::string RunCommand::finish_options() { return cli::convert_run_options(texts_, options_); }

int RunCommand::run(Context& context) {
  std::FILE* const err = context.messages;
  std::string text;
  topology::Topology topology;
  if (!query_machine(context, topology)) return kExitUsage;
  report::Run run;
  run.version = context.version;
  run.machine = report::machine_of(topology);
  cli::Plan plan;
  if (cli::make_plan(options_, topology, plan, text) != cli::PlanStatus::ok) {
    return fail(err, kExitUsage, context.prefix + text);
  }
  const std::string label = options_.size_label.empty()
                                ? "--size " + report::format_bytes(plan.size_bytes)
                                : options_.size_label;
  if (!memory_allows(context, options_, label, plan)) return kExitUsage;
  // The output is checked before measuring, so that a bad path costs no run.
  report::OutputFile out;
  if (!check_outputs(context, options_.output, "", out)) return kExitUsage;
  run.context = context_of(context, plan, topology, options_);
  engine::SampleHook no_hook;
  engine::RunStatus status;
  {
    cli::TerminalProgress progress(err);
    status = engine::run(plan.config, *context.clock, no_hook, progress, run.result, text);
  }
  if (status != engine::RunStatus::ok) return fail(err, kExitUsage, context.prefix + text);

  cli::describe_plan(options_, plan, run);
  textio::StringSink report_text;
  (void)report::make_writer(options_.format)->write(run, report_text);
  if (!out.write(report_text.text(), text)) {
    return fail(err, kExitOutput, context.prefix + "cannot write the report: " + text);
  }
  const int warned = warn_after(context, options_, run);
  if (const auto& m = run.result.mismatch) return fail(err, kExitValidation, mismatch_line(*m));
  return warned;
}

}  // namespace memband::commands::internal
