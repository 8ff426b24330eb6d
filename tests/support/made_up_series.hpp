// A sweep or scaling series made up by hand for the report and plot tests.
#pragma once

#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::testing {

// A made-up sweep of two sizes and two kernels, each sample 1 ms.
inline report::Series made_up_series(report::SeriesKind kind) {
  // Kept by the caller's kind: a sweep gives points that differ in size, any other kind gives
  // points that differ in thread count.
  report::Series series;
  series.kind = kind;
  series.version = "1.0";
  series.date = "2025-01-31";
  series.machine =
      report::machine_of(testing::made_up_topology(1, 2, 1, 32 << 20, std::uint64_t{24} << 30));
  series.placement.bind = "core";
  series.steps_per_octave = 4;
  // Agrees with the two sample times given to each kernel below, so change them together.
  series.sampling.repetitions = 2;
  for (unsigned i = 0; i < 2; ++i) {
    report::SeriesPoint point;
    // A sweep takes 16384 and then 32768 bytes; the other kind stays at 1 MiB for both points.
    point.size_bytes = kind == report::SeriesKind::sweep ? std::uint64_t{16384} << i : 1 << 20;
    point.elements = point.size_bytes / 8;
    point.kernel_set = report::kernel_set_of(&kernels::plain_kernels());
    point.result.validated = true;
    point.result.clock_name = "steady_clock";
    // Outside a sweep the points have 1 and 2 threads, on PUs {0} and {0, 1}. The topology above
    // has just these two PUs: one node, two cores, one PU per core.
    const unsigned threads = kind == report::SeriesKind::sweep ? 1 : i + 1;
    for (unsigned t = 0; t < threads; ++t) point.result.worker_pus.push_back({t});
    for (engine::Kernel kernel : {engine::kernel_named("copy"), engine::kernel_named("read")}) {
      point.result.kernels.push_back(engine::samples_of(
          kernel, engine::words_per_element(kernel) * 8 * point.elements, 1, {1e-3, 2e-3}));
    }
    series.points.push_back(point);
  }
  return series;
}

}  // namespace memband::testing
