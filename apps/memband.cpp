// memband: the bandwidth of the whole machine's main memory, on every core, validated;
// `memband sweep` across array sizes and `memband scaling` across thread counts.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/cli.hpp"
#include "cli/progress.hpp"
#include "engine/engine.hpp"
#include "plot/plot.hpp"
#include "report/report.hpp"
#include "topology/topology.hpp"

namespace {

using namespace memband;

int fail(int status, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return status;
}

std::string mismatch_line(const engine::Mismatch& m) {
  return "memband: validation failed: " + report::mismatch_text(m);
}

// Today's local date, "2025-01-31".
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16] = "";
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

int run_plain(const cli::Options& options, report::Run& run) {
  std::string text;
  cli::Plan plan;
  if (cli::make_plan(options, run.topology, plan, text) != cli::PlanStatus::ok) {
    return fail(cli::kExitUsage, "memband: " + text);
  }
  // The output is checked before measuring, so that a bad path costs no run.
  report::ReportFile out;
  if (!out.check(options.output, text)) return fail(cli::kExitUsage, "memband: " + text);
  engine::SteadyClock clock;
  engine::SampleHook no_hook;
  engine::RunStatus status;
  {
    cli::TerminalProgress progress(stderr);
    status = engine::run(plan.config, clock, no_hook, progress, run.result, text);
  }
  if (status != engine::RunStatus::ok) return fail(cli::kExitUsage, "memband: " + text);

  cli::describe_plan(options, plan, run);
  std::FILE* file = out.open();
  bool written = file != nullptr;
  if (written) {
    report::FileSink sink(file);
    written = report::make_writer(options.format)->write(run, sink);
  }
  if (!out.close() || !written) return fail(cli::kExitOutput, "memband: cannot write the report");
  if (const auto& m = run.result.mismatch) return fail(cli::kExitValidation, mismatch_line(*m));
  return cli::kExitOk;
}

int run_series(const cli::Command& command, report::Series& series) {
  const bool sweep = command.mode == cli::Mode::sweep;
  const char* name = sweep ? "memband sweep: " : "memband scaling: ";
  std::string text;
  std::vector<cli::Plan> plans;
  const cli::PlanStatus planned =
      sweep ? cli::make_sweep_plans(command.options, command.series, series.topology, plans, text)
            : cli::make_scaling_plans(command.options, series.topology, plans, text);
  if (planned != cli::PlanStatus::ok) return fail(cli::kExitUsage, name + text);
  report::ReportFile out;
  if (!out.check(command.options.output, text)) return fail(cli::kExitUsage, name + text);

  series.kind = sweep ? report::SeriesKind::sweep : report::SeriesKind::scaling;
  series.date = today();
  series.bind = cli::bind_name(command.options.bind);
  series.steps_per_octave = sweep ? command.series.steps_per_octave : 0;
  series.repetitions = command.options.repetitions;
  series.min_time_s = command.options.min_time_s;
  series.resolutions_per_sample = plans.front().config.resolutions_per_sample;
  engine::SteadyClock clock;
  engine::SampleHook no_hook;
  {
    cli::TerminalProgress progress(stderr);
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const cli::Plan& plan = plans[i];
      const std::size_t threads = plan.config.worker_pus.size();
      progress.point_started(
          sweep ? report::format_bytes(plan.array_bytes)
                : std::to_string(threads) + (threads == 1 ? " thread" : " threads"),
          i, plans.size());
      report::SeriesPoint point;
      point.array_bytes = plan.array_bytes;
      point.elements = plan.config.elements;
      point.implementation = plan.config.implementation;
      if (engine::run(plan.config, clock, no_hook, progress, point.result, text) !=
          engine::RunStatus::ok) {
        return fail(cli::kExitUsage, name + text);
      }
      series.points.push_back(std::move(point));
    }
  }
  std::FILE* file = out.open();
  bool written = file != nullptr;
  if (written) {
    report::FileSink sink(file);
    written = report::make_series_writer(command.options.format)->write(series, sink);
  }
  if (!out.close() || !written) return fail(cli::kExitOutput, "memband: cannot write the report");

  int status = cli::kExitOk;
  for (const report::SeriesPoint& point : series.points) {
    if (const auto& m = point.result.mismatch) {
      status = fail(cli::kExitValidation, mismatch_line(*m));
      break;
    }
  }
  if (!command.series.plot.empty()) {
    switch (plot::draw_plot(series, command.series.plot, "gnuplot", text)) {
      case plot::PlotStatus::ok:
        break;
      case plot::PlotStatus::gnuplot_missing:
        fail(cli::kExitUsage, name + text);
        if (status == cli::kExitOk) status = cli::kExitUsage;
        break;
      case plot::PlotStatus::cannot_write:
      case plot::PlotStatus::gnuplot_failed:
        fail(cli::kExitOutput, name + text);
        if (status == cli::kExitOk) status = cli::kExitOutput;
        break;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  cli::Command command;
  std::string text;
  switch (cli::parse_command(argc, argv, command, text)) {
    case cli::ParseStatus::help:
    case cli::ParseStatus::version:
      std::fputs(text.c_str(), stdout);
      return std::fflush(stdout) == 0
                 ? cli::kExitOk
                 : fail(cli::kExitOutput, "memband: cannot write to standard output");
    case cli::ParseStatus::usage_error:
      return fail(cli::kExitUsage, text);
    case cli::ParseStatus::ok:
      break;
  }
  topology::Topology topology;
  if (topology::query_topology(topology, text) != topology::QueryStatus::ok) {
    return fail(cli::kExitUsage, "memband: " + text);
  }
  if (command.mode == cli::Mode::run) {
    report::Run run;
    run.version = cli::version();
    run.topology = std::move(topology);
    return run_plain(command.options, run);
  }
  report::Series series;
  series.version = cli::version();
  series.topology = std::move(topology);
  return run_series(command, series);
}
