// memband's command line, for memband and memband_mpi alike: one driver that parses a
// program's own options and its subcommands' (CLI11), the options every measuring command
// shares, defined once and converted once into the measuring library's options, the helpers
// of every other option (sizes, ranges of sizes, lists, --plot), and the settings the ranks
// of a job agree on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/measure.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace memband::cli {

// The program's version, "1.0".
const char* version();

// ---------------------------------------------------------------------------------------
// The driver.

// The command-line side of a command: it adds its options, then checks what the parse
// filled in.
class Command {
 public:
  virtual ~Command() = default;
  // Adds the command's options to `app`: its subcommand's, or the program's own.
  virtual void add_options(CLI::App& app) = 0;
  // Checks and converts what the parse filled in; "" or one line saying what is wrong.
  virtual std::string finish_options() = 0;
};

// What a program says about itself in --help, --version and errors.
struct ProgramText {
  const char* name;         // "memband"; starts every error line
  const char* description;  // the help's first paragraph
  std::string footer;       // the help's end: kernels, sizes, examples, exit statuses
};

// A subcommand of a program: its word, its line in the program's --help, the end of its
// own --help, and its command.
struct Subcommand {
  const char* name;     // "sweep"
  const char* summary;  // its line in the program's --help
  std::string footer;   // its --help's end: its description, rules, examples, exit statuses
  Command* command;
};

// How parse_command_line() ended.
enum class ParseStatus { ok, help, version, usage_error };

// Parses a command line of `program`: its own options (`plain`'s) or one of `subcommands`
// and its options, each with --help and --version. `chosen` is the command that runs:
// nullptr for `plain`, else the subcommand's. `text` holds the help or version text to print
// (help, version) or one line saying what is wrong (usage_error), starting with the
// program's name and the subcommand's ("memband sweep: ").
ParseStatus parse_command_line(const ProgramText& program, Command& plain,
                               std::span<const Subcommand> subcommands, int argc,
                               const char* const* argv, const Subcommand*& chosen,
                               std::string& text);

// The edits (a letter added, left out, changed, or two neighbours swapped) that make `a`
// into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The words of `known` that `typed` most likely meant ("latnecy": "latency"; "--thread=4":
// "--threads"): an option for an option, a word for a word, within a typing slip or two of
// it or begun by it, the fewest edits away (all of them where several are as near); none
// when no word is that near.
std::vector<std::string> nearest_words(std::string_view typed,
                                       const std::vector<std::string>& known);

// ---------------------------------------------------------------------------------------
// The options every measuring command shares.

// "copy,scale,add,triad,read,write": every kernel, as --kernels takes them.
std::string all_kernels_text();

// The shared options as typed, before they are checked.
struct RunOptionTexts {
  std::string threads, size, stores = "auto", min_time = "0.5", repetitions = "10";
  std::string bind = "core", format = "table";
  std::string kernels = all_kernels_text();
  bool no_memory_check = false;
  std::string timing = "window", max_time;
  bool strict = false;
  std::string memory_node = "local", cpu_node;
  std::string runs = "1";
};

// What the shared options say in a command's --help.
struct RunOptionHelp {
  const char* threads =  // nullptr: the command has no --threads
      "Workers [one per physical core this process may run on]";
  const char* size =  // nullptr: the command has no --size
      "Bytes per array [found by measurement: from 4 x last-level cache (at least 64 MiB) "
      "doubled until a quick read there, at half and at a quarter of it agree within 6.5 %, at "
      "most 1/12 of memory]";
  const char* min_time = "Counted seconds per kernel, at least [0.5]";
  const char* max_time =
      "Sampling for clean samples goes on up to SECONDS per kernel [4 x --min-time]";
  const char* repetitions = "Counted samples per kernel, at least [10]";
  const char* strict =
      "Exit with status 3 when a kernel's figures are unreliable (too few clean samples) or "
      "fewer than 99 % of the sampled pages are on their intended nodes";
  const char* no_memory_check =
      "Run even when the arrays need more memory than this process can have";
  const char* runs =  // nullptr: the command has no --runs
      "Independent trials in this one run, each on arrays allocated afresh, the kernels in "
      "turn first; each is reported, and the figure is the median of their medians [1]";
  // --kernels's default, as its help gives it; nullptr: every kernel.
  const char* kernels_default = nullptr;
  bool kernels = true;    // --kernels
  bool stores = true;     // --stores
  bool timing = true;     // --timing
  bool placement = true;  // --memory-node and --cpu-node
};

// Adds the shared options to `app`, filling `texts` and options.output.
void add_run_options(CLI::App& app, RunOptionTexts& texts, measure::Options& options,
                     const RunOptionHelp& help);

// Turns the option texts into `options`; "" or one line saying what is wrong.
std::string convert_run_options(const RunOptionTexts& texts, measure::Options& options);

// The plain run's options (every shared option, as RunOptionHelp says them), as memband
// and memband_mpi take them.
class RunOptions final : public Command {
 public:
  void add_options(CLI::App& app) override;
  std::string finish_options() override;
  const measure::Options& options() const { return options_; }

 private:
  RunOptionTexts texts_;
  measure::Options options_;
};

// The plain run's --help description and footer.
const char* run_description();
std::string run_footer();

// "Sizes: a whole number and a unit, ...": the rule of every size option, for a --help.
std::string sizes_help();

// "Kernels (bytes counted per element): copy c=a (16), ..." for a --help, in lines of at
// most 88 characters.
std::string kernels_help();

// The names of every kernel, in table order.
std::vector<std::string> all_kernel_names();

// ---------------------------------------------------------------------------------------
// Every other option.

// Adds the option `name` whose value goes into `value`, refused when empty, shown as `type`.
CLI::Option* add_value_option(CLI::App& app, const std::string& name, std::string& value,
                              const std::string& help, const std::string& type);
CLI::Option* add_value_option(CLI::App& app, const std::string& name,
                              std::vector<std::string>& values, const std::string& help,
                              const std::string& type);

// Adds the option `name` that takes one of `choices`, shown as `type`.
CLI::Option* add_choice_option(CLI::App& app, const std::string& name, std::string& value,
                               const std::string& help, std::vector<std::string> choices,
                               const std::string& type);

// --plot FILE with `help`.
void add_plot_option(CLI::App& app, std::string& plot, const std::string& help);

// "" or one line saying what is wrong with --plot FILE: a control character, or neither
// .svg nor .png.
std::string plot_problem(const std::string& plot);

// --from, --to and --steps-per-octave as typed.
struct SizeRangeTexts {
  std::string from, to, steps = "4";
};

// Adds --from, --to (with their help) and --steps-per-octave.
void add_size_range_options(CLI::App& app, SizeRangeTexts& texts, const char* from_help,
                            const char* to_help);

// Turns them into `range`; "" or one line saying what is wrong.
std::string convert_size_range(const SizeRangeTexts& texts, measure::SizeRange& range);

// The words of a list separated by commas, each as it is ("a,,b" has an empty one).
std::vector<std::string> split_list(std::string_view text);

// A whole decimal number without sign; false when the text is anything else.
bool parse_whole(std::string_view text, std::uint64_t& value);

// How parse_size() ended.
enum class SizeStatus { ok, empty, not_a_number, no_unit, unknown_unit, zero, too_large };

// The units a size takes, as the help and the errors list them.
inline constexpr const char* kSizeUnits =
    "B, KiB, MiB, GiB, TiB (powers of 1024) or KB, MB, GB, TB (of 1000)";

// "64MiB", "1GB", "4096B": a whole number and one of kSizeUnits; a number alone is refused
// (no_unit), so that "512" is never taken for 512 bytes.
SizeStatus parse_size(std::string_view text, std::uint64_t& bytes);

// One line saying what is wrong with a size, for a status other than ok.
std::string size_error(std::string_view text, SizeStatus status);

// The same for the size given to `option` ("--from", "--to").
std::string size_error(std::string_view option, std::string_view text, SizeStatus status);

// ---------------------------------------------------------------------------------------
// What the ranks of a job agree on.

// One setting of an option that the ranks of a job must agree on.
struct OptionSetting {
  std::string name;  // "--threads"
  // "2"; "" for a flag given; none where the option was not given and its default depends
  // on the machine or on other options (--threads, --size, --max-time), for a flag not
  // given, and for --output when the report goes to standard output.
  std::optional<std::string> value;

  bool operator==(const OptionSetting&) const = default;
};

// "--threads 2", "--strict", "no --max-time": the setting in effect, whether typed or the
// default.
std::string setting_text(const OptionSetting& setting);

// Every option that decides what is measured or where and how it is reported, in one order:
// what the ranks of a job must agree on.
std::vector<OptionSetting> agreed_options(const measure::Options& options);

}  // namespace memband::cli
