// measure_and_report(), the sequence of every measuring command; measure.hpp includes this
// at its end.
#pragma once

#include "measure/measure.hpp"
#include "platform/exit_status.hpp"

namespace memband::measure {

namespace internal {

// measure_*() by the plan it measures.
inline engine::RunStatus measure(Invocation& invocation, const Plan& plan,
                                 const topology::Topology& topology, report::Run& document,
                                 std::string& error) {
  return measure_run(invocation, plan, topology, document, error);
}
inline engine::RunStatus measure(Invocation& invocation, const SeriesPlan& plan,
                                 const topology::Topology& topology, report::Series& document,
                                 std::string& error) {
  return measure_series(invocation, plan, topology, document, error);
}
inline engine::RunStatus measure(Invocation& invocation, const LatencyPlan& plan,
                                 const topology::Topology& topology, report::Latency& document,
                                 std::string& error) {
  return measure_latency(invocation, plan, topology, document, error);
}
inline engine::RunStatus measure(Invocation& invocation, const LoadedPlan& plan,
                                 const topology::Topology& topology, report::Loaded& document,
                                 std::string& error) {
  return measure_loaded(invocation, plan, topology, document, error);
}

}  // namespace internal

template <class Document, class PlanType, class MakePlan>
int measure_and_report(Invocation& invocation, const Options& options, const std::string& plot_path,
                       MakePlan make_plan) {
  const Messages& messages = invocation.messages;
  topology::Topology topology;
  if (!query_machine(invocation, topology)) return kExitUsage;
  PlanType plan;
  std::string error;
  if (make_plan(topology, plan, error) != PlanStatus::ok) return messages.fail(kExitUsage, error);
  Outputs outputs(options.output, plot_path);
  if (!ready(invocation, options, memory_problem(plan, topology::query_memory_limits()), outputs)) {
    return kExitUsage;
  }
  Document document;
  if (internal::measure(invocation, plan, topology, document, error) != engine::RunStatus::ok) {
    return messages.fail(kExitUsage, error);
  }
  return finish(invocation, options, outputs, document);
}

}  // namespace memband::measure
