// memband: the bandwidth of the whole machine's main memory, on every core, validated.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli.hpp"
#include "cli/progress.hpp"
#include "measure/measure.hpp"
#include "report/report.hpp"
#include "topology/topology.hpp"

namespace {

using namespace memband;

// All the digits of a double, so that two different values never print alike.
std::string exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

int fail(int status, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  cli::Options options;
  std::string text;
  switch (cli::parse_options(argc, argv, options, text)) {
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
  report::Run run;
  run.version = cli::version();
  if (topology::query_topology(run.topology, text) != topology::QueryStatus::ok) {
    return fail(cli::kExitUsage, "memband: " + text);
  }
  cli::Plan plan;
  if (cli::make_plan(options, run.topology, plan, text) != cli::PlanStatus::ok) {
    return fail(cli::kExitUsage, "memband: " + text);
  }
  // The output file is opened before measuring, so that a bad path costs no run.
  std::FILE* out = stdout;
  if (!options.output.empty()) {
    out = std::fopen(options.output.c_str(), "w");
    if (out == nullptr) {
      return fail(cli::kExitUsage,
                  "memband: --output " + options.output + ": " + std::strerror(errno));
    }
  }
  measure::SteadyClock clock;
  measure::SampleHook no_hook;
  measure::RunStatus status;
  {
    cli::TerminalProgress progress(stderr);
    status = measure::run(plan.config, clock, no_hook, progress, run.result, text);
  }
  if (status != measure::RunStatus::ok) return fail(cli::kExitUsage, "memband: " + text);

  run.bind = cli::bind_name(options.bind);
  run.array_bytes = plan.array_bytes;
  run.elements = plan.config.elements;
  run.repetitions = plan.config.repetitions;
  run.min_time_s = plan.config.min_time_s;
  run.resolutions_per_sample = plan.config.resolutions_per_sample;
  run.implementation = plan.config.implementation;
  report::FileSink sink(out);
  const bool written = report::make_writer(options.format)->write(run, sink);
  const bool closed = out == stdout || std::fclose(out) == 0;
  if (!written || !closed) return fail(cli::kExitOutput, "memband: cannot write the report");
  if (const auto& m = run.result.mismatch) {
    return fail(cli::kExitValidation, "memband: validation failed: " + m->kernel + " left " +
                                          m->array + "[" + std::to_string(m->index) + "] = " +
                                          exact(m->actual) + ", expected " + exact(m->expected));
  }
  return cli::kExitOk;
}
