// One made-up document of every kind memband writes (a run, a troubled run, a sweep, a
// scaling run, a job, a latency sweep, a loaded run, a matrix), every field filled in, for
// the tests that hold each format of each document to the bytes it is.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/matrix.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "tests/support/chase_samples.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::testing {

// Where and when, every field given.
inline report::RunContext made_up_context() {
  report::RunContext context;
  context.date_utc = "2026-12-22T10:30:00Z";
  context.host = "node1";
  context.command_line = {"memband", "--threads", "2"};
  context.kernel_release = "6.1.0-18-amd64";
  context.load_average = {0.25, 0.5, 1.75};
  context.processors_online = 8;
  context.transparent_hugepages = "madvise";
  context.governor = "performance";
  context.cpu_quota = 6.5;
  return context;
}

// The check of arrays `names`, `sampled` pages each, every one on `node` where it was meant
// to be but for `missing` pages of the last array, which were not present.
inline topology::PlacementCheck made_up_check(
    const std::vector<std::string>& names, unsigned node, std::uint64_t sampled,
    std::uint64_t missing = 0, topology::BindStatus binding = topology::BindStatus::first_touch) {
  topology::PlacementCheck check;
  check.binding = binding;
  check.not_checked.clear();
  for (const std::string& name : names) {
    topology::ArrayPages pages;
    pages.array = name;
    pages.intended = {node};
    pages.sampled = sampled;
    pages.not_present = name == names.back() ? missing : 0;
    pages.on_intended = sampled - pages.not_present;
    pages.on_node[node] = pages.on_intended;
    check.arrays.push_back(std::move(pages));
  }
  return check;
}

// Samples of `kernel` over `elements` per array: these seconds, the ones marked disturbed.
inline engine::KernelSamples made_up_kernel(const char* kernel, std::uint64_t elements,
                                            std::uint64_t passes,
                                            const std::vector<double>& seconds,
                                            const std::vector<bool>& disturbed = {}) {
  const engine::Kernel k = engine::kernel_named(kernel);
  engine::KernelSamples samples =
      engine::samples_of(k, engine::words_per_element(k) * 8 * elements, passes, seconds);
  for (std::size_t i = 0; i < disturbed.size(); ++i) samples.samples[i].disturbed = disturbed[i];
  samples.seen = {2, 0.0125, 0.0};
  return samples;
}

// A run of two workers on two cores: copy steady, triad spread wide with a disturbed sample.
inline report::Run made_up_document_run() {
  report::Run run;
  run.version = "1.0";
  run.context = made_up_context();
  run.machine = report::machine_of(made_up_topology(1, 4, 2, 32 << 20, std::uint64_t{16} << 30));
  run.placement.bind = "core";
  run.size_bytes = std::uint64_t{64} << 20;
  run.elements = run.size_bytes / 8;
  run.sampling.repetitions = 3;
  run.sampling.min_time_s = 0.25;
  run.sampling.max_time_s = 1.0;
  run.sampling.resolutions_per_sample = 1000;
  run.sampling.timing = engine::Timing::window;
  run.kernel_set = {"avx-stream", kernels::Stores::streaming};
  run.result.clock_name = "steady_clock";
  run.result.clock_resolution_s = 3e-8;
  run.result.sources = {true, true, false};
  run.result.huge_page_bytes = std::uint64_t{128} << 20;
  run.result.worker_pus = {{0, 4}, {1, 5}};
  run.result.placement = made_up_check({"a", "b", "c"}, 0, 64);
  run.result.validated = true;
  run.result.kernels = {
      made_up_kernel("copy", run.elements, 1, {0.0101, 0.0102, 0.0100}),
      made_up_kernel("triad", run.elements, 1, {0.020, 0.031, 0.090, 0.024},
                     {false, false, true, false}),
  };
  return run;
}

// A run that went wrong in every way a report shows: an implausible figure, unreliable
// figures, no huge pages given, a value found wrong, step timing, no bound on sampling.
inline report::Run made_up_troubled_run() {
  report::Run run = made_up_document_run();
  run.placement.bind = "none";
  run.sampling.timing = engine::Timing::step;
  run.sampling.min_time_s = 0.0;
  run.sampling.max_time_s = 0.0;
  run.kernel_set = {"plain", kernels::Stores::cached};
  run.context.transparent_hugepages = "always";
  run.context.cpu_quota.reset();
  run.result.huge_page_bytes = 0;
  run.result.worker_pus = {{}, {}};
  run.result.placement = {};
  run.result.placement.not_checked = "move_pages is not available (ENOSYS)";
  run.result.sources = {};
  run.result.kernels = {
      made_up_kernel("read", run.elements, 4, {1e-7, 1e-7, 1e-7}),
      made_up_kernel("write", run.elements, 1, {0.01, 0.02, 0.03}, {true, true, false}),
  };
  run.result.kernels[1].unreliable = true;
  run.result.kernels[1].unreliable_cause = "other processes on the workers' cores";
  run.result.mismatch = engine::Mismatch{"write", "c", 7, 0.5, -0.25};
  return run;
}

// The ten samples of a quick read over `bytes` a pass at about `gbps`, one disturbed.
inline engine::KernelSamples made_up_quick_read(std::uint64_t bytes, double gbps) {
  engine::KernelSamples samples;
  samples.kernel = engine::kernel_named("read");
  samples.bytes_per_pass = bytes;
  for (int i = 0; i < 10; ++i) {
    const double seconds = 0.002 * (1.0 + 0.01 * (i % 3));
    samples.samples.push_back({seconds, gbps * 1e9 * 0.002, i == 4});
  }
  return samples;
}

// A run whose size was found by measurement: the growth cut at the memory rule, settled
// past it; write stored through the caches by its own footprint (a made-up mix).
inline report::Run made_up_sized_run() {
  report::Run run = made_up_document_run();
  run.size_bytes = std::uint64_t{2004} << 20;
  run.elements = run.size_bytes / 8;
  run.result.huge_page_bytes = 3 * run.size_bytes;
  sizing::Growth growth;
  const double figures[] = {1114, 663, 398, 280};
  for (int i = 0; i < 4; ++i) {
    growth.points.push_back({(std::uint64_t{128} << 20) << i, figures[i], 0.05 * (1 << i)});
  }
  growth.points.push_back({run.size_bytes, 267, 0.48});
  growth.past = sizing::ProbePoint{2 * run.size_bytes, 268, 1.25};
  growth.chosen_bytes = run.size_bytes;
  growth.bound = sizing::Bound::none;
  growth.budget_s = 3.0;
  growth.seconds = 2.48;
  run.size_found = growth;
  run.result.kernels.push_back(made_up_kernel("write", run.elements, 1, {0.0101, 0.0102}));
  run.kernel_sets = {run.kernel_set, run.kernel_set, {"avx-cached", kernels::Stores::cached}};
  return run;
}

// A run with --size whose arrays were partly held in caches: a quarter read a third faster
// than the whole.
inline report::Run made_up_checked_run() {
  report::Run run = made_up_document_run();
  run.result.residency = engine::ReadCheck{made_up_quick_read(3 * run.size_bytes / 4, 400),
                                           made_up_quick_read(3 * run.size_bytes, 300)};
  return run;
}

// A sweep of three sizes on one thread, the stores switching after the second, stopped
// before its fourth.
inline report::Series made_up_document_sweep() {
  report::Series series;
  series.kind = report::SeriesKind::sweep;
  series.version = "1.0";
  series.date = "2026-12-22";
  series.context = made_up_context();
  series.machine = report::machine_of(made_up_topology(1, 4, 1, 32 << 20, std::uint64_t{16} << 30));
  series.placement.bind = "core";
  series.steps_per_octave = 2;
  series.sampling.repetitions = 3;
  series.sampling.min_time_s = 0.1;
  series.sampling.max_time_s = 0.4;
  series.sampling.timing = engine::Timing::window;
  series.sampling.resolutions_per_sample = 1000;
  for (const std::uint64_t size :
       {std::uint64_t{16} << 10, std::uint64_t{24} << 20, std::uint64_t{48} << 20}) {
    report::SeriesPoint point;
    point.size_bytes = size;
    point.elements = size / 8;
    point.kernel_set = size < (std::uint64_t{32} << 20)
                           ? report::KernelSet{"avx-cached", kernels::Stores::cached}
                           : report::KernelSet{"avx-stream", kernels::Stores::streaming};
    point.result.clock_name = "steady_clock";
    point.result.clock_resolution_s = 3e-8;
    point.result.sources = {true, true, true};
    point.result.huge_page_bytes = size >= (std::uint64_t{2} << 20) ? size * 3 : 0;
    point.result.worker_pus = {{2}};
    point.result.placement = made_up_check({"a", "b", "c"}, 0, 32, size == (24u << 20) ? 2 : 0);
    point.result.validated = true;
    const double scale = static_cast<double>(size) / 16384.0;
    point.result.kernels = {
        made_up_kernel("copy", point.elements, 1, {1e-6 * scale, 1.1e-6 * scale, 1.05e-6 * scale}),
        made_up_kernel("read", point.elements, 1, {4e-7 * scale, 4e-7 * scale, 9e-7 * scale},
                       {false, true, false}),
    };
    series.points.push_back(point);
  }
  series.points[1].result.kernels[1].unreliable = true;
  series.points[1].result.kernels[1].unreliable_cause = "hypervisor steal";
  series.planned_points = 4;
  series.incomplete = "at 96 MiB: cannot allocate three arrays of 12582912 doubles";
  return series;
}

// A scaling run of 1 and 2 threads, complete.
inline report::Series made_up_document_scaling() {
  report::Series series = made_up_document_sweep();
  series.kind = report::SeriesKind::scaling;
  series.steps_per_octave = 0;
  series.incomplete.clear();
  series.points.resize(2);
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    report::SeriesPoint& point = series.points[i];
    point.size_bytes = std::uint64_t{64} << 20;
    point.elements = point.size_bytes / 8;
    point.kernel_set = {"avx-stream", kernels::Stores::streaming};
    point.result.worker_pus.resize(i + 1);
    for (std::size_t t = 0; t <= i; ++t) point.result.worker_pus[t] = {static_cast<unsigned>(t)};
    point.result.kernels = {
        made_up_kernel("copy", point.elements, 1, {0.01 / (i + 1), 0.0102 / (i + 1)}),
        made_up_kernel("read", point.elements, 1, {0.004 / (i + 1), 0.0041 / (i + 1)}),
    };
  }
  series.planned_points = 2;
  return series;
}

// A job of two ranks on one host whose workers share a processing unit; the second rank
// found a wrong value.
inline report::Job made_up_document_job() {
  report::Run combined = made_up_document_run();
  combined.context.command_line = {"memband_mpi"};
  std::vector<report::RankRun> ranks;
  for (int r = 0; r < 2; ++r) {
    report::RankRun rank;
    rank.rank = r;
    rank.host = "node1";
    rank.run = made_up_document_run();
    rank.run.result.worker_pus = {{static_cast<unsigned>(r)}, {2}};
    for (engine::KernelSamples& kernel : rank.run.result.kernels) {
      for (engine::Sample& sample : kernel.samples) sample.seconds *= 1.0 + 0.125 * r;
    }
    ranks.push_back(rank);
  }
  ranks[1].run.result.mismatch = engine::Mismatch{"copy", "c", 3, 1.0, 2.0};
  return report::make_job(combined, ranks);
}

// A scaling run of 1 and 2 threads whose one size was found by measurement, stopped by the
// time budget, with the residency check of its last point.
inline report::Series made_up_sized_scaling() {
  report::Series series = made_up_document_scaling();
  sizing::Growth growth;
  growth.points = {{std::uint64_t{32} << 20, 500, 0.5}, {std::uint64_t{64} << 20, 400, 1.2}};
  growth.chosen_bytes = std::uint64_t{64} << 20;
  growth.bound = sizing::Bound::time;
  growth.budget_s = 3.0;
  growth.seconds = 1.7;
  series.size_found = growth;
  series.points.back().result.residency =
      engine::ReadCheck{made_up_quick_read(std::uint64_t{48} << 20, 330),
                        made_up_quick_read(std::uint64_t{192} << 20, 310)};
  return series;
}

// A job of two ranks on one host, each with its residency check: over both ranks' arrays, a
// quarter a quarter faster.
inline report::Job made_up_checked_job() {
  report::Run combined = made_up_document_run();
  combined.context.command_line = {"memband_mpi", "--size", "64MiB"};
  std::vector<report::RankRun> ranks;
  for (int r = 0; r < 2; ++r) {
    report::RankRun rank;
    rank.rank = r;
    rank.host = "node1";
    rank.run = made_up_document_run();
    rank.run.result.worker_pus = {{static_cast<unsigned>(2 * r)},
                                  {static_cast<unsigned>(2 * r + 1)}};
    rank.run.result.residency =
        engine::ReadCheck{made_up_quick_read(3 * rank.run.size_bytes / 4, 250 + 10 * r),
                          made_up_quick_read(3 * rank.run.size_bytes, 200)};
    ranks.push_back(rank);
  }
  combined.result.residency = ranks[0].run.result.residency;
  return report::make_job(combined, ranks);
}

// A latency sweep of 4 chains (and 1) at three sizes, the last one's cycle broken, stopped
// before its fourth.
inline report::Latency made_up_document_latency() {
  report::Latency latency;
  latency.version = "1.0";
  latency.date = "2026-12-22";
  latency.context = made_up_context();
  latency.machine =
      report::machine_of(made_up_topology(1, 2, 1, 32 << 20, std::uint64_t{24} << 30));
  latency.placement.bind = "core";
  latency.worker_pus = {{1}};
  latency.chase = {"random-in-page", 42, 64, true};
  latency.chains = 4;
  latency.steps_per_octave = 2;
  latency.sampling = {0.1, 3, 0.4, 1000, engine::Timing::step};
  latency.timekeeping = {"steady_clock", 3e-8, {true, true, false}};
  const std::uint64_t sizes[] = {4096, std::uint64_t{4} << 20, std::uint64_t{64} << 20};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    report::LatencyPoint point;
    point.size_bytes = sizes[i];
    point.lines = sizes[i] / 64;
    point.cycle = {true, i != 2, i != 2 ? point.lines : 17};
    point.huge_page_bytes = i == 0 ? std::optional<std::uint64_t>{} : std::uint64_t{0};
    point.placement = made_up_check({"chase"}, 0, i == 0 ? 1 : 32);
    const double ns = 1.25 * static_cast<double>(1 + 20 * i);
    point.chains = {
        {4, chase_samples(1024, {ns * 0.3e-6, ns * 0.32e-6, ns * 0.9e-6}, {false, false, true})},
        {1, chase_samples(1024, {ns * 1.02e-6, ns * 1.0e-6, ns * 1.01e-6})},
    };
    point.chains[0].samples.seen = {1, 0.001, 0.0};
    latency.points.push_back(point);
  }
  latency.points[1].chains[0].samples.unreliable = true;
  latency.points[1].chains[0].samples.unreliable_cause = "hypervisor steal";
  latency.planned_points = 4;
  latency.incomplete = "at 128 MiB: cannot allocate the chase's lines of 128 MiB";
  return latency;
}

// A loaded run of three workers at three delays, the load only reading, stopped before its
// last delay.
inline report::Loaded made_up_document_loaded() {
  report::Loaded loaded;
  loaded.version = "1.0";
  loaded.date = "2026-12-22";
  loaded.context = made_up_context();
  loaded.machine = report::machine_of(made_up_topology(1, 3, 1, 32 << 20, std::uint64_t{24} << 30));
  loaded.placement.bind = "core";
  loaded.placement.memory = "0";
  loaded.worker_pus = {{0}, {1}, {2}};
  loaded.placement_check =
      made_up_check({"chase", "a", "b", "c"}, 0, 32, 0, topology::BindStatus::strict);
  loaded.chase_bytes = std::uint64_t{512} << 20;
  loaded.lines = loaded.chase_bytes / 64;
  loaded.chase = {"random", 7, 64, false};
  loaded.cycle = {true, true, loaded.lines};
  loaded.huge_page_bytes = std::uint64_t{0};
  loaded.load_kernel = "read";
  loaded.kernel_set = {"avx-stream", kernels::Stores::streaming};
  loaded.load_size_bytes = std::uint64_t{1} << 30;
  loaded.load_elements = loaded.load_size_bytes / 8;
  loaded.block_elements = 1024;
  loaded.delays = {4096, 64, 0};
  loaded.sampling = {0.5, 2, 2.0, 1000, engine::Timing::window};
  loaded.timekeeping = {"steady_clock", 3e-8, {true, true, true}};
  for (std::size_t i = 0; i < 2; ++i) {
    report::LoadedPoint point;
    point.delay = loaded.delays[i];
    point.bandwidth = made_up_kernel("read", loaded.load_elements, 1, {1e-3, 1.1e-3, 1.2e-3},
                                     {false, i == 1, false});
    point.bandwidth.samples[0].bytes = 5e7 * static_cast<double>(1 + 10 * i);
    point.bandwidth.samples[1].bytes = 5.5e7 * static_cast<double>(1 + 10 * i);
    point.bandwidth.samples[2].bytes = 6e7 * static_cast<double>(1 + 10 * i);
    point.latency = point.bandwidth;
    point.latency.samples[0].bytes = 8000;
    point.latency.samples[1].bytes = 7000 - 3000.0 * static_cast<double>(i);
    point.latency.samples[2].bytes = 9000;
    for (engine::Sample& sample : point.latency.samples) sample.seconds *= 0.9;
    loaded.points.push_back(point);
  }
  loaded.points[1].latency.unreliable = true;
  loaded.points[1].latency.unreliable_cause = "other processes on the workers' cores";
  loaded.incomplete = "at delay 0: the workers' counts do not line up with the samples";
  return loaded;
}

// A loaded run whose load's size was found by measurement, settled.
inline report::Loaded made_up_sized_loaded() {
  report::Loaded loaded = made_up_document_loaded();
  sizing::Growth growth;
  growth.points = {{std::uint64_t{512} << 20, 183, 0.2},
                   {std::uint64_t{1} << 30, 180, 0.4},
                   {std::uint64_t{2} << 30, 176, 0.9}};
  growth.chosen_bytes = std::uint64_t{2} << 30;
  growth.budget_s = 3.0;
  growth.seconds = 1.5;
  loaded.load_size_found = growth;
  loaded.load_size_bytes = growth.chosen_bytes;
  loaded.load_elements = loaded.load_size_bytes / 8;
  return loaded;
}

// The figure of a made-up cache curve at `bytes`: one level for each size bound in
// `levels` (the first whose bound holds the size), with a scatter of +-2 %.
struct MadeUpLevel {
  std::uint64_t up_to;
  double figure;
};
inline double made_up_curve(std::uint64_t bytes, std::size_t i,
                            const std::vector<MadeUpLevel>& levels) {
  double figure = levels.back().figure;
  for (const MadeUpLevel& level : levels) {
    if (bytes <= level.up_to) {
      figure = level.figure;
      break;
    }
  }
  return figure * (1.0 + 0.02 * std::sin(2.3 * static_cast<double>(i)));
}

// The sizes of the made-up cache curves: 4 KiB to 512 MiB, one per doubling.
inline std::vector<std::uint64_t> made_up_doublings() {
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t size = 4 << 10; size <= (std::uint64_t{512} << 20); size *= 2) {
    sizes.push_back(size);
  }
  return sizes;
}

// A sweep of read and copy on one worker from 4 KiB to 512 MiB, a size per doubling, whose
// read falls at 32 KiB, 512 KiB and 8 MiB: its L3 of 32 MiB behaves as 8 MiB. On `workers`
// workers, the sizes and the knees are as many times larger.
inline report::Series made_up_kneed_sweep(unsigned workers = 1) {
  report::Series series = made_up_document_sweep();
  series.steps_per_octave = 1;
  series.incomplete.clear();
  series.points.clear();
  const std::vector<MadeUpLevel> read = {
      {32 << 10, 200.0}, {512 << 10, 100.0}, {8 << 20, 60.0}, {UINT64_MAX, 20.0}};
  const std::vector<std::uint64_t> sizes = made_up_doublings();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint64_t one = sizes[i];
    const std::uint64_t size = one * workers;
    report::SeriesPoint point;
    point.size_bytes = size;
    point.elements = size / 8;
    point.kernel_set = {"avx-cached", kernels::Stores::cached};
    point.result.clock_name = "steady_clock";
    point.result.clock_resolution_s = 3e-8;
    point.result.sources = {true, true, true};
    point.result.worker_pus.clear();
    for (unsigned w = 0; w < workers; ++w) point.result.worker_pus.push_back({w});
    point.result.validated = true;
    const double bytes = static_cast<double>(size);
    const double read_s = bytes / (made_up_curve(one, i, read) * 1e9);
    point.result.kernels = {
        made_up_kernel("read", point.elements, 1, {read_s, read_s, read_s}),
        made_up_kernel("copy", point.elements, 1, {4 * read_s, 4 * read_s, 4 * read_s}),
    };
    series.points.push_back(point);
  }
  series.planned_points = series.points.size();
  return series;
}

// A latency sweep from 4 KiB to 512 MiB, a size per doubling, whose chase's ns rise at
// 32 KiB, 512 KiB and 8 MiB: its L3 of 32 MiB behaves as 8 MiB.
inline report::Latency made_up_kneed_latency() {
  report::Latency latency = made_up_document_latency();
  latency.chains = 1;
  latency.steps_per_octave = 1;
  latency.incomplete.clear();
  latency.points.clear();
  const std::vector<MadeUpLevel> ns = {
      {32 << 10, 1.2}, {512 << 10, 4.0}, {8 << 20, 12.0}, {UINT64_MAX, 100.0}};
  const std::vector<std::uint64_t> sizes = made_up_doublings();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint64_t size = sizes[i];
    report::LatencyPoint point;
    point.size_bytes = size;
    point.lines = size / 64;
    point.cycle = {true, true, point.lines};
    point.huge_page_bytes = std::uint64_t{0};
    const double s = made_up_curve(size, i, ns) * 1e-9 * 1024;
    point.chains = {{1, chase_samples(1024, {s, s, s})}};
    latency.points.push_back(point);
  }
  latency.planned_points = latency.points.size();
  return latency;
}

// A matrix of two nodes of two cores, distance 20 between them: read and copy on each node's
// memory from each node's cores, the remote memory slower, one cell's c short of its node and
// its chase unreliable.
inline report::Matrix made_up_document_matrix() {
  report::Matrix matrix;
  matrix.version = "1.0";
  matrix.date = "2026-12-22";
  matrix.context = made_up_context();
  matrix.context.command_line = {"memband", "matrix", "--kernels", "read,copy"};
  matrix.machine = report::machine_of(made_up_topology(2, 2, 1, 32 << 20, std::uint64_t{16} << 30));
  matrix.placement.bind = "core";
  matrix.sampling = {0.25, 3, 1.0, 1000, engine::Timing::window};
  matrix.chase_timekeeping = {"steady_clock", 3e-8, {true, true, false}};
  matrix.chase = {"random", 1, 64, true};
  matrix.cpu_nodes = {0, 1};
  matrix.memory_nodes = {0, 1};
  const std::uint64_t size = std::uint64_t{64} << 20;
  const std::uint64_t chase = std::uint64_t{256} << 20;
  for (const unsigned cpu : matrix.cpu_nodes) {
    for (const unsigned memory : matrix.memory_nodes) {
      const double remote = cpu == memory ? 1.0 : 1.5;
      report::MatrixCell cell;
      cell.cpu_node = cpu;
      cell.memory_node = memory;
      cell.bandwidth.size_bytes = size;
      cell.bandwidth.elements = size / 8;
      cell.bandwidth.kernel_set = {"avx-stream", kernels::Stores::streaming};
      engine::Result& result = cell.bandwidth.result;
      result.clock_name = "steady_clock";
      result.clock_resolution_s = 3e-8;
      result.sources = {true, true, false};
      result.huge_page_bytes = 3 * size;
      result.worker_pus = {{2 * cpu}, {2 * cpu + 1}};
      result.placement = made_up_check({"a", "b", "c"}, memory, 64, cpu == 1 && memory == 0 ? 2 : 0,
                                       topology::BindStatus::strict);
      result.validated = true;
      result.kernels = {
          made_up_kernel("read", size / 8, 1, {0.0040 * remote, 0.0041 * remote, 0.0042 * remote}),
          made_up_kernel("copy", size / 8, 1, {0.0100 * remote, 0.0101 * remote, 0.0103 * remote}),
      };
      cell.chase_pus = {{2 * cpu}};
      report::LatencyPoint& point = cell.latency;
      point.size_bytes = chase;
      point.lines = chase / 64;
      point.cycle = {true, true, point.lines};
      point.huge_page_bytes = chase;
      point.placement = made_up_check({"chase"}, memory, 32, 0, topology::BindStatus::strict);
      const double ns = 100.0 * remote * 1e-9 * 1024;
      point.chains = {{1, chase_samples(1024, {ns, ns * 1.01, ns * 1.02})}};
      matrix.cells.push_back(cell);
    }
  }
  matrix.cells[1].latency.chains[0].samples.unreliable = true;
  matrix.cells[1].latency.chains[0].samples.unreliable_cause = "hypervisor steal";
  matrix.planned_cells = matrix.cells.size();
  return matrix;
}

// The samples of `one` taken again as `trials` trials, trial t's seconds stretched by 1, 1.04,
// 0.97, ... (the fixed pattern of trial_stretch()), joined as --runs joins them.
inline double trial_stretch(std::size_t trial) {
  const double stretches[] = {1.0, 1.04, 0.97, 1.01};
  return stretches[trial % std::size(stretches)];
}

inline engine::KernelSamples made_up_trials_of(const engine::KernelSamples& one,
                                               std::size_t trials) {
  std::vector<engine::KernelSamples> each;
  for (std::size_t t = 0; t < trials; ++t) {
    engine::KernelSamples trial = one;
    for (engine::Sample& sample : trial.samples) sample.seconds *= trial_stretch(t);
    each.push_back(std::move(trial));
  }
  return engine::join_trials(each);
}

// The results of `result` taken again as trials, trial t's kernels turned left by t, its
// arrays the engine's 3 (t + 1)-th.
inline std::vector<engine::Result> made_up_trial_results(const engine::Result& result,
                                                         std::size_t trials) {
  std::vector<engine::Result> each;
  for (std::size_t t = 0; t < trials; ++t) {
    engine::Result trial = result;
    trial.allocation = 3 * (t + 1);
    trial.arrays_live = 3;
    trial.kernels.clear();
    for (std::size_t k = 0; k < result.kernels.size(); ++k) {
      engine::KernelSamples kernel = result.kernels[(k + t) % result.kernels.size()];
      for (engine::Sample& sample : kernel.samples) sample.seconds *= trial_stretch(t);
      trial.kernels.push_back(std::move(kernel));
    }
    each.push_back(std::move(trial));
  }
  return each;
}

// The documents above of three trials each (--runs 3).
inline report::Run made_up_trials_run() {
  report::Run run = made_up_document_run();
  run.context.command_line = {"memband", "--runs", "3"};
  run.result = report::join_trials(made_up_trial_results(run.result, 3), run.trials);
  return run;
}

inline report::Series made_up_trials_sweep() {
  report::Series series = made_up_document_sweep();
  series.incomplete.clear();
  series.planned_points = series.points.size();
  for (report::SeriesPoint& point : series.points) {
    point.result = report::join_trials(made_up_trial_results(point.result, 3), point.trials);
  }
  return series;
}

inline report::Latency made_up_trials_latency() {
  report::Latency latency = made_up_document_latency();
  for (report::LatencyPoint& point : latency.points) {
    for (report::ChainSamples& chain : point.chains)
      chain.samples = made_up_trials_of(chain.samples, 3);
    for (std::size_t t = 0; t < 3; ++t) {
      point.trials.push_back({t % 2 == 0 ? std::vector<std::string>{"4 chains", "1 chain"}
                                         : std::vector<std::string>{"1 chain", "4 chains"},
                              0, 0, point.huge_page_bytes, point.cycle.whole});
    }
  }
  return latency;
}

inline report::Loaded made_up_trials_loaded() {
  report::Loaded loaded = made_up_document_loaded();
  for (report::LoadedPoint& point : loaded.points) {
    point.latency = made_up_trials_of(point.latency, 3);
    point.bandwidth = made_up_trials_of(point.bandwidth, 3);
  }
  for (std::size_t t = 0; t < 3; ++t) {
    std::vector<std::string> order;
    for (std::size_t k = 0; k < loaded.points.size(); ++k) {
      order.push_back("delay " +
                      std::to_string(loaded.points[(k + t) % loaded.points.size()].delay));
    }
    loaded.trials.push_back({order, 0, 0, loaded.huge_page_bytes, true});
  }
  return loaded;
}

}  // namespace memband::testing
