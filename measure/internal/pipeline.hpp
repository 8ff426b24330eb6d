// The templates of measure.hpp, which it includes at its end.
#pragma once

#include <string>

#include "measure/measure.hpp"
#include "platform/exit_status.hpp"

namespace memband::measure {

// Carries one command from the machine query to the exit status, with the plan and document types
// left to the caller. measure_and_report() makes the plan, checks memory and outputs, measures,
// and hands the filled document to finish(), which renders it and supplies a plot drawer where
// plot::draw_plot() accepts that type. Each step needs the results of those before it, and a
// failure before finish() returns kExitUsage.
template <class Document>
int finish(Invocation& invocation, const Options& options, Outputs& outputs,
           const Document& document) {
  PlotDrawer draw;
  if constexpr (requires(std::string & error) {
                  plot::draw_plot(document, std::string(), "gnuplot", error);
                }) {
    draw = [&document](const std::string& image, std::string& error) {
      return plot::draw_plot(document, image, "gnuplot", error);
    };
  }
  return finish(invocation, outputs, report::text(document, options.format), findings(document),
                options.strict, draw);
}

template <class Document, class PlanType, class MakePlan>
int measure_and_report(Invocation& invocation, const Options& options, const std::string& plot_path,
                       MakePlan make_plan,
                       engine::RunStatus (*measure)(Invocation&, const PlanType&,
                                                    const topology::Topology&, Document&,
                                                    std::string&)) {
  const Messages& messages = invocation.messages;
  topology::Topology topology;
  if (!query_machine(invocation, topology)) return kExitUsage;
  PlanType plan;
  std::string error;
  if (make_plan(topology, plan, error) != PlanStatus::ok) return messages.fail(kExitUsage, error);
  Outputs outputs(options.output, plot_path);
  // The plan has to exist by now, as its sizes decide the memory needed. ready() has already
  // printed the reason when it returns false, so nothing is said here.
  if (!ready(invocation, options, memory_problem(plan, topology::query_memory_limits()), outputs)) {
    return kExitUsage;
  }
  Document document;
  if (measure(invocation, plan, topology, document, error) != engine::RunStatus::ok) {
    return messages.fail(kExitUsage, error);
  }
  return finish(invocation, options, outputs, document);
}

}  // namespace memband::measure
