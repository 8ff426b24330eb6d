// The commands of the table, as its rows make them, and the helpers of their options; only
// the commands library and its tests include this.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "commands/commands.hpp"
#include "compare/compare.hpp"
#include "measure/measure.hpp"

namespace memband::commands::internal {

// The plain run: every kernel on the default workers, one report.
class RunCommand final : public Command {
 public:
  void add_options(CLI::App& app) override { options_.add_options(app); }
  std::string finish_options() override { return options_.finish_options(); }
  int run(measure::Invocation& invocation) override;
  const measure::Options& options() const { return options_.options(); }

 private:
  cli::RunOptions options_;
};

// A sweep across array sizes or a scaling run across thread counts.
class SeriesCommand final : public Command {
 public:
  explicit SeriesCommand(report::SeriesKind kind);
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  int run(measure::Invocation& invocation) override;
  const measure::Options& options() const { return options_; }
  const measure::SizeRange& sizes() const { return sizes_; }
  const std::string& plot() const { return plot_; }

 private:
  report::SeriesKind kind_;
  cli::RunOptionTexts texts_;
  cli::SizeRangeTexts sizes_typed_;
  measure::Options options_;
  measure::SizeRange sizes_;
  std::string plot_;
};

// Idle load-to-use latency against working-set size, one pinned worker.
class LatencyCommand final : public Command {
 public:
  LatencyCommand() { texts_.min_time = "0.1"; }
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  int run(measure::Invocation& invocation) override;
  const measure::Options& options() const { return options_; }
  const measure::ChaseOptions& chase() const { return chase_; }

 private:
  cli::RunOptionTexts texts_;
  cli::SizeRangeTexts sizes_typed_;
  std::string pattern_ = "random", chains_ = "1", seed_ = "1";
  measure::Options options_;
  measure::ChaseOptions chase_;
  std::string plot_;
};

// One worker's latency while the others load the memory, at each delay.
class LoadedCommand final : public Command {
 public:
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  int run(measure::Invocation& invocation) override;
  const measure::Options& options() const { return options_; }
  const measure::ChaseOptions& chase() const { return chase_; }
  const measure::LoadOptions& load() const { return load_; }

 private:
  cli::RunOptionTexts texts_;
  std::string size_, load_size_, kernel_ = "read", delays_, seed_ = "1";
  measure::Options options_;
  measure::ChaseOptions chase_;
  measure::LoadOptions load_;
  std::string plot_;
};

// Each NUMA node's cores against each node's memory: bandwidth and idle latency.
class MatrixCommand final : public Command {
 public:
  MatrixCommand();
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  int run(measure::Invocation& invocation) override;
  const measure::Options& options() const { return options_; }
  const measure::ChaseOptions& chase() const { return chase_; }
  const std::string& plot() const { return plot_; }

 private:
  cli::RunOptionTexts texts_;
  std::string latency_size_, pattern_ = "random", seed_ = "1";
  measure::Options options_;
  measure::ChaseOptions chase_;
  std::string plot_;
};

// The comparison of two sides of reports.
std::unique_ptr<Command> make_compare_command();

// What memband compare and memband ab take of how to compare and where to write it.
class CompareOptions {
 public:
  void add_options(CLI::App& app);
  // Checks and converts them; "" or one line saying what is wrong.
  std::string finish();
  const std::string& threshold_text() const { return threshold_; }

  compare::Settings settings;
  compare::Format format = compare::Format::table;
  std::string output, plot;

 private:
  std::string threshold_ = "5", fail_on_ = "slower", format_ = "table", seed_ = "1";
};

// "" or why --plot (`plot`, "" for none) cannot draw the comparison of `sides`.
std::string plot_refused(const std::vector<compare::Report> (&sides)[2], const std::string& plot);

// The comparison of `sides` (baseline, candidate) as `options` say, written to `outputs`
// (checked before: outputs_ready()), its plot drawn; returns compare's exit status (1 a
// failing verdict, 3 nothing judged, 2 not comparable).
int finish_comparison(measure::Invocation& invocation,
                      const std::vector<compare::Report> (&sides)[2], const CompareOptions& options,
                      measure::Outputs& outputs);

// memband ab: two configurations measured in alternating rounds, and compared.
std::unique_ptr<Command> make_ab_command();
std::string ab_footer();

// The help footers of the commands but the plain run's.
std::string sweep_footer();
std::string scaling_footer();
std::string latency_footer();
std::string loaded_footer();
std::string matrix_footer();
std::string compare_footer();

// --seed and --plot, as both chase commands take them.
void add_chase_options(CLI::App& app, std::string& seed, std::string& plot);

// Converts --seed; "" or one line saying what is wrong.
std::string read_seed(const std::string& text, std::uint64_t& seed);

}  // namespace memband::commands::internal
