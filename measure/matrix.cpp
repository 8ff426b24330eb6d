// The plan of memband matrix, a cell per CPU node and memory node, and its measurement: each
// cell a whole run and a whole chase, one after the other.
#include <algorithm>

#include "measure/internal/document.hpp"
#include "measure/measure.hpp"

namespace memband::measure {

// Settles one array size and one chase size first, then calls make_run_plan() and
// make_latency_plan() for each pair of nodes, so that cells differ by their nodes and not by their
// sizes. On a usage error the plan holds no cells, though its node lists may be filled.
PlanStatus make_matrix_plan(const Options& options, const ChaseOptions& chase,
                            const topology::Topology& topology, MatrixPlan& plan,
                            std::string& error) {
  plan = MatrixPlan{};
  plan.cpu_nodes = topology::nodes_with_cores(topology);
  plan.memory_nodes = topology::nodes_with_memory(topology);
  if (plan.cpu_nodes.empty() || plan.memory_nodes.empty()) {
    error = "no NUMA node here has both cores this process may run on and memory";
    return PlanStatus::usage_error;
  }
  // One size for every cell: what the smallest node with memory holds.
  topology::Topology smallest = topology;
  // The first node's memory replaces the machine's total and later nodes can only lower it: nodes
  // of 64 GiB and 16 GiB give 16 GiB. Nothing else in the copy changes, so the defaults below
  // still see the whole machine's caches.
  for (const unsigned node : plan.memory_nodes) {
    const std::uint64_t bytes = topology.node(node)->memory_bytes;
    smallest.memory_bytes =
        node == plan.memory_nodes.front() ? bytes : std::min(smallest.memory_bytes, bytes);
  }
  Options each = options;
  // A size the user gave is taken as it is; only the default is worked out from the smallest node.
  each.size = options.size.value_or(default_array_bytes(smallest));
  each.size_label = options.size_label.empty() ? "--size " + report::format_bytes(*each.size)
                                               : options.size_label;
  const LineSize line = chase_line_size(topology);
  const std::uint64_t chase_bytes = chase.sizes.to.value_or(default_latency_top_bytes(smallest));
  // Rounds down to whole lines, but never to none: with 64-byte lines, 1000 bytes become 15 lines
  // or 960 bytes, and 40 bytes become one line of 64.
  plan.chase_bytes = std::max<std::uint64_t>(chase_bytes / line.bytes, 1) * line.bytes;
  ChaseOptions one = chase;
  one.chains = 1;
  // Equal ends leave the latency sweep a single point, the one measure_matrix() takes with
  // sizes.front().
  one.sizes.from = one.sizes.to = plan.chase_bytes;
  if (one.sizes.to_label.empty()) {
    one.sizes.to_label = "--latency-size " + report::format_bytes(plan.chase_bytes);
  }
  for (const unsigned cpu : plan.cpu_nodes) {
    for (const unsigned memory : plan.memory_nodes) {
      Options cell_options = each;
      cell_options.cpu_node = cpu;
      cell_options.memory = {topology::MemoryPolicy::node, memory};
      MatrixPlan::Cell cell;
      cell.cpu_node = cpu;
      cell.memory_node = memory;
      // The latency plan is tried only once the run plan is ok, so error holds the message of
      // whichever failed first, and the cell's name can go in front of it.
      if (make_run_plan(cell_options, topology, cell.bandwidth, error) != PlanStatus::ok ||
          make_latency_plan(cell_options, one, topology, cell.latency, error) != PlanStatus::ok) {
        error = report::cell_name(cpu, memory) + ": " + error;
        plan.cells.clear();
        return PlanStatus::usage_error;
      }
      plan.cells.push_back(std::move(cell));
    }
  }
  plan.bind = options.bind;
  plan.placement = internal::placement_of(options);
  plan.memory_label = each.size_label;
  return PlanStatus::ok;
}

// Memory is not summed over cells. On a tie in workers the first cell stands for the rest, and its
// chase is checked only when its arrays fit.
std::string memory_problem(const MatrixPlan& plan, const topology::MemoryLimits& limits) {
  // The cells run one after the other: the one with the most workers needs the most.
  const MatrixPlan::Cell* largest = nullptr;
  for (const MatrixPlan::Cell& cell : plan.cells) {
    if (largest == nullptr ||
        cell.bandwidth.config.worker_pus.size() > largest->bandwidth.config.worker_pus.size()) {
      largest = &cell;
    }
  }
  if (largest == nullptr) return "";
  const std::string arrays = memory_problem(largest->bandwidth, limits);
  return arrays.empty() ? memory_problem(largest->latency, limits) : arrays;
}

// Needs a plan with at least one cell, as make_matrix_plan() leaves it on ok, because the header
// is filled from the first cell. That cell can speak for the others since all were planned from
// the same options apart from their nodes.
engine::RunStatus measure_matrix(Invocation& invocation, const MatrixPlan& plan,
                                 const topology::Topology& topology, report::Matrix& matrix,
                                 std::string& error) {
  matrix = report::Matrix{};
  matrix.version = invocation.version;
  matrix.date = internal::today();
  matrix.machine = report::machine_of(topology);
  matrix.placement = plan.placement;
  matrix.cpu_nodes = plan.cpu_nodes;
  matrix.memory_nodes = plan.memory_nodes;
  matrix.planned_cells = plan.cells.size();
  const MatrixPlan::Cell& first = plan.cells.front();
  matrix.sampling = internal::recorded(first.bandwidth.config.sampling);
  const latency::ChaseSpec& chase = first.latency.chase;
  matrix.chase = {latency::pattern_name(chase.pattern), chase.seed, chase.line_bytes,
                  first.latency.line_known};
  // Must come before the loop, so that the context describes the machine before the matrix's own
  // load.
  matrix.context =
      internal::context_before(invocation, first.bandwidth.config.worker_pus, topology, plan.bind);
  engine::SampleHook no_hook;
  TerminalProgress terminal(invocation.messages.stream());
  internal::NamedTasks chase_progress(terminal, {"chase"});
  engine::RunStatus status = engine::RunStatus::ok;
  for (std::size_t i = 0; i < plan.cells.size(); ++i) {
    const MatrixPlan::Cell& planned = plan.cells[i];
    const std::string name = report::cell_name(planned.cpu_node, planned.memory_node);
    terminal.point_started(name, i, plan.cells.size());
    report::MatrixCell cell;
    cell.cpu_node = planned.cpu_node;
    cell.memory_node = planned.memory_node;
    const Plan& run = planned.bandwidth;
    cell.bandwidth = {run.size_bytes,
                      run.config.elements,
                      report::kernel_set_of(run.config.implementation),
                      {},
                      {},
                      {}};
    for (const kernels::Kernels* code : run.config.kernel_code) {
      cell.bandwidth.kernel_sets.push_back(report::kernel_set_of(code));
    }
    status =
        engine::run(run.config, *invocation.clock, no_hook, terminal, cell.bandwidth.result, error);
    engine::Measurement measurement;
    // The chase runs only after a good bandwidth run. measure_chase() tells only success or
    // failure, so any failure of it is passed on as allocation_failed, with the reason in error.
    if (status == engine::RunStatus::ok &&
        !internal::measure_chase(invocation, planned.latency, planned.latency.chain_counts,
                                 planned.latency.sizes.front(), chase_progress, cell.latency,
                                 measurement, error)) {
      status = engine::RunStatus::allocation_failed;
    }
    // A cell that fails in either half is left out whole, even when its bandwidth was measured. If
    // the third of four cells fails, the matrix keeps two and incomplete names the third.
    if (status != engine::RunStatus::ok) {
      matrix.incomplete = "at " + name + ": " + error;
      break;
    }
    cell.chase_pus = measurement.worker_pus;
    // The sources gathered so far are saved before the next line overwrites them, then merged
    // back. The matrix ends with the last cell's timekeeping but the disturbance sources of every
    // measured cell.
    const engine::DisturbanceSources sources = matrix.chase_timekeeping.sources;
    matrix.chase_timekeeping = internal::timekeeping_of(measurement);
    matrix.chase_timekeeping.sources = internal::either(matrix.chase_timekeeping.sources, sources);
    matrix.cells.push_back(std::move(cell));
  }
  // One measured cell is enough for ok, so a caller learns of an early stop from matrix.incomplete
  // and not from the status.
  if (!matrix.cells.empty()) return engine::RunStatus::ok;
  error = matrix.incomplete;
  return status;
}

// The unreliable and misplaced flags gather over all measured cells, while failed describes only
// the first bad cell in plan order.
Findings findings(const report::Matrix& matrix) {
  Findings found;
  found.warnings = report::matrix_warnings(matrix);
  for (const report::MatrixCell& cell : matrix.cells) {
    for (const engine::KernelSamples& samples : cell.bandwidth.result.kernels) {
      found.unreliable = found.unreliable || samples.unreliable;
    }
    for (const report::ChainSamples& chain : cell.latency.chains) {
      found.unreliable = found.unreliable || chain.samples.unreliable;
    }
    found.misplaced = found.misplaced || !topology::placed(cell.bandwidth.result.placement) ||
                      !topology::placed(cell.latency.placement);
  }
  if (!matrix.incomplete.empty()) {
    found.stopped = "stopped " + matrix.incomplete + "; the report holds the " +
                    std::to_string(matrix.cells.size()) + " cells measured before";
  }
  // Kept apart from the loop above because it breaks at the first failure, which would otherwise
  // cut the flags short. Within a cell a wrong value is reported ahead of a broken chase.
  for (const report::MatrixCell& cell : matrix.cells) {
    const std::string where = " (" + report::cell_name(cell.cpu_node, cell.memory_node) + ")";
    if (const auto& m = cell.bandwidth.result.mismatch) {
      found.failed = internal::mismatch_line(*m) + where;
      found.failed_names_program = true;
      break;
    }
    if (!cell.latency.cycle.whole) {
      found.failed =
          internal::broken_text(cell.latency.cycle, cell.latency.lines, cell.latency.size_bytes) +
          where;
      break;
    }
  }
  return found;
}

}  // namespace memband::measure
