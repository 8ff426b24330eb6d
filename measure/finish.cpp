// The checks before a run and the wrap-up after it, for every command and memband_mpi.
#include "measure/measure.hpp"
#include "platform/exit_status.hpp"

namespace memband::measure {

// Guards a run on both sides: the machine query and the path checks come before measuring, and the
// wrap-up writes the report, prints the findings, draws the plot and turns the result into one
// exit status. Lines for the user go through Messages to its stream, after report::printable().
// Outputs is shared by both halves: ready() checks its paths and finish() writes to them. finish()
// fills an Outcome step by step without returning early, and exit_status() then picks the code by
// a fixed precedence.
void Messages::say(const std::string& line) const {
  std::fprintf(stream_, "%s\n", report::printable(prefix_ + line).c_str());
}

int Messages::fail(int status, const std::string& line) const {
  say(line);
  return status;
}

void Messages::warn(const std::string& warning) const { say(warning); }

void Messages::say_as_program(const std::string& line) const {
  std::fprintf(stream_, "%s\n", report::printable(program_ + line).c_str());
}

bool query_machine(Invocation& invocation, topology::Topology& topology) {
  std::string error;
  if (topology::query_topology(topology, error) != topology::QueryStatus::ok) {
    invocation.messages.say(error);
    return false;
  }
  for (const std::string& warning : topology.warnings) {
    invocation.messages.warn("warning: " + warning);
  }
  return true;
}

bool outputs_ready(Invocation& invocation, Outputs& outputs) {
  const Messages& messages = invocation.messages;
  std::string error;
  if (!outputs.report.check("--output", outputs.report_path, error)) {
    messages.say(error);
    return false;
  }
  // Without a plot the report has no other output to collide with.
  if (outputs.plot_path.empty()) return true;
  const plot::PlotFiles files = plot::plot_files(outputs.plot_path);
  if (!plot::check_plot_files(files, error)) {
    messages.say(error);
    return false;
  }
  const struct {
    const char* what;
    const std::string& path;
  } paths[] = {{"the report (--output)", outputs.report_path},
               {"the plot (--plot)", files.image},
               {"the plot's data", files.data},
               {"the plot's gnuplot script", files.script}};
  // Since j starts past i, each pair is compared once: four paths make six comparisons, and the
  // first clash ends the check.
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    for (std::size_t j = i + 1; j < std::size(paths); ++j) {
      if (report::same_file(paths[i].path, paths[j].path)) {
        messages.say(std::string(paths[i].what) + " and " + paths[j].what +
                     " would be the same file, " + paths[i].path + "; give them different names");
        return false;
      }
    }
  }
  return true;
}

bool ready(Invocation& invocation, const Options& options, const std::string& problem,
           Outputs& outputs) {
  if (!problem.empty()) {
    if (options.memory_check) {
      invocation.messages.say(problem);
      return false;
    }
    // The text after the last semicolon gives way to the note that the run goes on, so "a; b" is
    // shown as "a; going on ...". With no semicolon rfind() gives npos and substr() keeps the
    // whole text.
    invocation.messages.warn("warning: " + problem.substr(0, problem.rfind(';')) +
                             "; going on as --no-memory-check asks");
  }
  // The outputs are checked before measuring, so that a bad path costs no run.
  return outputs_ready(invocation, outputs);
}

// The first match wins: an unwritten report hides a failed validation, which hides an early stop,
// which hides unreliable samples. The plot's status counts when none of these holds.
int exit_status(const Outcome& outcome) {
  if (!outcome.written) return kExitOutput;
  if (outcome.failed) return kExitValidation;
  if (outcome.stopped) return kExitIncomplete;
  if (outcome.unreliable) return kExitUnreliable;
  switch (outcome.plot) {
    case plot::PlotStatus::ok:
      break;
    case plot::PlotStatus::gnuplot_missing:
      return kExitUsage;
    case plot::PlotStatus::cannot_write:
    case plot::PlotStatus::gnuplot_failed:
      return kExitOutput;
  }
  return kExitOk;
}

int finish(Invocation& invocation, Outputs& outputs, const std::string& text,
           const Findings& findings, bool strict, const PlotDrawer& draw) {
  const Messages& messages = invocation.messages;
  Outcome outcome;
  std::string error;
  // A failed write does not end the function: the findings are still printed and the plot is still
  // tried.
  if (!outputs.report.write(text, error)) {
    messages.say("cannot write " + outputs.what + ": " + error);
    outcome.written = false;
  }
  for (const std::string& warning : findings.warnings) messages.warn(warning);
  if (!findings.stopped.empty()) {
    messages.say(findings.stopped);
    outcome.stopped = true;
  }
  if (!findings.failed.empty()) {
    if (findings.failed_names_program) {
      messages.say_as_program(findings.failed);
    } else {
      messages.say(findings.failed);
    }
    outcome.failed = true;
  }
  outcome.unreliable = (findings.unreliable || findings.misplaced) && strict;
  // draw stays empty for a document type without a plot, so it is tested before the call.
  if (!outputs.plot_path.empty() && draw) {
    outcome.plot = draw(outputs.plot_path, error);
    if (outcome.plot != plot::PlotStatus::ok) messages.say(error);
  }
  return exit_status(outcome);
}

}  // namespace memband::measure
