// The commands that measure bandwidth (the plain run, sweep, scaling) and what they share;
// only the commands library and its tests include this.
#pragma once

#include <cstdio>
#include <string>

#include "cli/cli.hpp"
#include "cli/run_options.hpp"
#include "commands/commands.hpp"
#include "plot/plot.hpp"
#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "topology/topology.hpp"

namespace memband::commands::internal {

// Writes `line` (its control characters escaped) and a newline on `messages`; returns
// `status`.
int fail(std::FILE* messages, int status, const std::string& line);

// Reads the machine's topology; false, having said why, when it cannot be read.
bool query_machine(Context& context, topology::Topology& topology);

// Whether the arrays and workers of `plan` may be allocated: true when they fit in the
// memory this process can have, or (with a warning) when the options skip the check;
// false, having said why, otherwise. `label` names the size ("--size 7.6 GiB").
bool memory_allows(Context& context, const cli::Options& options, const std::string& label,
                   const cli::Plan& plan);

// The same for a `problem` that cli::memory_problem() gave: "" allows.
bool memory_allows(Context& context, const cli::Options& options, const std::string& problem);

// The run's context for a plan, with the warning that the machine is already busy.
report::RunContext context_of(Context& context, const cli::Plan& plan,
                              const topology::Topology& topology, const cli::Options& options);
report::RunContext context_of(Context& context,
                              const std::vector<std::vector<unsigned>>& worker_pus,
                              const topology::Topology& topology, const cli::Options& options);

// Writes the warnings `run` deserves; kExitUnreliable when --strict and a figure is
// unreliable, else kExitOk.
int warn_after(Context& context, const cli::Options& options, const report::Run& run,
               const std::string& where = "");

// The exit status after a plot was drawn with `drawn`: `status` when it is not ok already
// and the plot is, else what the plot's failure gives (2 gnuplot missing, 74 not written),
// having said why.
int plot_outcome(Context& context, plot::PlotStatus drawn, const std::string& error, int status);

// Checks every output before anything is measured: the report's `out` (--output) and,
// when `plot` is given, the plot's image, data and script, no two of them the same file;
// false, having said why, when one cannot be written.
bool check_outputs(Context& context, const std::string& output, const std::string& plot,
                   report::OutputFile& out);

// "memband: validation failed: copy left c[7] = -2, expected 2".
std::string mismatch_line(const engine::Mismatch& mismatch);

// Today's local date, "2025-01-31".
std::string today();

// The plain run: every kernel on the default workers, one report.
class RunCommand final : public Command {
 public:
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  int run(Context& context) override;
  const cli::Options& options() const { return options_; }

 private:
  cli::RunOptionTexts texts_;
  cli::Options options_;
};

// A sweep across array sizes or a scaling run across thread counts.
class SeriesCommand final : public Command {
 public:
  explicit SeriesCommand(report::SeriesKind kind);
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  int run(Context& context) override;
  const cli::Options& options() const { return options_; }
  const cli::SeriesOptions& series() const { return series_; }

 private:
  report::SeriesKind kind_;
  cli::RunOptionTexts texts_;
  std::string from_, to_, steps_ = "4";
  cli::Options options_;
  cli::SeriesOptions series_;
};

// Checks a sweep's --from, --to and --steps-per-octave and --plot as typed, filling the
// rest; "" or one line saying what is wrong.
std::string finish_sweep_options(const std::string& from, const std::string& to,
                                 const std::string& steps, const std::string& plot,
                                 std::optional<std::uint64_t>& from_bytes,
                                 std::optional<std::uint64_t>& to_bytes, std::string& to_label,
                                 unsigned& steps_per_octave);

// "" or one line saying what is wrong with --plot FILE: a control character, or neither
// .svg nor .png.
std::string plot_problem(const std::string& plot);

// The help footers of the sweep and the scaling run.
std::string sweep_footer();
std::string scaling_footer();

}  // namespace memband::commands::internal
