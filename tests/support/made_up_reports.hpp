// Runs and series made up by hand for the comparison tests, and files of their JSON as the
// report library writes it.
#pragma once

#include <cmath>
#include <fstream>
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
#include "tests/support/made_up_topology.hpp"
#include "textio/sink.hpp"

namespace memband::testing {

// What a made-up run measured; each kernel's samples take about 1 ms, with a scatter of
// 1 % that is the same on every run made, so that `stretch` is all that differs.
struct MadeUpRun {
  std::size_t samples = 40;
  double stretch = 1.0;   // every sample's seconds times this
  double scatter = 0.01;  // of the samples' seconds, as a fraction
  unsigned threads = 4;
  std::uint64_t size_bytes = std::uint64_t{64} << 20;
  kernels::Stores stores = kernels::Stores::streaming;
  std::string processor = "Made-up Processor";
  std::string host = "node1";
  std::size_t disturbed = 0;       // the first this many samples are disturbed ...
  double disturbed_stretch = 1.5;  // ... and this much longer
  std::vector<const char*> kernels = {"copy", "triad"};
  // Trials of one report (--runs): trial t's samples stretched by 1 + trial_spread x
  // sin(2.1 t + 0.4) too, the kernels of trial t turned left by t.
  std::size_t trials = 1;
  double trial_spread = 0.002;
};

// The level of trial `t` of a made-up run: a fixed pattern, so that runs made alike agree.
inline double trial_level(const MadeUpRun& m, std::size_t t) {
  return 1.0 + m.trial_spread * std::sin(2.1 * static_cast<double>(t) + 0.4);
}

inline engine::KernelSamples made_up_samples(engine::Kernel kernel, std::uint64_t elements,
                                             const MadeUpRun& m) {
  engine::KernelSamples samples;
  samples.kernel = kernel;
  samples.bytes_per_pass = engine::words_per_element(kernel) * 8 * elements;
  const double bytes = static_cast<double>(samples.bytes_per_pass);
  for (std::size_t i = 0; i < m.samples; ++i) {
    const double scatter = 1.0 + m.scatter * std::sin(1.7 * static_cast<double>(i) + kernel.index);
    const bool disturbed = i < m.disturbed;
    samples.samples.push_back(
        {1e-3 * scatter * m.stretch * (disturbed ? m.disturbed_stretch : 1.0), bytes, disturbed});
  }
  return samples;
}

inline report::Run made_up_run(const MadeUpRun& m) {
  report::Run run;
  run.version = "1.0";
  run.machine = report::machine_of(made_up_topology(1, 8, 1, 32 << 20, std::uint64_t{16} << 30));
  run.machine.processor = m.processor;
  run.context.host = m.host;
  run.placement.bind = "core";
  run.size_bytes = m.size_bytes;
  run.elements = m.size_bytes / 8;
  run.sampling.repetitions = 10;
  run.sampling.min_time_s = 0.5;
  run.sampling.resolutions_per_sample = 1000;
  run.kernel_set = {"avx-stream", m.stores};
  run.result.clock_name = "steady_clock";
  run.result.clock_resolution_s = 1e-8;
  run.result.validated = true;
  for (unsigned t = 0; t < m.threads; ++t) run.result.worker_pus.push_back({t});
  if (m.trials < 2) {
    for (const char* name : m.kernels) {
      run.result.kernels.push_back(made_up_samples(engine::kernel_named(name), run.elements, m));
    }
    return run;
  }
  std::vector<engine::Result> trials;
  for (std::size_t t = 0; t < m.trials; ++t) {
    MadeUpRun trial = m;
    trial.stretch = m.stretch * trial_level(m, t);
    engine::Result result = run.result;
    result.allocation = 3 * (t + 1);
    result.arrays_live = 3;
    for (std::size_t k = 0; k < m.kernels.size(); ++k) {
      const char* name = m.kernels[(k + t) % m.kernels.size()];
      result.kernels.push_back(made_up_samples(engine::kernel_named(name), run.elements, trial));
    }
    trials.push_back(std::move(result));
  }
  run.result = report::join_trials(trials, run.trials);
  return run;
}

// A made-up sweep of one thread at 16, 32 and 64 KiB, each point as made_up_run() makes
// it, stretched by `stretch` too.
inline report::Series made_up_sweep(const MadeUpRun& m) {
  report::Series series;
  series.kind = report::SeriesKind::sweep;
  series.version = "1.0";
  series.date = "2026-12-22";
  series.placement.bind = "core";
  series.steps_per_octave = 1;
  series.sampling.repetitions = 10;
  series.sampling.min_time_s = 0.1;
  series.sampling.resolutions_per_sample = 1000;
  MadeUpRun point_run = m;
  point_run.threads = 1;
  for (const std::uint64_t size : {16384u, 32768u, 65536u}) {
    point_run.size_bytes = size;
    point_run.stores = kernels::Stores::cached;
    const report::Run run = made_up_run(point_run);
    series.machine = run.machine;
    series.points.push_back(
        {run.size_bytes, run.elements, run.kernel_set, {}, run.result, run.trials});
  }
  series.planned_points = series.points.size();
  return series;
}

// What a made-up latency sweep or loaded run measured; each sample's loads take about
// `ns` a load, with the same 1 % scatter on every one made, so that `stretch` is all that
// differs.
struct MadeUpChase {
  std::size_t samples = 40;
  double stretch = 1.0;  // every sample's seconds times this
  double ns = 100.0;
  std::string pattern = "random";
  unsigned threads = 4;    // of a loaded run
  std::size_t trials = 1;  // of one report (--runs), each stretched as a MadeUpRun's
  double trial_spread = 0.002;
};

inline engine::KernelSamples made_up_chase_samples(std::size_t salt, const MadeUpChase& m) {
  constexpr std::uint64_t kLoads = 1024;
  std::vector<engine::KernelSamples> trials;
  for (std::size_t t = 0; t < m.trials; ++t) {
    const double level = trial_level({.trial_spread = m.trial_spread}, t);
    std::vector<double> seconds;
    for (std::size_t i = 0; i < m.samples; ++i) {
      const double scatter = 1.0 + 0.01 * std::sin(1.7 * static_cast<double>(i + salt));
      seconds.push_back(m.ns * 1e-9 * kLoads * scatter * m.stretch * (m.trials > 1 ? level : 1.0));
    }
    trials.push_back(engine::samples_of(engine::Kernel{}, kLoads, 1, seconds));
  }
  return engine::join_trials(trials);
}

// The trials of a made-up chase, as its report records them, each running `order`.
inline std::vector<report::Trial> made_up_trials(std::size_t count,
                                                 const std::vector<std::string>& order) {
  std::vector<report::Trial> trials;
  for (std::size_t t = 0; count > 1 && t < count; ++t) {
    report::Trial trial;
    for (std::size_t k = 0; k < order.size(); ++k)
      trial.order.push_back(order[(k + t) % order.size()]);
    trials.push_back(trial);
  }
  return trials;
}

// A made-up latency sweep of 4 chains and 1 at 16 KiB and 1 MiB.
inline report::Latency made_up_latency_sweep(const MadeUpChase& m) {
  report::Latency latency;
  latency.version = "1.0";
  latency.date = "2026-12-22";
  latency.machine =
      report::machine_of(made_up_topology(1, 8, 1, 32 << 20, std::uint64_t{16} << 30));
  latency.placement.bind = "core";
  latency.worker_pus = {{0}};
  latency.chase = {m.pattern, 1, 64, true};
  latency.chains = 4;
  latency.sampling = {0.1, 10, 0.4, 1000, engine::Timing::step};
  latency.timekeeping = {"steady_clock", 1e-8, {true, true, true}};
  for (const std::uint64_t size : {std::uint64_t{16} << 10, std::uint64_t{1} << 20}) {
    report::LatencyPoint point;
    point.size_bytes = size;
    point.lines = size / 64;
    point.cycle = {true, true, point.lines};
    point.chains = {{4, made_up_chase_samples(size, m)}, {1, made_up_chase_samples(size + 1, m)}};
    point.trials = made_up_trials(m.trials, {"4 chains", "1 chain"});
    latency.points.push_back(point);
  }
  latency.planned_points = latency.points.size();
  return latency;
}

// A made-up loaded run at delays 4096, 64 and 0, loading with read.
inline report::Loaded made_up_loaded_run(const MadeUpChase& m) {
  report::Loaded loaded;
  loaded.version = "1.0";
  loaded.date = "2026-12-22";
  loaded.machine = report::machine_of(made_up_topology(1, 8, 1, 32 << 20, std::uint64_t{16} << 30));
  loaded.placement.bind = "core";
  for (unsigned t = 0; t < m.threads; ++t) loaded.worker_pus.push_back({t});
  loaded.chase_bytes = std::uint64_t{512} << 20;
  loaded.lines = loaded.chase_bytes / 64;
  loaded.chase = {m.pattern, 1, 64, true};
  loaded.cycle = {true, true, loaded.lines};
  loaded.load_kernel = "read";
  loaded.kernel_set = {"avx-stream", kernels::Stores::streaming};
  loaded.load_size_bytes = std::uint64_t{1} << 30;
  loaded.load_elements = loaded.load_size_bytes / 8;
  loaded.block_elements = 1024;
  loaded.delays = {4096, 64, 0};
  loaded.sampling = {0.5, 10, 2.0, 1000, engine::Timing::window};
  loaded.timekeeping = {"steady_clock", 1e-8, {true, true, true}};
  for (const std::uint64_t delay : loaded.delays) {
    report::LoadedPoint point;
    point.delay = delay;
    point.latency = made_up_chase_samples(delay, m);
    point.latency.kernel = engine::kernel_named("read");
    point.bandwidth = point.latency;
    for (engine::Sample& sample : point.bandwidth.samples) sample.bytes = 1e8;
    loaded.points.push_back(point);
  }
  loaded.trials = made_up_trials(m.trials, {"delay 4096", "delay 64", "delay 0"});
  return loaded;
}

// A made-up matrix of two nodes of two cores: each cell's run as made_up_run() makes it on
// the node's cores, its chase as made_up_chase_samples(), the cells on the other node's
// memory `remote` times as slow.
inline report::Matrix made_up_matrix(const MadeUpRun& m, const MadeUpChase& chase,
                                     double remote = 1.5) {
  report::Matrix matrix;
  matrix.version = "1.0";
  matrix.date = "2026-12-22";
  matrix.machine = report::machine_of(made_up_topology(2, 2, 1, 32 << 20, std::uint64_t{16} << 30));
  matrix.machine.processor = m.processor;
  matrix.context.host = m.host;
  matrix.placement.bind = "core";
  matrix.sampling = {0.5, 10, 0.0, 1000, engine::Timing::window};
  matrix.chase = {chase.pattern, 1, 64, true};
  matrix.cpu_nodes = matrix.memory_nodes = {0, 1};
  for (const unsigned cpu : matrix.cpu_nodes) {
    for (const unsigned memory : matrix.memory_nodes) {
      MadeUpRun cell_run = m;
      MadeUpChase cell_chase = chase;
      cell_run.threads = 2;
      if (cpu != memory) {
        cell_run.stretch *= remote;
        cell_chase.stretch *= remote;
      }
      const report::Run run = made_up_run(cell_run);
      report::MatrixCell cell;
      cell.cpu_node = cpu;
      cell.memory_node = memory;
      cell.bandwidth = {run.size_bytes,  run.elements, run.kernel_set,
                        run.kernel_sets, run.result,   {}};
      cell.bandwidth.result.worker_pus = {{2 * cpu}, {2 * cpu + 1}};
      cell.chase_pus = {{2 * cpu}};
      cell.latency.size_bytes = std::uint64_t{256} << 20;
      cell.latency.lines = cell.latency.size_bytes / 64;
      cell.latency.cycle = {true, true, cell.latency.lines};
      cell.latency.chains = {{1, made_up_chase_samples(cpu + memory, cell_chase)}};
      matrix.cells.push_back(cell);
    }
  }
  matrix.planned_cells = matrix.cells.size();
  return matrix;
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The JSON of a run or series, as memband writes it.
inline std::string json_of(const report::Run& run) {
  return report::text(run, report::Format::json);
}

inline std::string json_of(const report::Latency& latency) {
  return report::text(latency, report::Format::json);
}

inline std::string json_of(const report::Loaded& loaded) {
  return report::text(loaded, report::Format::json);
}

inline std::string json_of(const report::Series& series) {
  return report::text(series, report::Format::json);
}

inline std::string json_of(const report::Matrix& matrix) {
  return report::text(matrix, report::Format::json);
}

}  // namespace memband::testing
