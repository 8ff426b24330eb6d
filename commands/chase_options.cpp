// The options that both chase commands take: --seed and --plot.
#include "commands/internal/commands.hpp"

namespace memband::commands::internal {

void add_chase_options(CLI::App& app, std::string& seed, std::string& plot) {
  cli::add_value_option(app, "--seed", seed, "Seed of the random cycle [1]", "N");
  cli::add_plot_option(app, plot, "Also draw the results with gnuplot into FILE.svg or FILE.png");
}

std::string read_seed(const std::string& text, std::uint64_t& seed) {
  if (!cli::parse_whole(text, seed)) {
    return "--seed '" + text + "': give a whole number from 0 to 18446744073709551615";
  }
  return "";
}

}  // namespace memband::commands::internal
