// Sweep and scaling: their command lines, the size series, the plans made on made-up
// machines, the series writers and the gnuplot script.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "plot/plot.hpp"
#include "report/report.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::cli {
namespace {

using testing::made_up_topology;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
constexpr std::uint64_t kGiB = kKiB * kMiB;

// The separator is empty while text is still empty, so {"sweep", "--to", "0"} becomes "sweep --to
// 0" with no leading blank. An empty list gives an empty string, so failures of the plain run
// carry no arguments in their message.
std::string joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string(text.empty() ? "" : " ") + arg;
  return text;
}

// The list is taken by value because the program name has to go in at index 0, where argv holds
// it, and the caller's table must keep its rows unchanged for the failure messages. No null
// pointer ends the array, so the count passed along is its only bound.
ParseStatus parse(std::vector<const char*> args, Command& command, std::string& text) {
  args.insert(args.begin(), "memband");
  return parse_command(static_cast<int>(args.size()), args.data(), command, text);
}

TEST(MembandSeriesOptions, ModesAndTheirDefaults) {
  const struct {
    std::vector<const char*> args;
    Mode mode;
    // nullopt means that no thread count was settled while parsing. A sweep differs from the other
    // two modes here: it settles on 1 by itself.
    std::optional<unsigned> threads;
    double min_time_s;
  } cases[] = {
      {{}, Mode::run, std::nullopt, 0.5},
      {{"--threads", "2"}, Mode::run, 2u, 0.5},
      {{"sweep"}, Mode::sweep, 1u, 0.1},
      {{"sweep", "--threads", "3", "--min-time", "0.25"}, Mode::sweep, 3u, 0.25},
      {{"scaling"}, Mode::scaling, std::nullopt, 0.1},
      {{"scaling", "--threads", "4", "--size", "1GiB"}, Mode::scaling, 4u, 0.1},
  };
  for (const auto& c : cases) {
    Command command;
    std::string text;
    // A failed parse ends the test here, since the checks below would otherwise read a command
    // that was not filled in.
    ASSERT_EQ(parse(c.args, command, text), ParseStatus::ok) << joined(c.args) << ": " << text;
    EXPECT_EQ(command.mode, c.mode) << joined(c.args);
    EXPECT_EQ(command.options.threads, c.threads) << joined(c.args);
    // The doubles are compared exactly. 0.25 and 0.5 have exact binary forms, and 0.1 matches as
    // long as the default is the double nearest to 0.1.
    EXPECT_EQ(command.options.min_time_s, c.min_time_s) << joined(c.args);
  }
  Command command;
  std::string text;
  ASSERT_EQ(parse({"sweep", "--from", "4KiB", "--to", "64MiB", "--steps-per-octave", "2", "--plot",
                   "out/s.png", "--kernels", "copy", "--format", "csv"},
                  command, text),
            ParseStatus::ok)
      << text;
  EXPECT_EQ(command.series.from, 4 * kKiB);
  EXPECT_EQ(command.series.to, 64 * kMiB);
  EXPECT_EQ(command.series.steps_per_octave, 2u);
  EXPECT_EQ(command.series.plot, "out/s.png");
  EXPECT_EQ(command.options.format, report::Format::csv);
}

TEST(MembandSeriesOptions, BadOptionsAreOneLineUsageErrorsNamingTheOption) {
  const struct {
    std::vector<const char*> args;
    // The text that the message has to contain. For "--threads 2 sweep" it is the option placed
    // before the mode word, and for "sweep scaling" the second mode word.
    const char* names;
  } cases[] = {
      {{"sweep", "--from", "12XB"}, "--from"},
      {{"sweep", "--to", "0"}, "--to"},
      {{"sweep", "--steps-per-octave", "0"}, "--steps-per-octave"},
      {{"sweep", "--steps-per-octave", "65"}, "--steps-per-octave"},
      {{"sweep", "--plot", "sweep.pdf"}, "--plot"},
      {{"sweep", "--size", "1MiB"}, "--size"},
      {{"scaling", "--from", "1KiB"}, "--from"},
      {{"scaling", "--threads", "0"}, "--threads"},
      {{"--threads", "2", "sweep"}, "--threads"},
      {{"sweep", "scaling"}, "scaling"},
  };
  for (const auto& c : cases) {
    Command command;
    std::string text;
    EXPECT_EQ(parse(c.args, command, text), ParseStatus::usage_error) << joined(c.args);
    // rfind with start position 0 can match at the very beginning only, so this is a test for a
    // prefix.
    EXPECT_EQ(text.rfind("memband", 0), 0u) << joined(c.args) << ": " << text;
    EXPECT_NE(text.find(c.names), std::string::npos) << joined(c.args) << ": " << text;
    // Not even a newline at the end is allowed in the text.
    EXPECT_EQ(text.find('\n'), std::string::npos) << joined(c.args) << ": " << text;
  }
}

TEST(MembandSeriesOptions, HelpOfEachModeExplainsItself) {
  const struct {
    const char* mode;
    std::vector<const char*> parts;
  } cases[] = {
      {"sweep",
       {"--from", "--steps-per-octave", "rounded", "64 bytes x threads", "gnuplot-nox",
        "Examples:", "size_bytes,kernel,threads,best_gbps,median_gbps,worst_gbps"}},
      {"scaling", {"--threads", "--size", "new core", "gnuplot-nox", "Examples:"}},
  };
  for (const auto& c : cases) {
    Command command;
    std::string text;
    // Help has a status of its own, neither ok nor an error, and its text arrives in the same
    // string that otherwise takes the error message.
    ASSERT_EQ(parse({c.mode, "--help"}, command, text), ParseStatus::help) << c.mode;
    for (const char* part : c.parts) {
      EXPECT_NE(text.find(part), std::string::npos) << c.mode << ": " << part;
    }
  }
}

// Inner sizes are from x 2^(i/steps), taken to the nearest multiple of the unit: with 4 steps,
// 16384 x 2^(3/4) is about 27554, or 430.5 lines of 64 bytes, which gives 431 lines, 27584. The
// upper edge is rounded down instead, so 1000 ends as 960 and not 1024. A range below one unit,
// such as 10 to 20, still yields one unit, 64.
TEST(MembandSweepSizes, EdgesIncludedNoDuplicatesWholeLines) {
  const struct {
    std::uint64_t from, to;
    unsigned steps;
    // Sizes are multiples of this many bytes. 192 is a 64-byte line for each of 3 threads, which
    // turns 16384 into 85 x 192 = 16320.
    std::uint64_t unit;
    std::vector<std::uint64_t> sizes;
  } cases[] = {
      {16 * kKiB, 256 * kKiB, 1, 64, {16384, 32768, 65536, 131072, 262144}},
      {16 * kKiB,
       64 * kKiB,
       4,
       64,
       {16384, 19456, 23168, 27584, 32768, 38976, 46336, 55104, 65536}},
      // An upper edge off the series is still the last size, rounded down to whole lines.
      {16 * kKiB, 100000, 1, 64, {16384, 32768, 65536, 99968}},
      // Steps finer than a line collapse into one size each.
      {64, 256, 16, 64, {64, 128, 192, 256}},
      {16 * kKiB, 16 * kKiB, 4, 192, {16320}},
      {1000, 1000, 4, 64, {960}},
      {10, 20, 4, 64, {64}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sweep_sizes(c.from, c.to, c.steps, c.unit), c.sizes)
        << c.from << " to " << c.to << ", " << c.steps << " per octave, unit " << c.unit;
  }
}

TEST(MembandSweepPlans, CachedStoresInsideTheLastCacheAndOneUnitPerThread) {
  // One node of 4 cores, a 32 MiB L3: three arrays of 8 MiB fit, of 16 MiB do not.
  const auto topo = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  Options options;
  options.threads = 3;
  SeriesOptions series;
  series.from = 1 * kMiB;
  series.to = 32 * kMiB;
  // One step per octave from 1 to 32 MiB makes the sizes 1, 2, 4, 8, 16 and 32 MiB before
  // rounding, hence the six plans expected below.
  series.steps_per_octave = 1;
  std::vector<Plan> plans;
  std::string error;
  ASSERT_EQ(make_sweep_plans(options, series, topo, plans, error), PlanStatus::ok) << error;
  ASSERT_EQ(plans.size(), 6u);
  for (const Plan& plan : plans) {
    // The 3 here is the number of threads: an array must split into equal shares of whole 64-byte
    // lines. The 3 in the cache check below is the number of arrays, so the two change
    // independently.
    EXPECT_EQ(plan.array_bytes % (3 * 64), 0u) << plan.array_bytes;
    EXPECT_EQ(plan.config.worker_pus.size(), 3u) << plan.array_bytes;
    // The plain kernels are left out of the check on stores, but their plans have already passed
    // the checks on size and thread count.
    if (plan.config.implementation == &kernels::plain_kernels()) continue;
    const bool inside = 3 * plan.array_bytes <= 32 * kMiB;
    EXPECT_EQ(plan.config.implementation->stores,
              inside ? kernels::Stores::cached : kernels::Stores::streaming)
        << plan.array_bytes;
  }
  // The lower edge now lies above the upper one, still 32 MiB, and the message must blame --from.
  series.from = 64 * kMiB;
  EXPECT_EQ(make_sweep_plans(options, series, topo, plans, error), PlanStatus::usage_error);
  EXPECT_NE(error.find("--from"), std::string::npos) << error;
  // Both expected values are eight times the L3 size passed in: 8 x 32 MiB = 256 MiB, and 8 x 128
  // MiB = 1 GiB.
  EXPECT_EQ(default_sweep_top_bytes(topo), 256 * kMiB);
  EXPECT_EQ(default_sweep_top_bytes(made_up_topology(2, 4, 1, 128 * kMiB, 64 * kGiB)), 1 * kGiB);
}

// Two NUMA nodes of 2 cores, 2 hardware threads each: PUs 0-3 first threads, 4-7 second.
TEST(MembandScalingPlans, EachAddedThreadTakesANewCoreNodesInTurn) {
  const auto topo = made_up_topology(2, 2, 2, 32 * kMiB, 64 * kGiB);
  // Each inner list is the binding of one worker: both hardware threads of a core, PU n and PU n +
  // 4. Cores 0 and 1 are on the first node, 2 and 3 on the second, so the order 0, 2, 1, 3
  // alternates between the nodes.
  const std::vector<std::vector<unsigned>> order = {{0, 4}, {2, 6}, {1, 5}, {3, 7}};
  std::vector<Plan> plans;
  std::string error;
  ASSERT_EQ(make_scaling_plans(Options{}, topo, plans, error), PlanStatus::ok) << error;
  ASSERT_EQ(plans.size(), 4u) << "default: up to one thread per core";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // Plan i has i + 1 workers and must equal the first i + 1 entries of the order, so adding a
    // thread never moves the earlier ones.
    const std::vector<std::vector<unsigned>> first(order.begin(), order.begin() + i + 1);
    EXPECT_EQ(plans[i].config.worker_pus, first) << i + 1 << " threads";
    // The array size stays the same at each thread count, so the points of a scaling run differ in
    // their threads alone.
    EXPECT_EQ(plans[i].array_bytes, default_array_bytes(topo)) << i + 1 << " threads";
  }
  // The machine has 8 hardware threads, yet 5 workers are refused, because the limit is one per
  // core.
  Options too_many;
  too_many.threads = 5;
  EXPECT_EQ(make_scaling_plans(too_many, topo, plans, error), PlanStatus::usage_error);
  EXPECT_NE(error.find("only 4 cores"), std::string::npos) << error;
}

// A made-up sweep of two sizes and two kernels, each sample 1 ms.
report::Series made_up_series(report::SeriesKind kind) {
  report::Series series;
  series.kind = kind;
  series.version = "1.0";
  series.date = "2025-01-31";
  series.topology = made_up_topology(1, 2, 1, 32 * kMiB, 24 * kGiB);
  series.bind = "core";
  series.steps_per_octave = 4;
  series.repetitions = 2;
  for (unsigned i = 0; i < 2; ++i) {
    report::SeriesPoint point;
    // Multiplication binds tighter than the shift, so a sweep gets 16 KiB and then 32 KiB. A
    // scaling series keeps 1 MiB and varies the threads below instead.
    point.array_bytes = (kind == report::SeriesKind::sweep ? 16 * kKiB << i : 1 * kMiB);
    point.elements = point.array_bytes / 8;
    point.implementation = &kernels::plain_kernels();
    point.result.validated = true;
    const unsigned threads = kind == report::SeriesKind::sweep ? 1 : i + 1;
    for (unsigned t = 0; t < threads; ++t) point.result.worker_pus.push_back({t});
    for (engine::Kernel kernel : {engine::Kernel::copy, engine::Kernel::read}) {
      // One iteration with samples of 1 ms and 2 ms. The byte count is words x 8 x elements: at 16
      // KiB there are 2048 elements, so copy with 2 words moves 32768 bytes and read with 1 word
      // moves 16384.
      point.result.kernels.push_back(
          {kernel, engine::words_per_element(kernel) * 8 * point.elements, 1, {1e-3, 2e-3}});
    }
    series.points.push_back(point);
  }
  return series;
}

TEST(MembandSeriesReport, CsvIsLongFormAndJsonKeepsEverySample) {
  const report::Series series = made_up_series(report::SeriesKind::sweep);
  report::StringSink csv;
  ASSERT_TRUE(report::make_series_writer(report::Format::csv)->write(series, csv));
  // For copy at 16384, 32768 bytes in 1 ms give 0.033 GB/s as the best and in 2 ms 0.016 as the
  // worst. The median is taken over the times, 1.5 ms, which gives 0.022; the mean of the two
  // rates would print 0.025.
  EXPECT_EQ(csv.text(),
            "size_bytes,kernel,threads,best_gbps,median_gbps,worst_gbps\n"
            "16384,copy,1,0.033,0.022,0.016\n"
            "16384,read,1,0.016,0.011,0.008\n"
            "32768,copy,1,0.066,0.044,0.033\n"
            "32768,read,1,0.033,0.022,0.016\n");
  report::StringSink json_text;
  ASSERT_TRUE(report::make_series_writer(report::Format::json)->write(series, json_text));
  const auto json = nlohmann::json::parse(json_text.text());
  EXPECT_EQ(json.at("schema"), "memband-series/1");
  EXPECT_EQ(json.at("series"), "sweep");
  EXPECT_EQ(json.at("validated"), true);
  EXPECT_EQ(json.at("machine").at("processor"), "Made-up Processor");
  ASSERT_EQ(json.at("points").size(), 2u);
  for (const auto& point : json.at("points")) {
    // The machine is described once at the top level and must not be repeated in the points.
    EXPECT_FALSE(point.contains("machine"));
    EXPECT_EQ(point.at("kernels").at(0).at("samples_s").size(), 2u);
  }
  EXPECT_EQ(json.at("points").at(1).at("array_bytes"), 32768);
}

TEST(MembandSeriesPlot, ScriptDrawsOneLinePerKernelAndTheCachesInRange) {
  const struct {
    report::SeriesKind kind;
    // The sweep covers 16 to 32 KiB, so a cache of 32768 bytes sits right on the upper edge and is
    // still labelled, while the larger caches are out of range. Scaling has threads on its x axis,
    // so neither cache labels nor a logarithmic scale may appear.
    std::vector<std::string> present, absent;
  } cases[] = {
      {report::SeriesKind::sweep,
       {"set logscale x 2", "'32 KiB' 32768", "set label 'L1d' at 32768", "title 'copy'",
        "title 'read'", "Made-up Processor, 1 thread, 2025-01-31", "set terminal svg"},
       {"'L2'", "'L3'"}},
      {report::SeriesKind::scaling,
       {"set xtics 1", "title 'copy'", "title 'read'", "1 to 2 threads", "set terminal svg"},
       {"logscale", "'L1d'"}},
  };
  for (const auto& c : cases) {
    const report::Series series = made_up_series(c.kind);
    // The directory has a dot in its name on purpose: only the extension of the last path
    // component may be replaced.
    const plot::PlotFiles files = plot::plot_files("dir.v2/plot.svg");
    EXPECT_EQ(files.data, "dir.v2/plot.dat");
    EXPECT_EQ(files.script, "dir.v2/plot.gp");
    const std::string script = plot::gnuplot_script(series, files);
    for (const std::string& part : c.present) {
      EXPECT_NE(script.find(part), std::string::npos)
          << report::series_name(c.kind) << ": " << part << "\n"
          << script;
    }
    for (const std::string& part : c.absent) {
      EXPECT_EQ(script.find(part), std::string::npos)
          << report::series_name(c.kind) << ": " << part;
    }
    // Blank lines and '#' comments are not counted. Two points with two kernels each must make two
    // rows, not four, so a row holds one point with all its kernels.
    std::istringstream data(plot::plot_data(series));
    std::string line;
    std::size_t rows = 0;
    while (std::getline(data, line)) rows += !line.empty() && line[0] != '#';
    EXPECT_EQ(rows, 2u) << report::series_name(c.kind);
  }
}

}  // namespace
}  // namespace memband::cli
