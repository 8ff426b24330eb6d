#include <ctime>

#include "commands/internal/measuring.hpp"
#include "cli/progress.hpp"

namespace memband::commands::internal {

int fail(std::FILE* messages, int status, const std::string& line) {
  std::fprintf(messages, "%s\n", line.c_str());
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

void RunCommand::add_options(CLI::App& app) {
  cli::add_run_options(app, texts_, options_, cli::RunOptionHelp{});
}

std::string RunCommand::finish_options() { return cli::convert_run_options(texts_, options_); }

int RunCommand::run(Context& context) {
  std::FILE* const err = context.messages;
  std::string text;
  report::Run run;
  run.version = context.version;
  topology::Topology topology;
  if (topology::query_topology(topology, text) != topology::QueryStatus::ok) {
    return fail(err, kExitUsage, context.prefix + text);
  }
  run.machine = report::machine_of(topology);
  cli::Plan plan;
  if (cli::make_plan(options_, topology, plan, text) != cli::PlanStatus::ok) {
    return fail(err, kExitUsage, context.prefix + text);
  }
  // The output is checked before measuring, so that a bad path costs no run.
  report::ReportFile out;
  if (!out.check(options_.output, text)) return fail(err, kExitUsage, context.prefix + text);
  engine::SampleHook no_hook;
  engine::RunStatus status;
  {
    cli::TerminalProgress progress(err);
    status = engine::run(plan.config, *context.clock, no_hook, progress, run.result, text);
  }
  if (status != engine::RunStatus::ok) return fail(err, kExitUsage, context.prefix + text);

  cli::describe_plan(options_, plan, run);
  std::FILE* file = out.open();
  bool written = file != nullptr;
  if (written) {
    textio::FileSink sink(file);
    written = report::make_writer(options_.format)->write(run, sink);
  }
  if (!out.close() || !written) return fail(err, kExitOutput, "memband: cannot write the report");
  if (const auto& m = run.result.mismatch) return fail(err, kExitValidation, mismatch_line(*m));
  return kExitOk;
}

}  // namespace memband::commands::internal
