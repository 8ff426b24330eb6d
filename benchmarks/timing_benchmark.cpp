// Window against step timing, side by side. For each worker count and size, memband's own
// plan of the run (placement, kernel set, stores as --stores auto chooses them) is run by the
// engine with its samples taken in a window and in step in turn over the same arrays, so that
// the machine's drift falls on both alike; --rounds such runs. Prints one JSON object a line
// per worker count and size: for each kernel and run, the median GB/s of its clean window
// samples and of its clean step samples; the ratio of the medians over all runs (window over
// step), the median of the runs' ratios, and the median of the window over step ratios of
// every two neighbouring samples. A run without a clean pair is left out.
//
//   memband_timing_benchmark [--rounds N] [--threads 1,all] [--sizes 8KiB,...]
//                            [--kernels copy,read] [--min-time SECONDS] [--resolutions N]
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "engine/engine.hpp"
#include "measure/measure.hpp"
#include "stats/stats.hpp"
#include "topology/topology.hpp"

namespace {

using namespace memband;

struct Arguments {
  unsigned rounds = 10;
  std::vector<std::string> threads = {"1", "all"};
  std::vector<std::string> sizes = {"8KiB", "256KiB", "8MiB", "1GiB"};
  std::vector<std::string> kernels = {"copy", "read"};
  double min_time_s = 0.2;
  double resolutions = 1000;  // a sample's least length, in clock resolutions
};

double gbps(const engine::Sample& sample) { return sample.bytes / sample.seconds / 1e9; }

// One run of the plan with its samples in a window and in step in turn: each kernel's clean
// samples of each timing, as GB/s, and the window over step ratios of every two clean
// neighbours.
struct Side {
  std::vector<double> window, step, pairs;
};
bool run_once(measure::Plan plan, std::vector<Side>& kernels, std::string& error) {
  plan.config.sampling.timing = engine::Timing::alternate;
  plan.config.residency.reset();
  engine::SteadyClock clock;
  engine::SampleHook hook;
  engine::Progress progress;
  engine::Result result;
  if (engine::run(plan.config, clock, hook, progress, result, error) != engine::RunStatus::ok) {
    return false;
  }
  if (result.mismatch) {
    error = "validation failed in " + result.mismatch->kernel;
    return false;
  }
  kernels.clear();
  for (const engine::KernelSamples& kernel : result.kernels) {
    Side side;
    const std::vector<engine::Sample>& samples = kernel.samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const engine::Sample& sample = samples[i];
      if (sample.disturbed || !(sample.seconds > 0.0)) continue;
      (sample.window ? side.window : side.step).push_back(gbps(sample));
      // Every two neighbours, the window first or step first, so that an effect of the
      // order falls on both.
      if (i + 1 < samples.size() && samples[i + 1].window != sample.window &&
          !samples[i + 1].disturbed && samples[i + 1].seconds > 0.0) {
        const double ratio = gbps(sample) / gbps(samples[i + 1]);
        side.pairs.push_back(sample.window ? ratio : 1.0 / ratio);
      }
    }
    if (side.window.empty() || side.step.empty() || side.pairs.empty()) {
      error = std::string("no clean pair of samples for ") + engine::kernel_name(kernel.kernel);
      return false;
    }
    kernels.push_back(std::move(side));
  }
  return true;
}

int measure_all(const Arguments& arguments) {
  topology::Topology topology;
  std::string error;
  if (topology::query_topology(topology, error) != topology::QueryStatus::ok) {
    std::fprintf(stderr, "memband_timing_benchmark: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& threads : arguments.threads) {
    for (const std::string& size_text : arguments.sizes) {
      measure::Options options;
      if (threads != "all") {
        std::uint64_t count = 0;
        if (!cli::parse_whole(threads, count) || count == 0 || count > 4096) {
          std::fprintf(stderr, "memband_timing_benchmark: --threads '%s' is not a count\n",
                       threads.c_str());
          return 2;
        }
        options.threads = static_cast<unsigned>(count);
      }
      std::uint64_t bytes = 0;
      if (cli::parse_size(size_text, bytes) != cli::SizeStatus::ok) {
        std::fprintf(stderr, "memband_timing_benchmark: %s\n",
                     cli::size_error(size_text, cli::parse_size(size_text, bytes)).c_str());
        return 2;
      }
      options.size = bytes;
      options.kernels.clear();
      for (const std::string& name : arguments.kernels) {
        engine::Kernel kernel;
        if (!engine::kernel_from_name(name, kernel)) {
          std::fprintf(stderr, "memband_timing_benchmark: no kernel '%s'\n", name.c_str());
          return 2;
        }
        options.kernels.push_back(kernel);
      }
      options.sampling.min_time_s = arguments.min_time_s;
      options.sampling.resolutions_per_sample = arguments.resolutions;
      measure::Plan plan;
      if (measure::make_run_plan(options, topology, plan, error) != measure::PlanStatus::ok) {
        std::fprintf(stderr, "memband_timing_benchmark: %s\n", error.c_str());
        return 2;
      }
      const std::size_t kernel_count = options.kernels.size();
      // Per kernel: each run's window and step medians, and every pair's ratio.
      std::vector<std::vector<double>> window(kernel_count), step(kernel_count),
          pairs(kernel_count);
      unsigned runs = 0;
      for (unsigned round = 0; round < arguments.rounds; ++round) {
        std::vector<Side> sides;
        if (!run_once(plan, sides, error)) {
          // A run without a clean pair (a busy machine) is left out; one that failed ends it.
          std::fprintf(stderr, "memband_timing_benchmark: run %u: %s\n", round + 1, error.c_str());
          if (error.rfind("no clean pair", 0) == 0) continue;
          return 1;
        }
        ++runs;
        for (std::size_t k = 0; k < kernel_count; ++k) {
          window[k].push_back(stats::median(sides[k].window));
          step[k].push_back(stats::median(sides[k].step));
          pairs[k].insert(pairs[k].end(), sides[k].pairs.begin(), sides[k].pairs.end());
        }
      }
      if (runs == 0) {
        std::fprintf(stderr, "memband_timing_benchmark: no run had a clean pair of samples\n");
        return 1;
      }
      nlohmann::json line = {{"threads", plan.config.worker_pus.size()},
                             {"size_bytes", plan.size_bytes},
                             {"kernel_set", plan.config.implementation->name},
                             {"runs", runs},
                             {"load_average", topology::query_context({}, 0).load_average}};
      for (std::size_t k = 0; k < kernel_count; ++k) {
        std::vector<double> ratios;
        for (unsigned r = 0; r < runs; ++r) ratios.push_back(window[k][r] / step[k][r]);
        line["kernels"].push_back(
            {{"kernel", engine::kernel_name(options.kernels[k])},
             {"window_gbps", window[k]},
             {"step_gbps", step[k]},
             {"ratio_of_medians", stats::median(window[k]) / stats::median(step[k])},
             {"median_of_run_ratios", stats::median(ratios)},
             {"pairs", pairs[k].size()},
             {"median_of_pair_ratios", stats::median(pairs[k])}});
      }
      std::cout << line.dump() << std::endl;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  CLI::App app{"Window against step timing, their samples in turn over the same arrays"};
  app.add_option("--rounds", arguments.rounds, "Runs, each with window and step samples [10]")
      ->check(CLI::Range(1u, 1000u));
  app.add_option("--threads", arguments.threads, "Worker counts, 'all' for every core [1,all]")
      ->delimiter(',');
  app.add_option("--sizes", arguments.sizes, "Sizes per array [8KiB,256KiB,8MiB,1GiB]")
      ->delimiter(',');
  app.add_option("--kernels", arguments.kernels, "Kernels [copy,read]")->delimiter(',');
  app.add_option("--min-time", arguments.min_time_s, "Counted seconds per kernel [0.2]")
      ->check(CLI::Range(0.0, 60.0));
  app.add_option("--resolutions", arguments.resolutions,
                 "A sample's least length in clock resolutions [1000]")
      ->check(CLI::Range(1.0, 1e9));
  CLI11_PARSE(app, argc, argv);
  return measure_all(arguments);
}
