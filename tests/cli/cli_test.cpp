// The command line: options and their errors, sizes, and the plan made on made-up machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::cli {
namespace {

using measure::Bind;
using measure::Options;
using measure::PlanStatus;
using measure::StoresChoice;

using engine::Kernel;
using testing::made_up_topology;

// Both constants are 64-bit, so products such as 2 * kGiB in the tables do not overflow an int.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// memband's plain run's command line, as the driver parses it.
ParseStatus parse(std::vector<const char*> args, Options& options, std::string& text) {
  // The parser expects the program name in argv[0]. The vector is a copy, so the caller's list
  // keeps its own words and can still be printed by joined().
  args.insert(args.begin(), "memband");
  RunOptions command;
  const Subcommand* chosen = nullptr;
  const ParseStatus status =
      parse_command_line({"memband", run_description(), run_footer()}, command, {},
                         static_cast<int>(args.size()), args.data(), chosen, text);
  // Options are copied out whatever the status, so a caller has to check the status before it
  // relies on them. After an error, text holds the message.
  options = command.options();
  return status;
}

// Besides labelling failures, this is the expected text in the digest test, so its single blanks
// between words have to match what setting_text() writes.
std::string joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string(text.empty() ? "" : " ") + arg;
  return text;
}

TEST(MembandOptions, BadOptionsAreOneLineUsageErrors) {
  // The cases cover values just outside a range (0 and 101 runs), words that are no number,
  // missing and empty values, stray arguments, empty names inside a list, and an option or a
  // kernel given twice. "streaming" is refused although the enumerator has that name, because the
  // word to type is "nt".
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
                                                       {"--output", "two\nlines"},
                                                       {"--runs", "0"},
                                                       {"--runs", "101"},
                                                       {"--runs", "three"}};
  for (const auto& args : cases) {
    Options options;
    std::string text;
    EXPECT_EQ(parse(args, options, text), ParseStatus::usage_error) << joined(args);
    // rfind() with position 0 can match at the start alone, so this checks that the message begins
    // with the program's name.
    EXPECT_EQ(text.rfind("memband: ", 0), 0u) << joined(args) << ": " << text;
    // The "two\nlines" case matters here: a message that quoted the line break as typed would
    // spread over two lines.
    EXPECT_EQ(text.find('\n'), std::string::npos) << joined(args) << ": " << text;
  }
}

TEST(MembandOptions, ErrorsQuoteWhatWasTypedAndNameTheTrouble) {
  // These cases pin the reason as well as the refusal. "1.5MiB" fails for its number and "12XB"
  // for its unit, and a user needs to know which one to correct.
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
      {{"--memory-node", "remote"},
       "--memory-node 'remote': give local, interleave or a NUMA node's number, e.g. 1"},
      {{"--memory-node", "-1"}, "--memory-node '-1'"},
      {{"--memory-node", ""}, "give a value"},
      {{"--cpu-node", "x"}, "--cpu-node 'x': give a NUMA node's number, e.g. 0"},
      {{"--cpu-node", "99999999999"}, "--cpu-node '99999999999'"},
      {{"--runs", "0"}, "--runs '0': give a whole number of trials from 1 to 100"},
  };
  for (const auto& c : cases) {
    Options options;
    std::string text;
    EXPECT_EQ(parse(c.args, options, text), ParseStatus::usage_error) << joined(c.args);
    // Looks for a part of the message, so its remaining wording can change without touching this
    // table.
    EXPECT_NE(text.find(c.says), std::string::npos) << joined(c.args) << ": " << text;
  }
}

TEST(MembandOptions, EveryMeasuringAndReportOptionIsInTheDigestTheRanksCompare) {
  Options options;
  std::string text;
  ASSERT_EQ(parse({}, options, text), ParseStatus::ok) << text;
  const std::vector<OptionSetting> plain = agreed_options(options);
  // The values here must differ from the defaults, such as 3 repetitions against 10 or 0.25 s
  // against 0.5 s, or no setting would change. They must also be spelled as the digest writes
  // them, since the typed words are compared with setting_text() below. An option added to
  // agreed_options() should get an entry here.
  const std::vector<std::vector<const char*>> changes = {
      {"--threads", "2"},     {"--bind", "pu"},       {"--size", "4096B"},    {"--kernels", "copy"},
      {"--stores", "cached"}, {"--min-time", "0.25"}, {"--repetitions", "3"}, {"--timing", "step"},
      {"--max-time", "0.75"}, {"--format", "json"},   {"--output", "x.json"}, {"--strict"},
      {"--no-memory-check"},  {"--memory-node", "1"}, {"--cpu-node", "0"},    {"--runs", "3"}};
  for (const auto& args : changes) {
    Options changed;
    ASSERT_EQ(parse(args, changed, text), ParseStatus::ok) << text;
    const std::vector<OptionSetting> settings = agreed_options(changed);
    // The loop below indexes both lists by position, so unequal lengths have to end the test
    // first.
    ASSERT_EQ(settings.size(), plain.size()) << joined(args);
    std::vector<std::string> differ;
    for (std::size_t i = 0; i < settings.size(); ++i) {
      if (settings[i] != plain[i]) differ.push_back(setting_text(settings[i]));
    }
    // One typed option may change one setting and no other. For {"--threads", "2"} the list of
    // differences has to be exactly "--threads 2".
    EXPECT_EQ(differ, std::vector<std::string>{joined(args)}) << joined(args);
  }
  Options defaults_typed;
  ASSERT_EQ(parse({"--min-time", "0.5", "--format", "table", "--repetitions", "10", "--memory-node",
                   "local"},
                  defaults_typed, text),
            ParseStatus::ok);
  // The digest holds values and not whether they were typed, so ranks started with and without an
  // explicit default agree.
  EXPECT_EQ(agreed_options(defaults_typed), plain) << "a default typed is the default";
}

TEST(MembandOptions, SettingTextSaysOnlyWhatIsTrue) {
  // Three states are told apart: a value is printed after the name, an empty string is a switch
  // that is on and prints as the name alone, and nullopt prints as "no" and the name.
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
    // With nothing typed, these five have no value to show. A default value given to one of them
    // would make its text change from "no --size" to something else.
    if (setting.name == "--max-time" || setting.name == "--output" || setting.name == "--threads" ||
        setting.name == "--size" || setting.name == "--cpu-node") {
      EXPECT_EQ(setting_text(setting), "no " + setting.name)
          << "not given, and no value of its own";
    }
  }
}

TEST(MembandOptions, GoodOptionsFillTheStruct) {
  Options options;
  std::string text;
  // The values differ from the defaults, so an option that was parsed but not stored would show up
  // below.
  ASSERT_EQ(parse({"--threads",     "3",          "--bind",     "pu",  "--size",     "64MiB",
                   "--kernels",     "triad,read", "--stores",   "nt",  "--min-time", "0.25",
                   "--repetitions", "7",          "--format",   "csv", "--output",   "out.csv",
                   "--memory-node", "interleave", "--cpu-node", "3"},
                  options, text),
            ParseStatus::ok)
      << text;
  EXPECT_EQ(options.threads, 3u);
  EXPECT_EQ(options.bind, Bind::pu);
  EXPECT_EQ(options.size, 64 * kMiB);
  // The kernels keep the order in which they were typed, triad before read.
  EXPECT_EQ(options.kernels,
            (std::vector<Kernel>{engine::kernel_named("triad"), engine::kernel_named("read")}));
  EXPECT_EQ(options.stores, StoresChoice::streaming);
  EXPECT_EQ(options.sampling.min_time_s, 0.25);
  EXPECT_EQ(options.sampling.repetitions, 7u);
  EXPECT_EQ(options.format, report::Format::csv);
  EXPECT_EQ(options.output, "out.csv");
  // Interleaving names no node, so the node number in the placement is expected to be 0.
  EXPECT_EQ(options.memory, (topology::MemoryPlacement{topology::MemoryPolicy::interleave, 0}));
  EXPECT_EQ(options.cpu_node, 3u);
}

TEST(MembandOptions, DefaultsAreTheDocumentedOnes) {
  Options options;
  std::string text;
  ASSERT_EQ(parse({}, options, text), ParseStatus::ok) << text;
  // Thread count and size stay unset after parsing instead of taking a number, so later code can
  // tell "not given" from any value the user could type.
  EXPECT_FALSE(options.threads.has_value());
  EXPECT_FALSE(options.size.has_value());
  EXPECT_EQ(options.bind, Bind::core);
  EXPECT_EQ(options.kernels.size(), 6u);
  EXPECT_EQ(options.stores, StoresChoice::automatic);
  EXPECT_EQ(options.sampling.min_time_s, 0.5);
  EXPECT_EQ(options.sampling.repetitions, 10u);
  EXPECT_EQ(options.format, report::Format::table);
  EXPECT_EQ(options.memory, topology::MemoryPlacement{}) << "local: first touch";
  EXPECT_FALSE(options.cpu_node.has_value());
}

TEST(MembandOptions, HelpTeachesAndVersionSaysWhich) {
  Options options;
  std::string text;
  // Help has a status of its own and leaves its text in the same string that errors use. Only a
  // few landmarks are looked for, so the prose can be edited freely.
  ASSERT_EQ(parse({"--help"}, options, text), ParseStatus::help);
  for (const char* part : {"Examples:", "--threads", "--size", "Exit status", "GB/s"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  ASSERT_EQ(parse({"--version"}, options, text), ParseStatus::version);
  // The exact comparison also shows that the help text left in the string by the previous call is
  // replaced and not added to.
  EXPECT_EQ(text, std::string("memband ") + version() + "\n");
}

TEST(MembandSize, ParsesUnitsAndRejectsOverflow) {
  // A size is digits followed directly by an optional unit, with upper and lower case told apart.
  // KiB, MiB and GiB count in 1024s; KB, MB and GB in 1000s. The limit is exact: 17179869183 GiB
  // is 2^64 - 2^30 and fits, and one GiB more is 2^64 and does not. In "1 MiB" the number ends at
  // the blank, so the unit is at fault, whereas " 1MiB" has no digit at its start. "1e9" is
  // refused as a number, but "16EiB" as a unit.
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
    // The byte count is compared on success alone; the 0 in the failing rows is a filler and
    // promises nothing about what parse_size() leaves there.
    if (c.status == SizeStatus::ok) {
      EXPECT_EQ(bytes, c.bytes) << "'" << c.text << "'";
    }
  }
}

// Both lists the command line takes (--kernels, --delays) are split here: every word as it
// is, an empty one kept for the option to name.
TEST(MembandOptions, AListIsItsWordsBetweenCommas) {
  // There is one word more than there are commas: "," gives two empty words, and even the empty
  // text gives one. Blanks stay part of a word, so " copy " is not the same word as "copy".
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"copy", {"copy"}},
      {"copy,triad", {"copy", "triad"}},
      {"copy,,triad", {"copy", "", "triad"}},
      {"copy,", {"copy", ""}},
      {",", {"", ""}},
      {"", {""}},
      {" copy , triad", {" copy ", " triad"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_list(c.text), c.words) << "'" << c.text << "'";
}

TEST(MembandPlan, SizeErrorsQuoteTheSizeAndCountThreadsRight) {
  // The last case depends on the 8 GiB of this machine: three arrays of 4 GiB need 12.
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
    // These sizes are well formed, so parsing has to accept them. Whether a size suits the threads
    // and the memory is decided in make_run_plan(), which knows the machine.
    ASSERT_EQ(parse(c.args, options, text), ParseStatus::ok) << text;
    measure::Plan plan;
    std::string error;
    EXPECT_EQ(measure::make_run_plan(options, topo, plan, error), PlanStatus::usage_error)
        << joined(c.args);
    // The "(" after "1 thread" in the first case matters: without it the text would also be found
    // in a wrong "1 threads".
    EXPECT_NE(error.find(c.says), std::string::npos) << joined(c.args) << ": " << error;
  }
}

}  // namespace
}  // namespace memband::cli
