// memband's command line: which command runs, with which options, and what each says
// in its --help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/internal/commands.hpp"

namespace memband::commands {
namespace {

using cli::ParseStatus;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;

// Used in the failure messages to show which row of a table failed. The blank goes in front of a
// word once text holds something, so {"matrix", "--threads", "2"} reads "matrix --threads 2" and
// the plain run reads as an empty string.
std::string joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string(text.empty() ? "" : " ") + arg;
  return text;
}

// Puts the program name in front of a private copy of the arguments, as argv has it, so the tables
// below list only what a user would type after it. On success parsed holds the command object and
// its spec; on help or an error the words to print are in text.
ParseStatus parse(std::vector<const char*> args, Parsed& parsed, std::string& text) {
  args.insert(args.begin(), "memband");
  return parse_memband(static_cast<int>(args.size()), args.data(), parsed, text);
}

// The shared options of the plain run, a sweep or a scaling run.
const measure::Options& measuring_options(const Parsed& parsed) {
  // The pointer form of the cast gives null when the command is of another type, which lets the
  // code fall through to the series commands.
  if (const auto* run = dynamic_cast<const internal::RunCommand*>(parsed.command.get())) {
    return run->options();
  }
  // The reference form throws std::bad_cast when the command is not a series command either, so a
  // wrong type fails the test instead of reading foreign memory. The returned reference points
  // into the command and is valid only as long as parsed holds it.
  return dynamic_cast<const internal::SeriesCommand&>(*parsed.command).options();
}

TEST(MembandCommands, EachCommandAndItsDefaults) {
  const struct {
    std::vector<const char*> args;
    // The plain run has no command word, so the name in its spec is the empty string and not a
    // null pointer.
    const char* command;
    std::optional<unsigned> threads;
    double min_time_s;
  } cases[] = {
      {{}, "", std::nullopt, 0.5},
      {{"--threads", "2"}, "", 2u, 0.5},
      {{"sweep"}, "sweep", 1u, 0.1},
      {{"sweep", "--threads", "3", "--min-time", "0.25"}, "sweep", 3u, 0.25},
      {{"scaling"}, "scaling", std::nullopt, 0.1},
      {{"scaling", "--threads", "4", "--size", "1GiB"}, "scaling", 4u, 0.1},
  };
  for (const auto& c : cases) {
    // A fresh object for each row, so that no option of an earlier row can pass for a default of
    // this one.
    Parsed parsed;
    std::string text;
    ASSERT_EQ(parse(c.args, parsed, text), ParseStatus::ok) << joined(c.args) << ": " << text;
    // Compares the characters. A plain comparison of the two const char pointers would compare
    // addresses.
    EXPECT_STREQ(parsed.spec->name, c.command) << joined(c.args);
    const measure::Options& options = measuring_options(parsed);
    EXPECT_EQ(options.threads, c.threads) << joined(c.args);
    EXPECT_EQ(options.sampling.min_time_s, c.min_time_s) << joined(c.args);
  }
  Parsed parsed;
  std::string text;
  ASSERT_EQ(parse({"sweep", "--from", "4KiB", "--to", "64MiB", "--steps-per-octave", "2", "--plot",
                   "out/s.png", "--kernels", "copy", "--format", "csv"},
                  parsed, text),
            ParseStatus::ok)
      << text;
  const auto& sweep = dynamic_cast<const internal::SeriesCommand&>(*parsed.command);
  // Sizes are stored in bytes, so "4KiB" has to arrive as 4096. The edges and the steps come from
  // sizes(), while the output format sits with the options shared by the measuring commands.
  EXPECT_EQ(sweep.sizes().from, 4 * kKiB);
  EXPECT_EQ(sweep.sizes().to, 64 * kMiB);
  EXPECT_EQ(sweep.sizes().steps_per_octave, 2u);
  EXPECT_EQ(sweep.plot(), "out/s.png");
  EXPECT_EQ(sweep.options().format, report::Format::csv);
}

TEST(MembandCommands, MatrixReadsByDefaultAndTakesTheChasesOptions) {
  Parsed parsed;
  std::string text;
  ASSERT_EQ(parse({"matrix"}, parsed, text), ParseStatus::ok) << text;
  const auto& plain = dynamic_cast<const internal::MatrixCommand&>(*parsed.command);
  // Without --kernels a matrix measures one kernel, read, and not a longer default list.
  EXPECT_EQ(plain.options().kernels, std::vector<engine::Kernel>{engine::kernel_named("read")});
  EXPECT_EQ(plain.options().sampling.min_time_s, 0.5);
  // An unset upper size is kept as an empty optional, so later code can tell it from a size that
  // the user typed.
  EXPECT_FALSE(plain.chase().sizes.to.has_value());
  // The same parsed object is filled a second time, which may destroy the command that plain
  // refers to. Checks on plain therefore have to stay above this call.
  ASSERT_EQ(parse({"matrix", "--kernels", "copy,triad", "--latency-size", "1GiB", "--seed", "7",
                   "--pattern", "random-in-page", "--plot", "m.svg", "--size", "64MiB"},
                  parsed, text),
            ParseStatus::ok)
      << text;
  const auto& matrix = dynamic_cast<const internal::MatrixCommand&>(*parsed.command);
  // The kernels are expected in the order in which they were typed.
  EXPECT_EQ(matrix.options().kernels, (std::vector<engine::Kernel>{engine::kernel_named("copy"),
                                                                   engine::kernel_named("triad")}));
  EXPECT_EQ(matrix.options().size, 64 * kMiB);
  EXPECT_EQ(matrix.chase().sizes.to, 1024 * kMiB);
  // The label keeps the option and its value as typed, '1GiB', next to the number of bytes, from
  // which the user's spelling could not be recovered.
  EXPECT_EQ(matrix.chase().sizes.to_label, "--latency-size '1GiB'");
  EXPECT_EQ(matrix.chase().seed, 7u);
  EXPECT_EQ(matrix.chase().pattern, latency::Pattern::random_in_page);
  EXPECT_EQ(matrix.plot(), "m.svg");
}

TEST(MembandCommands, BadOptionsAreOneLineUsageErrorsNamingTheOption) {
  const struct {
    std::vector<const char*> args;
    // The text that the message has to contain, often with the rejected value in quotes. The
    // values 0 and 65 for --steps-per-octave and 262145 for --delays sit just outside their
    // ranges; the delay list "4194304,0" checks instead that the message states the limit, 262144.
    const char* names;
  } cases[] = {
      {{"sweep", "--from", "12XB"}, "--from"},
      {{"sweep", "--to", "0"}, "--to"},
      {{"sweep", "--steps-per-octave", "0"}, "--steps-per-octave '0'"},
      {{"sweep", "--steps-per-octave", "65"}, "--steps-per-octave '65'"},
      {{"latency", "--steps-per-octave", "0"}, "--steps-per-octave '0'"},
      {{"sweep", "--plot", "sweep.pdf"}, "--plot"},
      {{"sweep", "--size", "1MiB"}, "--size"},
      {{"scaling", "--from", "1KiB"}, "--from"},
      {{"scaling", "--threads", "0"}, "--threads"},
      {{"--threads", "2", "sweep"}, "--threads"},
      {{"sweep", "scaling"}, "scaling"},
      {{"loaded", "--delays", "262145"}, "--delays '262145'"},
      {{"loaded", "--delays", "4194304,0"}, "up to 262144"},
      {{"latency", "--memory-node", "far"}, "--memory-node 'far'"},
      {{"loaded", "--cpu-node", "one"}, "--cpu-node 'one'"},
      {{"matrix", "--memory-node", "1"}, "--memory-node"},
      {{"matrix", "--cpu-node", "0"}, "--cpu-node"},
      {{"matrix", "--threads", "2"}, "--threads"},
      {{"matrix", "--latency-size", "1.5MiB"}, "--latency-size '1.5MiB'"},
      {{"matrix", "--plot", "m.pdf"}, "--plot m.pdf"},
      {{"matrix", "--pattern", "sequential"}, "--pattern"},
  };
  for (const auto& c : cases) {
    Parsed parsed;
    std::string text;
    EXPECT_EQ(parse(c.args, parsed, text), ParseStatus::usage_error) << joined(c.args);
    EXPECT_EQ(text.rfind("memband", 0), 0u) << joined(c.args) << ": " << text;
    // A substring search, so a row can ask for the bare option or for a longer piece of the
    // message without fixing the rest of the wording.
    EXPECT_NE(text.find(c.names), std::string::npos) << joined(c.args) << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << joined(c.args) << ": " << text;
  }
}

// Every size option refuses a number without its unit, every command suggests the word a
// slip of the keyboard meant, and what the help promises to take is taken.
TEST(MembandCommands, InputsAreRefusedAsTheHelpSaysAndSlipsGetASuggestion) {
  const struct {
    std::vector<const char*> args;
    const char* says;  // nullptr: taken
  } cases[] = {
      {{"--size", "512"}, "memband: --size '512': give a unit: 512MiB, say, or 512B for bytes"},
      {{"scaling", "--size", "100"}, "memband scaling: --size '100': give a unit"},
      {{"sweep", "--from", "4096"}, "memband sweep: --from '4096': give a unit"},
      {{"sweep", "--to", "1"}, "--to '1': give a unit"},
      {{"latency", "--from", "64"}, "memband latency: --from '64': give a unit"},
      {{"latency", "--to", "1024"}, "--to '1024': give a unit"},
      {{"loaded", "--size", "1024"}, "memband loaded: --size '1024': give a unit"},
      {{"loaded", "--load-size", "1024"}, "--load-size '1024': give a unit"},
      {{"--size", "0"}, "--size '0': must be more than 0"},
      {{"--size", "100PiB"}, "unknown unit (use B, KiB, MiB, GiB, TiB (powers of 1024) or KB"},
      {{"--size", "1TiB"}, nullptr},
      {{"--size", "2TB"}, nullptr},
      {{"loaded", "--load-size", "1TiB"}, nullptr},
      {{"--min-time", "0"}, nullptr},
      {{"--min-time", "-0.5"}, "--min-time '-0.5': give seconds from 0 to 86400"},
      {{"latnecy"}, "memband: 'latnecy' is not understood here; did you mean 'latency'?"},
      {{"comapre", "a.json", "b.json"}, "did you mean 'compare'?"},
      {{"swep"}, "did you mean 'sweep'?"},
      {{"--thread", "4"}, "'--thread 4' is not understood here; did you mean '--threads'?"},
      {{"--thread=4"}, "did you mean '--threads'?"},
      {{"sweep", "--form", "4KiB"},
       "memband sweep: '--form 4KiB' is not understood here; did "
       "you mean '--from'?"},
      {{"latency", "--chain", "4"}, "did you mean '--chains'?"},
      {{"loaded", "--delay", "0"}, "did you mean '--delays'?"},
      {{"compare", "--treshold", "0.1", "a.json", "b.json"}, "did you mean '--threshold'?"},
      {{"--kernel", "copy"}, "did you mean '--kernels'?"},
      // A matrix measures each cell once: it takes no trials.
      {{"matrix", "--runs", "3"}, "memband matrix: '--runs 3' is not understood here"},
      {{"xyzzy"}, "'xyzzy' is not understood here (see memband --help)"},
      {{"--zzzzzz"}, "'--zzzzzz' is not understood here (see memband --help)"},
  };
  for (const auto& c : cases) {
    Parsed parsed;
    std::string text;
    const ParseStatus status = parse(c.args, parsed, text);
    // This has to come before the search below, because std::string::find must not be given a null
    // pointer. A row without a message expects success, and its text is printed only if the parse
    // fails.
    if (c.says == nullptr) {
      EXPECT_EQ(status, ParseStatus::ok) << joined(c.args) << ": " << text;
      continue;
    }
    EXPECT_EQ(status, ParseStatus::usage_error) << joined(c.args);
    // Rows that begin with "memband sweep:" or the like also pin down which command speaks; the
    // others check just the part that matters to them.
    EXPECT_NE(text.find(c.says), std::string::npos) << joined(c.args) << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << joined(c.args) << ": " << text;
  }
  // Every command that takes a size says the rule in its --help.
  for (const char* command : {"sweep", "scaling", "latency", "loaded"}) {
    Parsed parsed;
    std::string text;
    ASSERT_EQ(parse({command, "--help"}, parsed, text), ParseStatus::help) << command;
    // The expected rule is fetched from sizes_help() and not copied here, so a new wording needs
    // no change in this test as long as the commands print the same text.
    EXPECT_NE(text.find(cli::sizes_help()), std::string::npos) << command;
  }
}

TEST(MembandCommands, ASlipIsMatchedToTheNearestWordOnly) {
  // Commands and options share one list, as this lets the rows show that a word is never matched
  // to an option or the other way round: "--sweep" finds nothing, although "sweep" is in the list.
  const std::vector<std::string> known = {"sweep",     "scaling", "latency",  "loaded", "compare",
                                          "--threads", "--from",  "--format", "--to"};
  const struct {
    const char* typed;
    // The suggestions expected, empty if nothing is near enough. Two routes lead to one: few edits
    // for the length of the word, as from "--tu" to "--to", or being the beginning of a known
    // word, as "lat" is of "latency" though four letters are missing. In "--thread=4" the value
    // after the equals sign does not count against the match.
    std::vector<std::string> meant;
  } cases[] = {
      {"latnecy", {"latency"}},  // two letters swapped
      {"latncy", {"latency"}},   // one left out
      {"swep", {"sweep"}},       // one left out of a short word
      {"sweeep", {"sweep"}},     // one doubled
      {"lat", {"latency"}},      // a beginning
      {"l", {}},                 // too short to begin anything
      {"lodaed", {"loaded"}},
      {"scaled", {}},  // three edits from scaling: not a slip
      {"--thread", {"--threads"}},
      {"--thread=4", {"--threads"}},
      {"-threads", {"--threads"}},
      {"--form", {"--from"}},  // nearer than --format, which it begins
      {"--fro", {"--from"}},
      {"--tu", {"--to"}},
      {"--ab", {}},       // two edits from --to: too many for so short a word
      {"--threads", {}},  // a word is not its own slip
      {"threads", {}},    // a word never for an option
      {"--sweep", {}},    // nor an option for a word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::nearest_words(c.typed, known), c.meant) << c.typed;
  }
  // One replaced letter turns "--lxad" into "--load" or "--lead", a tie, so both come back in the
  // order of the list. "--loaded" is three edits away and is dropped, since only the nearest are
  // kept.
  EXPECT_EQ(cli::nearest_words("--lxad", {"--load", "--lead", "--loaded"}),
            (std::vector<std::string>{"--load", "--lead"}))
      << "as near to either: both named";
  // Swapping two neighbouring letters counts as one edit, so "latency" to "latnecy" is 1, where
  // inserting, deleting and replacing alone would need 2, and "abcd" to "badc" is two swaps. From
  // "kitten" to "sitting" it takes two replacements and one insertion. Against an empty word the
  // distance is the length of the other.
  const struct {
    const char* a;
    const char* b;
    std::size_t edits;
  } distances[] = {{"", "", 0},
                   {"abc", "", 3},
                   {"", "abc", 3},
                   {"latency", "latnecy", 1},
                   {"kitten", "sitting", 3},
                   {"ab", "ba", 1},
                   {"abc", "acb", 1},
                   {"abcd", "badc", 2},
                   {"copy", "copy", 0}};
  for (const auto& d : distances) {
    EXPECT_EQ(cli::edit_distance(d.a, d.b), d.edits) << d.a << " / " << d.b;
    // The distance must not depend on which word comes first, so each pair is also measured the
    // other way round.
    EXPECT_EQ(cli::edit_distance(d.b, d.a), d.edits) << d.b << " / " << d.a;
  }
}

TEST(MembandCommands, HelpOfEachCommandExplainsItself) {
  const struct {
    const char* mode;
    // Pieces that must occur somewhere in the help text. Each is searched for from the start, so
    // their order here need not follow the order in the help. A command may have several rows, as
    // sweep does.
    std::vector<const char*> parts;
  } cases[] = {
      {"sweep",
       {"--from", "--steps-per-octave", "rounded", "64 bytes x threads", "gnuplot-nox",
        "Examples:", "(kernel, threads, size_bytes, kernel_set", "4 stopped early"}},
      {"scaling",
       {"--threads", "--size", "new core", "gnuplot-nox", "Examples:", "4 stopped early"}},
      {"latency",
       {"--pattern", "--chains", "--seed", "Sattolo", "memband-latency/1", "gnuplot-nox",
        "Counted samples per chain count and size", "the figures of a chain count at a size",
        "the chase's lines need more memory"}},
      {"loaded",
       {"--load-kernel", "--delays", "--load-size", "memband-loaded/1",
        "Examples:", "Counted samples per delay", "the figures of a delay are unreliable",
        "--memory-node", "--cpu-node"}},
      {"matrix",
       {"--latency-size", "--kernels", "[read]", "memband-matrix/1", "distances", "move_pages",
        "99 %", "Examples:", "memband compare", "heat map", "4 stopped early"}},
      {"sweep", {"--memory-node", "--cpu-node"}},
  };
  for (const auto& c : cases) {
    Parsed parsed;
    std::string text;
    // The test stops at the first command whose --help is not recognised, as the text would then
    // not be a help text and a string of missing pieces would hide the cause.
    ASSERT_EQ(parse({c.mode, "--help"}, parsed, text), ParseStatus::help) << c.mode;
    for (const char* part : c.parts) {
      // A missing piece does not end the loop, so one run reports all the pieces that a help text
      // lacks.
      EXPECT_NE(text.find(part), std::string::npos) << c.mode << ": " << part;
    }
  }
}

}  // namespace
}  // namespace memband::commands
