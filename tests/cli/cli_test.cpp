// The command line: options and their errors, sizes, and the plan made on made-up machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::cli {
namespace {

using engine::Kernel;
using testing::made_up_topology;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

ParseStatus parse(std::vector<const char*> args, Options& options, std::string& text) {
  args.insert(args.begin(), "memband");
  return parse_options(static_cast<int>(args.size()), args.data(), options, text);
}

std::string joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string(text.empty() ? "" : " ") + arg;
  return text;
}

TEST(MembandOptions, BadOptionsAreOneLineUsageErrors) {
  const std::vector<std::vector<const char*>> cases = {{"--threads", "0"},
                                                       {"--threads", "two"},
                                                       {"--threads", "-1"},
                                                       {"--threads", "5000"},
                                                       {"--bind", "socket"},
                                                       {"--size", "12XB"},
                                                       {"--size", "0"},
                                                       {"--kernels", "copy,fetch"},
                                                       {"--kernels", "copy,copy"},
                                                       {"--min-time", "-1"},
                                                       {"--min-time", "nan"},
                                                       {"--min-time", "1e6"},
                                                       {"--repetitions", "0"},
                                                       {"--repetitions", "1.5"},
                                                       {"--format", "xml"},
                                                       {"--stores", "streaming"},
                                                       {"--no-such-option"},
                                                       {"--threads"},
                                                       {"stray"},
                                                       {"--size", ""},
                                                       {"--threads", ""},
                                                       {"--output", ""},
                                                       {"--kernels", ""},
                                                       {"--min-time", ""},
                                                       {"--kernels", "copy,,triad"},
                                                       {"--kernels", "copy,"},
                                                       {"--kernels", ","},
                                                       {"--kernels", "copy", "--kernels", "add"},
                                                       {"--output", "two\nlines"}};
  for (const auto& args : cases) {
    Options options;
    std::string text;
    EXPECT_EQ(parse(args, options, text), ParseStatus::usage_error) << joined(args);
    EXPECT_EQ(text.rfind("memband: ", 0), 0u) << joined(args) << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << joined(args) << ": " << text;
  }
}

TEST(MembandOptions, ErrorsQuoteWhatWasTypedAndNameTheTrouble) {
  const struct {
    std::vector<const char*> args;
    const char* says;
  } cases[] = {
      {{"--size", "1.5MiB"}, "--size '1.5MiB': not a whole number"},
      {{"--size", "12XB"}, "--size '12XB': unknown unit"},
      {{"--threads", "two"}, "--threads 'two'"},
      {{"--kernels", ","}, "--kernels ',': an empty name"},
      {{"--kernels", "copy,fetch"},
       "unknown kernel 'fetch' (choose from copy, scale, add, "
       "triad, read, write)"},
      {{"--size", ""}, "give a value"},
      {{"--threads", "1", "--threads", "2"}, "memband: --threads: given more than once"},
  };
  for (const auto& c : cases) {
    Options options;
    std::string text;
    EXPECT_EQ(parse(c.args, options, text), ParseStatus::usage_error) << joined(c.args);
    EXPECT_NE(text.find(c.says), std::string::npos) << joined(c.args) << ": " << text;
  }
}

TEST(MembandOptions, EveryMeasuringAndReportOptionIsInTheDigestTheRanksCompare) {
  Options options;
  std::string text;
  ASSERT_EQ(parse({}, options, text), ParseStatus::ok) << text;
  const std::vector<OptionSetting> plain = agreed_options(options);
  const std::vector<std::vector<const char*>> changes = {
      {"--threads", "2"},     {"--bind", "pu"},       {"--size", "4096B"},    {"--kernels", "copy"},
      {"--stores", "cached"}, {"--min-time", "0.25"}, {"--repetitions", "3"}, {"--timing", "step"},
      {"--max-time", "0.75"}, {"--format", "json"},   {"--output", "x.json"}, {"--strict"},
      {"--no-memory-check"}};
  for (const auto& args : changes) {
    Options changed;
    ASSERT_EQ(parse(args, changed, text), ParseStatus::ok) << text;
    const std::vector<OptionSetting> settings = agreed_options(changed);
    ASSERT_EQ(settings.size(), plain.size()) << joined(args);
    std::vector<std::string> differ;
    for (std::size_t i = 0; i < settings.size(); ++i) {
      if (settings[i] != plain[i]) differ.push_back(setting_text(settings[i]));
    }
    EXPECT_EQ(differ, std::vector<std::string>{joined(args)}) << joined(args);
  }
  Options defaults_typed;
  ASSERT_EQ(parse({"--min-time", "0.5", "--format", "table", "--repetitions", "10"}, defaults_typed,
                  text),
            ParseStatus::ok);
  EXPECT_EQ(agreed_options(defaults_typed), plain) << "a default typed is the default";
}

TEST(MembandOptions, SettingTextSaysOnlyWhatIsTrue) {
  const struct {
    OptionSetting setting;
    const char* text;
  } cases[] = {
      {{"--max-time", "0.08"}, "--max-time 0.08"},
      {{"--max-time", std::nullopt}, "no --max-time"},
      {{"--strict", ""}, "--strict"},
      {{"--strict", std::nullopt}, "no --strict"},
  };
  for (const auto& c : cases) EXPECT_EQ(setting_text(c.setting), c.text) << c.text;
  Options options;
  std::string text;
  ASSERT_EQ(parse({}, options, text), ParseStatus::ok) << text;
  for (const OptionSetting& setting : agreed_options(options)) {
    if (setting.name == "--max-time" || setting.name == "--output" || setting.name == "--threads" ||
        setting.name == "--size") {
      EXPECT_EQ(setting_text(setting), "no " + setting.name)
          << "not given, and no value of its own";
    }
  }
}

TEST(MembandOptions, GoodOptionsFillTheStruct) {
  Options options;
  std::string text;
  ASSERT_EQ(parse({"--threads", "3", "--bind", "pu", "--size", "64MiB", "--kernels", "triad,read",
                   "--stores", "nt", "--min-time", "0.25", "--repetitions", "7", "--format", "csv",
                   "--output", "out.csv"},
                  options, text),
            ParseStatus::ok)
      << text;
  EXPECT_EQ(options.threads, 3u);
  EXPECT_EQ(options.bind, Bind::pu);
  EXPECT_EQ(options.size, 64 * kMiB);
  EXPECT_EQ(options.kernels,
            (std::vector<Kernel>{engine::kernel_named("triad"), engine::kernel_named("read")}));
  EXPECT_EQ(options.stores, StoresChoice::streaming);
  EXPECT_EQ(options.min_time_s, 0.25);
  EXPECT_EQ(options.repetitions, 7u);
  EXPECT_EQ(options.format, report::Format::csv);
  EXPECT_EQ(options.output, "out.csv");
}

TEST(MembandOptions, DefaultsAreTheDocumentedOnes) {
  Options options;
  std::string text;
  ASSERT_EQ(parse({}, options, text), ParseStatus::ok) << text;
  EXPECT_FALSE(options.threads.has_value());
  EXPECT_FALSE(options.size.has_value());
  EXPECT_EQ(options.bind, Bind::core);
  EXPECT_EQ(options.kernels.size(), 6u);
  EXPECT_EQ(options.stores, StoresChoice::automatic);
  EXPECT_EQ(options.min_time_s, 0.5);
  EXPECT_EQ(options.repetitions, 10u);
  EXPECT_EQ(options.format, report::Format::table);
}

TEST(MembandOptions, HelpTeachesAndVersionSaysWhich) {
  Options options;
  std::string text;
  ASSERT_EQ(parse({"--help"}, options, text), ParseStatus::help);
  for (const char* part : {"Examples:", "--threads", "--size", "Exit status", "GB/s"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  ASSERT_EQ(parse({"--version"}, options, text), ParseStatus::version);
  EXPECT_EQ(text, std::string("memband ") + version() + "\n");
}

TEST(MembandSize, ParsesUnitsAndRejectsOverflow) {
  const struct {
    const char* text;
    SizeStatus status;
    std::uint64_t bytes;
  } cases[] = {
      {"4096", SizeStatus::ok, 4096},
      {"1B", SizeStatus::ok, 1},
      {"1KiB", SizeStatus::ok, 1024},
      {"3MiB", SizeStatus::ok, 3 * kMiB},
      {"2GiB", SizeStatus::ok, 2 * kGiB},
      {"1KB", SizeStatus::ok, 1000},
      {"5MB", SizeStatus::ok, 5000000},
      {"7GB", SizeStatus::ok, 7000000000},
      {"18446744073709551615", SizeStatus::ok, 18446744073709551615u},
      {"17179869183GiB", SizeStatus::ok, 17179869183u * kGiB},
      {"17179869184GiB", SizeStatus::too_large, 0},
      {"18446744073709551616", SizeStatus::too_large, 0},
      {"99999999999999999999999MiB", SizeStatus::too_large, 0},
      {"", SizeStatus::empty, 0},
      {"MiB", SizeStatus::not_a_number, 0},
      {"-1MiB", SizeStatus::not_a_number, 0},
      {" 1MiB", SizeStatus::not_a_number, 0},
      {"1.5GiB", SizeStatus::not_a_number, 0},
      {"12kib", SizeStatus::unknown_unit, 0},
      {"1 MiB", SizeStatus::unknown_unit, 0},
      {"1TiB", SizeStatus::unknown_unit, 0},
      {"16EiB", SizeStatus::unknown_unit, 0},
      {"1e9", SizeStatus::not_a_number, 0},
      {"2E+3MiB", SizeStatus::not_a_number, 0},
      {"0MiB", SizeStatus::zero, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(parse_size(c.text, bytes), c.status) << "'" << c.text << "'";
    if (c.status == SizeStatus::ok) {
      EXPECT_EQ(bytes, c.bytes) << "'" << c.text << "'";
    }
  }
}

TEST(MembandPlan, DefaultSizeFollowsTheCacheAndMemory) {
  const struct {
    const char* machine;
    std::uint64_t l3_bytes;
    unsigned nodes;
    std::uint64_t memory;
    std::uint64_t expected;
  } cases[] = {
      {"32 MiB L3, 24 GiB", 32 * kMiB, 1, 24 * kGiB, 128 * kMiB},
      {"8 MiB L3: at least 64 MiB", 8 * kMiB, 1, 24 * kGiB, 64 * kMiB},
      {"two 256 MiB L3s: 4 x 512 MiB", 256 * kMiB, 2, 256 * kGiB, 2 * kGiB},
      {"600 MiB memory: a twelfth, whole 2 MiB", 32 * kMiB, 1, 600 * kMiB, 50 * kMiB},
      {"no L3 reported: 4 x L2, so 64 MiB", 0, 1, 24 * kGiB, 64 * kMiB},
      {"40.5 MiB L3: 162 MiB, rounded up", 40 * kMiB + 512 * 1024, 1, 24 * kGiB, 162 * kMiB},
      {"40.25 MiB L3: 161 MiB, up to whole 2 MiB", 40 * kMiB + 256 * 1024, 1, 24 * kGiB,
       162 * kMiB},
  };
  for (const auto& c : cases) {
    const auto topo = made_up_topology(c.nodes, 4, 1, c.l3_bytes, c.memory);
    EXPECT_EQ(default_array_bytes(topo), c.expected) << c.machine;
  }
}

// Two NUMA nodes of 4 cores, 2 hardware threads each: PUs 0-7 first threads, 8-15 second.
TEST(MembandPlan, WorkersSpreadOverNodesThenCores) {
  const auto topo = made_up_topology(2, 4, 2, 32 * kMiB, 64 * kGiB);
  const struct {
    Bind bind;
    unsigned threads;
    std::vector<std::vector<unsigned>> pus;
  } cases[] = {
      {Bind::core, 3, {{0, 8}, {4, 12}, {1, 9}}},
      {Bind::pu, 10, {{0}, {4}, {1}, {5}, {2}, {6}, {3}, {7}, {8}, {12}}},
      {Bind::none, 2, {{}, {}}},
  };
  for (const auto& c : cases) {
    Options options;
    options.bind = c.bind;
    options.threads = c.threads;
    Plan plan;
    std::string error;
    ASSERT_EQ(make_plan(options, topo, plan, error), PlanStatus::ok) << error;
    EXPECT_EQ(plan.config.worker_pus, c.pus) << bind_name(c.bind) << " " << c.threads;
  }
  Plan plan;
  std::string error;
  EXPECT_EQ(make_plan(Options{}, topo, plan, error), PlanStatus::ok) << error;
  EXPECT_EQ(plan.config.worker_pus.size(), 8u) << "default: one per core";
}

TEST(MembandPlan, RefusesWhatTheMachineCannotDo) {
  const auto topo = made_up_topology(1, 2, 2, 32 * kMiB, 24 * kGiB);
  const auto one_pu = made_up_topology(1, 1, 1, 32 * kMiB, 24 * kGiB);
  const struct {
    const char* what;
    const topology::Topology& topo;
    Bind bind;
    unsigned threads;
    std::uint64_t size;
    const char* message;
  } cases[] = {
      {"more threads than cores", topo, Bind::core, 3, 64 * kMiB, "only 2 cores are allowed"},
      {"more threads than PUs", topo, Bind::pu, 5, 64 * kMiB, "only 4 processing units are"},
      {"more threads than the one core", one_pu, Bind::core, 2, 64 * kMiB,
       "only 1 core is allowed"},
      {"more threads than the one PU", one_pu, Bind::pu, 2, 64 * kMiB,
       "only 1 processing unit is allowed"},
      {"arrays beyond memory", topo, Bind::core, 2, 9 * kGiB, "do not fit"},
      {"arrays beyond any memory", topo, Bind::core, 2, 18446744073709551615u, "do not fit"},
      {"fewer than 8 doubles a thread", topo, Bind::core, 2, 120, "too small"},
  };
  for (const auto& c : cases) {
    Options options;
    options.bind = c.bind;
    options.threads = c.threads;
    options.size = c.size;
    Plan plan;
    std::string error;
    EXPECT_EQ(make_plan(options, c.topo, plan, error), PlanStatus::usage_error) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(MembandPlan, SizeErrorsQuoteTheSizeAndCountThreadsRight) {
  const auto topo = made_up_topology(1, 4, 1, 32 * kMiB, 8 * kGiB);
  const struct {
    std::vector<const char*> args;
    const char* says;
  } cases[] = {
      {{"--size", "1B", "--threads", "1"}, "--size '1B': too small for 1 thread ("},
      {{"--size", "64B", "--threads", "2"}, "--size '64B': too small for 2 threads"},
      {{"--size", "4GiB"}, "--size '4GiB': three arrays do not fit in the 8 GiB of memory"},
  };
  for (const auto& c : cases) {
    Options options;
    std::string text;
    ASSERT_EQ(parse(c.args, options, text), ParseStatus::ok) << text;
    Plan plan;
    std::string error;
    EXPECT_EQ(make_plan(options, topo, plan, error), PlanStatus::usage_error) << joined(c.args);
    EXPECT_NE(error.find(c.says), std::string::npos) << joined(c.args) << ": " << error;
  }
}

TEST(MembandPlan, ArraysBeyondTheMemoryThisProcessCanHaveAreRefused) {
  constexpr std::uint64_t kArray = 1 * kGiB;  // three of them: 3 GiB
  const struct {
    topology::MemoryLimits limits;
    bool refused;
    const char* names;
  } cases[] = {
      {{}, false, ""},
      {{4 * kGiB, {}, {}, {}, 0}, false, ""},
      // 3 GiB of arrays and what the program has yet to touch: just over 3 GiB.
      {{3 * kGiB + 4 * kMiB, {}, {}, {}, 0}, true, "need 3080 MiB, but only 3076 MiB"},
      {{3 * kGiB + 10 * kMiB, {}, {}, {}, 0}, false, ""},
      // In the address space the 2 workers' stacks count too.
      {{64 * kGiB, {}, {}, 3 * kGiB + 20 * kMiB, 10 * kMiB},
       true,
       "need 3096 MiB, but only 3082 MiB"},
      {{2 * kGiB, {}, {}, {}, 0}, true, "MemAvailable 2 GiB"},
      {{64 * kGiB, 4 * kGiB, 2 * kGiB, {}, 0}, true, "cgroup limit 4 GiB with 2 GiB in use"},
      {{64 * kGiB, {}, {}, 700 * kMiB, 100 * kMiB},
       true,
       "address-space limit 700 MiB with 100 MiB in use"},
  };
  for (const auto& c : cases) {
    const std::string problem = memory_problem("--size 1GiB", kArray, 2, c.limits);
    EXPECT_EQ(!problem.empty(), c.refused) << problem;
    if (!c.refused) continue;
    EXPECT_EQ(problem.rfind("--size 1GiB: three arrays and 2 workers need ", 0), 0u) << problem;
    EXPECT_NE(problem.find(c.names), std::string::npos) << problem;
    EXPECT_NE(problem.find("--no-memory-check"), std::string::npos) << problem;
  }
  EXPECT_EQ(arrays_footprint(1), 6 * kMiB) << "each array is allocated in whole 2 MiB";
}

TEST(MembandPlan, TheArraySizeIsWholeDoublesAsMeasured) {
  const auto topo = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  Options options;
  options.threads = 1;
  options.size = 100;
  Plan plan;
  std::string error;
  ASSERT_EQ(make_plan(options, topo, plan, error), PlanStatus::ok) << error;
  EXPECT_EQ(plan.config.elements, 12u);
  EXPECT_EQ(plan.size_bytes, 96u) << "the bytes reported are the bytes measured";
}

TEST(MembandPlan, AutomaticStoresStreamOnlyBeyondTheCachesTheWorkersReach) {
  const auto one_l3 = made_up_topology(1, 4, 1, 32 * kMiB, 24 * kGiB);
  const auto two_l3 = made_up_topology(2, 4, 1, 16 * kMiB, 24 * kGiB);
  const struct {
    const topology::Topology& topo;
    unsigned threads;
    StoresChoice choice;
    std::uint64_t size;
    kernels::Stores stores;
  } cases[] = {
      {one_l3, 4, StoresChoice::automatic, 10 * kMiB, kernels::Stores::cached},
      {one_l3, 4, StoresChoice::automatic, 11 * kMiB, kernels::Stores::streaming},
      {one_l3, 4, StoresChoice::streaming, 1 * kMiB, kernels::Stores::streaming},
      {one_l3, 4, StoresChoice::cached, 1 * kGiB, kernels::Stores::cached},
      // One worker reaches one of the two 16 MiB L3s, two workers both.
      {two_l3, 1, StoresChoice::automatic, 6 * kMiB, kernels::Stores::streaming},
      {two_l3, 2, StoresChoice::automatic, 6 * kMiB, kernels::Stores::cached},
  };
  for (const auto& c : cases) {
    const topology::Topology& topo = c.topo;
    Options options;
    options.threads = c.threads;
    options.stores = c.choice;
    options.size = c.size;
    Plan plan;
    std::string error;
    ASSERT_EQ(make_plan(options, topo, plan, error), PlanStatus::ok) << error;
    // Only plain when the processor has no vector form, and plain stores through caches.
    if (plan.config.implementation != &kernels::plain_kernels()) {
      EXPECT_EQ(plan.config.implementation->stores, c.stores) << c.size << ", " << c.threads;
    }
  }
}

}  // namespace
}  // namespace memband::cli
