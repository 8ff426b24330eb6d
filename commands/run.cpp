// The plain run: every kernel on the default workers, one report.
#include "commands/internal/commands.hpp"

namespace memband::commands::internal {

int RunCommand::run(measure::Invocation& invocation) {
  return measure::measure_and_report(
      invocation, options(), "",
      [this](const topology::Topology& topology, measure::Plan& plan, std::string& error) {
        return measure::make_run_plan(options(), topology, plan, error);
      },
      measure::measure_run);
}

}  // namespace memband::commands::internal
