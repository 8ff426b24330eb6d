// memband latency and memband loaded: the chase's commands; only the commands library and
// its tests include this.
#pragma once

#include <string>

#include "cli/cli.hpp"
#include "cli/run_options.hpp"
#include "commands/commands.hpp"

namespace memband::commands::internal {

// Idle load-to-use latency against working-set size, one pinned worker.
class LatencyCommand final : public Command {
 public:
  LatencyCommand() { texts_.min_time = "0.1"; }
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  int run(Context& context) override;
  const cli::Options& options() const { return options_; }
  const cli::LatencyOptions& latency() const { return latency_; }

 private:
  cli::RunOptionTexts texts_;
  std::string from_, to_, steps_ = "4", pattern_ = "random", chains_ = "1", seed_ = "1";
  cli::Options options_;
  cli::LatencyOptions latency_;
};

// One worker's latency while the others load the memory, at each delay.
class LoadedCommand final : public Command {
 public:
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  int run(Context& context) override;
  const cli::Options& options() const { return options_; }
  const cli::LatencyOptions& latency() const { return latency_; }

 private:
  cli::RunOptionTexts texts_;
  std::string size_, load_size_, kernel_ = "read", delays_, seed_ = "1";
  cli::Options options_;
  cli::LatencyOptions latency_;
};

// The help footers of the two.
std::string latency_footer();
std::string loaded_footer();

}  // namespace memband::commands::internal
