// memband compare, as the command table makes it; only the commands library includes this.
#pragma once

#include <memory>
#include <string>

#include "commands/commands.hpp"

namespace memband::commands::internal {

// The comparison of two sides of reports.
std::unique_ptr<Command> make_compare_command();

// Its --help's end: what is compared, the statistics, the verdicts, examples, exit statuses.
std::string compare_footer();

}  // namespace memband::commands::internal
