// The plain run: every kernel on the default workers, one report.
#include "commands/internal/commands.hpp"

namespace memband::commands::internal {

void RunCommand::add_options(CLI::App& app) {
  cli::add_run_options(app, texts_, options_, cli::RunOptionHelp{});
}

std::string RunCommand::finish_options() { return cli::convert_run_options(texts_, options_); }

int RunCommand::run(measure::Invocation& invocation) {
  return measure::measure_and_report<report::Run, measure::Plan>(
      invocation, options_, "",
      [this](const topology::Topology& topology, measure::Plan& plan, std::string& error) {
        return measure::make_run_plan(options_, topology, plan, error);
      });
}

}  // namespace memband::commands::internal
