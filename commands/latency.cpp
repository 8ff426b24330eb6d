#include "commands/internal/latency.hpp"

#include <CLI/CLI.hpp>
#include <limits>

#include "cli/progress.hpp"
#include "commands/internal/measuring.hpp"
#include "plot/plot.hpp"

namespace memband::commands::internal {

namespace {

static_assert(plot::kGnuplotSeconds == 120.0, "the footers give gnuplot's bound");

const char* const kLatencyFooter =
    "The chase: one element per cache line (the line size the topology gives, 64 bytes where it\n"
    "gives none), linked into one random cycle that visits every line once (Sattolo's\n"
    "algorithm from --seed), each load's address the value of the load before, so that no two\n"
    "loads of a chain overlap. Before it is timed, the chase is checked: after one load per\n"
    "line it must be back at its start. --pattern random-in-page visits the lines of each\n"
    "4 KiB page in random order and the pages in order: the loads stay within one page's TLB\n"
    "entry and DRAM row for a while, and prefetchers may follow the pages, so that its\n"
    "difference to random is more than TLB misses (the report says which pages back the lines).\n"
    "--chains K follows K chains interleaved, spread along the cycle: the table then gives the\n"
    "ns of 1 chain too, and the loads in flight, K x ns(1 chain) / ns(K chains).\n"
    "\n"
    "Sizes: --from x 2^(i/steps) up to --to, both included, each a whole number of lines; by\n"
    "default 4 KiB to 4 x the last-level cache and at least 512 MiB, at most a quarter of\n"
    "memory. Each size is timed with samples of at least 1,000 clock resolutions after a\n"
    "warm-up; ns per load = a sample's seconds / its loads, best, median and worst over the\n"
    "clean samples. JSON (schema memband-latency/1) keeps every sample; CSV one row per size\n"
    "and chain count.\n"
    "\n"
    "--plot FILE.svg (or .png) writes FILE.dat and FILE.gp beside it and runs gnuplot (Debian\n"
    "package gnuplot-nox): ns per load on a log axis against size on a log2 axis, one line\n"
    "per chain count, a dashed line at each cache's size, where the knees should be. A\n"
    "gnuplot still running after 120 s is ended, and the plot fails (exit status 74).\n"
    "\n"
    "Examples:\n"
    "  memband latency                           4 KiB to 512 MiB (or 4 x LLC), one core\n"
    "  memband latency --chains 8 --plot latency.svg\n"
    "  memband latency --pattern random-in-page --from 1MiB --to 1GiB --format csv\n"
    "\n"
    "Exit status: 0 measured and every chase whole, 1 a chase was not one whole cycle, 2 usage\n"
    "error (nothing measured) or gnuplot missing, 3 unreliable figures with --strict, 4 stopped\n"
    "early (the report holds the sizes before), 74 the report or the plot could not be\n"
    "written.";

static_assert(latency::kMaxDelay == 262144, "the loaded footer gives the largest delay");

const char* const kLoadedFooter =
    "Worker 0 chases one random cycle through --size of lines (as memband latency does, huge\n"
    "pages asked for) while the other workers run the load kernel over their shares of three\n"
    "arrays of --load-size each, spinning --delays iterations (about one processor cycle\n"
    "each) after every 1024 elements of each array. Each delay is one point, held for at\n"
    "least --min-time in time windows in which every worker works until the window closes:\n"
    "the chase counts its loads, the load workers their bytes (words x 8 x elements, as memband\n"
    "counts them). The largest default delay leaves the memory nearly idle, 0 loads it fully.\n"
    "A delay is at most 262144 (about 90 us at 3 GHz): a window waits for every load worker's\n"
    "last block, which must stay a small part of it.\n"
    "\n"
    "The table, JSON (schema memband-loaded/1) and CSV give per delay the load's GB/s (median)\n"
    "and the chase's ns per load (median, best, worst of the clean windows): its own time in a\n"
    "window, without the wait for the load workers' last blocks, over its loads.\n"
    "--plot FILE.svg (or .png) draws ns per load against the load's GB/s with gnuplot; a\n"
    "gnuplot still running after 120 s is ended, and the plot fails (exit status 74).\n"
    "\n"
    "Examples:\n"
    "  memband loaded                            every core, read, the default delays\n"
    "  memband loaded --load-kernel triad --plot loaded.svg\n"
    "  memband loaded --threads 8 --delays 4096,512,64,0 --format csv\n"
    "\n"
    "Exit status: 0 measured and the chase whole, 1 the chase was not one whole cycle, 2 usage\n"
    "error (nothing measured; fewer than two workers) or gnuplot missing, 3 unreliable figures\n"
    "with --strict, 4 stopped early, 74 the report or the plot could not be written.";

// The engine's tasks shown by name on the progress line.
class NamedTasks final : public engine::Progress {
 public:
  NamedTasks(cli::TerminalProgress& terminal, std::vector<std::string> names)
      : terminal_(terminal), names_(std::move(names)) {}
  void kernel_started(engine::Kernel, std::size_t index, std::size_t count) override {
    terminal_.task_started(names_.at(index), index, count);
  }
  void sample_done(std::size_t samples) override { terminal_.sample_done(samples); }

 private:
  cli::TerminalProgress& terminal_;
  std::vector<std::string> names_;
};

std::string chains_name(unsigned chains) {
  return std::to_string(chains) + (chains == 1 ? " chain" : " chains");
}

// Converts --seed; "" or one line saying what is wrong.
std::string read_seed(const std::string& text, std::uint64_t& seed) {
  if (!cli::parse_whole(text, seed)) {
    return "--seed '" + text + "': give a whole number from 0 to 18446744073709551615";
  }
  return "";
}

report::SamplingSetup sampling_setup(const engine::Sampling& sampling,
                                     const engine::Measurement& measurement) {
  return {sampling.repetitions,
          sampling.min_time_s,
          engine::sampling_bound_s(sampling),
          sampling.resolutions_per_sample,
          measurement.clock_name,
          measurement.clock_resolution_s,
          measurement.sources};
}

// Writes the report, the warnings and the plot; the exit status of what went wrong.
template <class Report>
int finish(Context& context, const cli::Options& options, const std::string& plot,
           report::OutputFile& out, const Report& report, std::vector<std::string> warnings,
           bool unreliable, const std::string& broken, const std::string& incomplete,
           std::size_t done) {
  std::FILE* const err = context.messages;
  const std::string& name = context.prefix;
  std::string text;
  textio::StringSink report_text;
  (void)report::make_latency_writer(options.format)->write(report, report_text);
  if (!out.write(report_text.text(), text)) {
    return fail(err, kExitOutput, name + "cannot write the report: " + text);
  }
  for (const std::string& warning : warnings) fail(err, kExitOk, name + warning);
  int status = unreliable && options.strict ? kExitUnreliable : kExitOk;
  if (!incomplete.empty()) {
    status = fail(err, kExitIncomplete,
                  name + "stopped " + incomplete + "; the report holds the " +
                      std::to_string(done) + " points measured before");
  }
  if (!broken.empty()) status = fail(err, kExitValidation, name + broken);
  if (!plot.empty()) {
    status = plot_outcome(context, plot::draw_plot(report, plot, "gnuplot", text), text, status);
  }
  return status;
}

std::string broken_text(const report::ChaseCycle& cycle, std::uint64_t lines, std::uint64_t bytes) {
  return "the chase of " + report::format_bytes(bytes) +
         " is not one whole cycle: back at its start after " + std::to_string(cycle.loads) +
         " of " + std::to_string(lines) + " lines";
}

// --seed and --plot, as both chase commands take them.
void add_chase_options(CLI::App& app, std::string& seed, std::string& plot) {
  app.add_option("--seed", seed, "Seed of the random cycle [1]")
      ->type_name("N")
      ->check(cli::not_empty());
  app.add_option("--plot", plot, "Also draw the results with gnuplot into FILE.svg or FILE.png")
      ->type_name("FILE")
      ->check(cli::not_empty());
}

}  // namespace

std::string latency_footer() { return kLatencyFooter; }
std::string loaded_footer() { return kLoadedFooter; }

void LatencyCommand::add_options(CLI::App& app) {
  cli::RunOptionHelp help;
  help.threads = nullptr;
  help.size = nullptr;
  help.min_time = "Counted seconds per chain count and size, at least [0.1]";
  help.max_time =
      "Sampling for clean samples goes on up to SECONDS per chain count and size [4 x --min-time]";
  help.repetitions = "Counted samples per chain count and size, at least [10]";
  help.strict =
      "Exit with status 3 when the figures of a chain count at a size are unreliable (too few "
      "clean samples)";
  help.no_memory_check =
      "Run even when the chase's lines need more memory than this process can have";
  help.kernels = help.stores = help.timing = false;
  cli::add_run_options(app, texts_, options_, help);
  app.add_option("--from", from_, "Smallest working set [4KiB]")
      ->type_name("SIZE")
      ->check(cli::not_empty());
  app.add_option("--to", to_, "Largest working set [4 x last-level cache, at least 512 MiB]")
      ->type_name("SIZE")
      ->check(cli::not_empty());
  app.add_option("--steps-per-octave", steps_, "Sizes per doubling [4]")
      ->type_name("N")
      ->check(cli::not_empty());
  app.add_option("--pattern", pattern_,
                 "random: one cycle across the whole working set; random-in-page: random within "
                 "each 4 KiB page, the pages in order [random]")
      ->check(cli::one_of({"random", "random-in-page"}))
      ->type_name("random|random-in-page");
  app.add_option("--chains", chains_,
                 "Independent chains followed at once, 1 to " +
                     std::to_string(latency::kMaxChains) + " [1]")
      ->type_name("K")
      ->check(cli::not_empty());
  add_chase_options(app, seed_, latency_.plot);
}

std::string LatencyCommand::finish_options() {
  if (std::string wrong = cli::convert_run_options(texts_, options_); !wrong.empty()) return wrong;
  if (std::string wrong =
          finish_sweep_options(from_, to_, steps_, latency_.plot, latency_.from, latency_.to,
                               latency_.to_label, latency_.steps_per_octave);
      !wrong.empty()) {
    return wrong;
  }
  (void)latency::pattern_from_name(pattern_, latency_.pattern);
  std::uint64_t chains = 0;
  if (!cli::parse_whole(chains_, chains) || chains == 0 || chains > latency::kMaxChains) {
    return "--chains '" + chains_ + "': give a whole number from 1 to " +
           std::to_string(latency::kMaxChains);
  }
  latency_.chains = static_cast<unsigned>(chains);
  return read_seed(seed_, latency_.seed);
}

int LatencyCommand::run(Context& context) {
  std::FILE* const err = context.messages;
  const std::string& name = context.prefix;
  std::string text;
  topology::Topology topology;
  if (!query_machine(context, topology)) return kExitUsage;
  cli::LatencyPlan plan;
  if (cli::make_latency_plan(options_, latency_, topology, plan, text) != cli::PlanStatus::ok) {
    return fail(err, kExitUsage, name + text);
  }
  const std::uint64_t largest = plan.sizes.back();
  const std::string label = (latency_.to_label.empty() ? std::string("--to") : latency_.to_label) +
                            " (the largest size, " + report::format_bytes(largest) + ")";
  if (!memory_allows(context, options_,
                     cli::memory_problem(label, "the chase's lines",
                                         latency::Chase::footprint(largest / plan.chase.line_bytes,
                                                                   plan.chase.line_bytes),
                                         1, topology::query_memory_limits()))) {
    return kExitUsage;
  }
  report::OutputFile out;
  if (!check_outputs(context, options_.output, latency_.plot, out)) return kExitUsage;

  report::Latency latency;
  latency.version = context.version;
  latency.date = today();
  latency.machine = report::machine_of(topology);
  latency.bind = cli::bind_name(options_.bind);
  latency.chase = {latency::pattern_name(plan.chase.pattern), plan.chase.seed,
                   plan.chase.line_bytes, plan.line_known};
  latency.chains = latency_.chains;
  latency.steps_per_octave = latency_.steps_per_octave;
  latency.planned_points = plan.sizes.size();
  latency.context = context_of(context, {plan.pus}, topology, options_);
  latency.sampling = sampling_setup(plan.sampling, {});
  std::vector<std::string> names;
  for (const unsigned chains : plan.chain_counts) names.push_back(chains_name(chains));
  const std::vector<engine::Kernel> tasks(plan.chain_counts.size());
  std::string broken;
  engine::SampleHook no_hook;
  {
    cli::TerminalProgress terminal(err);
    NamedTasks progress(terminal, names);
    for (std::size_t i = 0; i < plan.sizes.size(); ++i) {
      const std::uint64_t bytes = plan.sizes[i];
      terminal.point_started(report::format_bytes(bytes), i, plan.sizes.size());
      latency::ChaseSpec spec = plan.chase;
      spec.lines = bytes / spec.line_bytes;
      latency::LatencyWorkload workload(spec, plan.chain_counts);
      if (!workload.allocate()) {
        latency.incomplete = "at " + report::format_bytes(bytes) +
                             ": cannot allocate the chase's lines of " +
                             report::format_bytes(bytes);
        break;
      }
      const engine::Team team{{plan.pus}, context.clock, &no_hook, &progress, nullptr};
      engine::Measurement measurement;
      if (engine::measure(team, workload, plan.sampling, tasks, measurement, text) !=
          engine::RunStatus::ok) {
        latency.incomplete = "at " + report::format_bytes(bytes) + ": " + text;
        break;
      }
      report::LatencyPoint point;
      point.size_bytes = bytes;
      point.lines = spec.lines;
      point.cycle = {true, workload.check().whole, workload.check().loads};
      if (!point.cycle.whole && broken.empty())
        broken = broken_text(point.cycle, spec.lines, bytes);
      point.huge_page_bytes = workload.huge_page_bytes();
      for (std::size_t t = 0; t < measurement.tasks.size(); ++t) {
        point.chains.push_back({plan.chain_counts[t], std::move(measurement.tasks[t])});
      }
      const engine::DisturbanceSources sources = latency.sampling.sources;
      latency.sampling = sampling_setup(plan.sampling, measurement);
      latency.sampling.sources.context_switches |= sources.context_switches;
      latency.sampling.sources.run_queue_wait |= sources.run_queue_wait;
      latency.sampling.sources.steal |= sources.steal;
      if (latency.worker_pus.empty()) latency.worker_pus = measurement.worker_pus;
      latency.points.push_back(std::move(point));
    }
  }
  if (latency.points.empty()) return fail(err, kExitUsage, name + latency.incomplete);
  bool unreliable = false;
  for (const report::LatencyPoint& point : latency.points) {
    for (const report::ChainSamples& chain : point.chains) {
      unreliable = unreliable || chain.samples.unreliable;
    }
  }
  return finish(context, options_, latency_.plot, out, latency, report::latency_warnings(latency),
                unreliable, broken, latency.incomplete, latency.points.size());
}

void LoadedCommand::add_options(CLI::App& app) {
  cli::RunOptionHelp help;
  help.threads =
      "Workers: the first chases, the others load the memory [one per physical core this "
      "process may run on]";
  help.size = nullptr;
  help.min_time = "Counted seconds per delay, at least [0.5]";
  help.max_time = "Sampling for clean samples goes on up to SECONDS per delay [4 x --min-time]";
  help.repetitions = "Counted samples per delay, at least [10]";
  help.strict =
      "Exit with status 3 when the figures of a delay are unreliable (too few clean samples)";
  help.no_memory_check =
      "Run even when the chase's lines and the arrays need more memory than this process can "
      "have";
  help.kernels = help.timing = false;
  cli::add_run_options(app, texts_, options_, help);
  app.add_option("--size", size_,
                 "Working set of the chase [4 x last-level cache, at least 512 MiB]")
      ->type_name("SIZE")
      ->check(cli::not_empty());
  app.add_option("--load-size", load_size_,
                 "Bytes per array of the load, over all load workers [4 x last-level cache, at "
                 "least 1 GiB, at most 1/12 of memory]")
      ->type_name("SIZE")
      ->check(cli::not_empty());
  app.add_option("--load-kernel", kernel_, "Kernel of the load workers [read]")
      ->check(cli::one_of(cli::all_kernel_names()))
      ->type_name("read|copy|triad|write|...");
  app.add_option("--delays", delays_,
                 "Spin iterations after each block of the load, largest first, separated by "
                 "commas, each at most " +
                     std::to_string(latency::kMaxDelay) + " [131072,65536,...,64,0]")
      ->type_name("LIST")
      ->check(cli::not_empty());
  add_chase_options(app, seed_, latency_.plot);
}

std::string LoadedCommand::finish_options() {
  if (std::string wrong = cli::convert_run_options(texts_, options_); !wrong.empty()) return wrong;
  if (!size_.empty()) {
    std::uint64_t bytes = 0;
    const cli::SizeStatus status = cli::parse_size(size_, bytes);
    if (status != cli::SizeStatus::ok) return cli::size_error(size_, status);
    latency_.to = bytes;
    latency_.to_label = "--size '" + size_ + "'";
  }
  if (!load_size_.empty()) {
    std::uint64_t bytes = 0;
    const cli::SizeStatus status = cli::parse_size(load_size_, bytes);
    if (status != cli::SizeStatus::ok) return cli::size_error("--load-size", load_size_, status);
    latency_.load_size = bytes;
    latency_.load_size_label = "--load-size '" + load_size_ + "'";
  }
  (void)engine::kernel_from_name(kernel_, latency_.load_kernel);
  if (!delays_.empty()) {
    latency_.delays.clear();
    for (std::size_t start = 0;;) {
      const std::size_t comma = std::min(delays_.find(',', start), delays_.size());
      const std::string word = delays_.substr(start, comma - start);
      std::uint64_t delay = 0;
      if (!cli::parse_whole(word, delay) || delay > latency::kMaxDelay) {
        return "--delays '" + delays_ + "': '" + word +
               "' is not a whole number of spin iterations up to " +
               std::to_string(latency::kMaxDelay) +
               " (a longer block of the load would make the chase's windows longer)";
      }
      if (!latency_.delays.empty() && delay >= latency_.delays.back()) {
        return "--delays '" + delays_ +
               "': give them largest first, each smaller than the one "
               "before";
      }
      latency_.delays.push_back(delay);
      if (comma == delays_.size()) break;
      start = comma + 1;
    }
  }
  if (std::string wrong = plot_problem(latency_.plot); !wrong.empty()) return wrong;
  return read_seed(seed_, latency_.seed);
}

int LoadedCommand::run(Context& context) {
  std::FILE* const err = context.messages;
  const std::string& name = context.prefix;
  std::string text;
  topology::Topology topology;
  if (!query_machine(context, topology)) return kExitUsage;
  cli::LoadedPlan plan;
  if (cli::make_loaded_plan(options_, latency_, topology, plan, text) != cli::PlanStatus::ok) {
    return fail(err, kExitUsage, name + text);
  }
  const std::string label = latency_.to_label.empty()
                                ? "--size " + report::format_bytes(plan.chase_bytes)
                                : latency_.to_label;
  const std::uint64_t bytes = latency::Chase::footprint(plan.chase.lines, plan.chase.line_bytes);
  const std::uint64_t arrays = cli::arrays_footprint(plan.load_size_bytes);
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  if (!memory_allows(
          context, options_,
          cli::memory_problem(
              label,
              "the chase's lines and three arrays of " + report::format_bytes(plan.load_size_bytes),
              bytes > kMost - arrays ? kMost : bytes + arrays, plan.worker_pus.size(),
              topology::query_memory_limits()))) {
    return kExitUsage;
  }
  report::OutputFile out;
  if (!check_outputs(context, options_.output, latency_.plot, out)) return kExitUsage;

  report::Loaded loaded;
  loaded.version = context.version;
  loaded.date = today();
  loaded.machine = report::machine_of(topology);
  loaded.bind = cli::bind_name(options_.bind);
  loaded.chase_bytes = plan.chase_bytes;
  loaded.lines = plan.chase.lines;
  loaded.chase = {latency::pattern_name(plan.chase.pattern), plan.chase.seed, plan.chase.line_bytes,
                  plan.line_known};
  loaded.load_kernel = engine::kernel_name(plan.load.kernel);
  loaded.kernel_set = report::kernel_set_of(plan.load.implementation);
  loaded.load_size_bytes = plan.load_size_bytes;
  loaded.load_elements = plan.load.elements;
  loaded.block_elements = latency::kLoadBlockElements;
  loaded.delays = plan.load.delays;
  loaded.context = context_of(context, plan.worker_pus, topology, options_);

  latency::LoadedWorkload workload(plan.chase, plan.load, plan.worker_pus.size() - 1,
                                   *context.clock);
  if (!workload.allocate()) {
    return fail(err, kExitUsage,
                name + "cannot allocate the chase's " + report::format_bytes(plan.chase_bytes) +
                    " and three arrays of " + report::format_bytes(plan.load_size_bytes));
  }
  std::vector<std::string> names;
  for (const std::uint64_t delay : plan.load.delays)
    names.push_back("delay " + std::to_string(delay));
  const std::vector<engine::Kernel> tasks(plan.load.delays.size(), plan.load.kernel);
  engine::SampleHook no_hook;
  engine::Measurement measurement;
  engine::RunStatus status;
  {
    cli::TerminalProgress terminal(err);
    NamedTasks progress(terminal, names);
    const engine::Team team{plan.worker_pus, context.clock, &no_hook, &progress, nullptr};
    status = engine::measure(team, workload, plan.sampling, tasks, measurement, text);
  }
  if (status != engine::RunStatus::ok && measurement.tasks.empty()) {
    return fail(err, kExitUsage, name + text);
  }
  if (status != engine::RunStatus::ok) {
    loaded.incomplete =
        "at delay " + std::to_string(plan.load.delays[measurement.tasks.size()]) + ": " + text;
  }
  loaded.sampling = sampling_setup(plan.sampling, measurement);
  loaded.worker_pus = measurement.worker_pus;
  loaded.cycle = {true, workload.check().whole, workload.check().loads};
  loaded.huge_page_bytes = workload.huge_page_bytes();
  bool unreliable = false;
  for (std::size_t t = 0; t < measurement.tasks.size(); ++t) {
    report::LoadedPoint point;
    point.delay = plan.load.delays[t];
    if (!latency::split_loaded_samples(measurement.tasks[t], workload.counts(t), point.latency,
                                       point.bandwidth)) {
      loaded.incomplete = "at delay " + std::to_string(point.delay) +
                          ": the workers' counts do not line up with the samples";
      break;
    }
    unreliable = unreliable || point.latency.unreliable;
    loaded.points.push_back(std::move(point));
  }
  if (loaded.points.empty()) return fail(err, kExitUsage, name + loaded.incomplete);
  const std::string broken =
      loaded.cycle.whole ? "" : broken_text(loaded.cycle, loaded.lines, loaded.chase_bytes);
  return finish(context, options_, latency_.plot, out, loaded, report::loaded_warnings(loaded),
                unreliable, broken, loaded.incomplete, loaded.points.size());
}

}  // namespace memband::commands::internal
