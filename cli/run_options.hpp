// The options that every measuring command shares (--threads, --bind, --size, --kernels,
// --stores, --min-time, --repetitions, --format, --output), defined once for every CLI11
// command that takes them, and the helpers of every command line.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace memband::cli {

// The names of every kernel, in table order.
std::vector<std::string> all_kernel_names();

// "copy,scale,add,triad,read,write": every kernel, as --kernels takes them.
std::string all_kernels_text();

// A CLI11 check that refuses an empty value.
CLI::Validator not_empty();

// A CLI11 check that takes one of `choices` (and does not repeat them in the help).
CLI::Validator one_of(std::vector<std::string> choices);

// The shared options as typed, before they are checked.
struct RunOptionTexts {
  std::string threads, size, stores = "auto", min_time = "0.5", repetitions = "10";
  std::string bind = "core", format = "table";
  std::string kernels = all_kernels_text();
  bool no_memory_check = false;
  std::string timing = "window", max_time;
  bool strict = false;
};

// What the shared options say in a command's --help.
struct RunOptionHelp {
  const char* threads =  // nullptr: the command has no --threads
      "Workers [one per physical core this process may run on]";
  const char* size =  // nullptr: the command has no --size
      "Bytes per array [4 x last-level cache, at least 64 MiB, at most 1/12 of memory]";
  const char* min_time = "Counted seconds per kernel, at least [0.5]";
  const char* max_time =
      "Sampling for clean samples goes on up to SECONDS per kernel [4 x --min-time]";
  const char* repetitions = "Counted samples per kernel, at least [10]";
  const char* strict =
      "Exit with status 3 when a kernel's figures are unreliable (too few clean samples)";
  const char* no_memory_check =
      "Run even when the arrays need more memory than this process can have";
  bool kernels = true;  // --kernels
  bool stores = true;   // --stores
  bool timing = true;   // --timing
};

// Adds the shared options to `app`, filling `texts` and options.output.
void add_run_options(CLI::App& app, RunOptionTexts& texts, measure::Options& options,
                     const RunOptionHelp& help);

// Turns the option texts into `options`; "" or one line saying what is wrong.
std::string convert_run_options(const RunOptionTexts& texts, measure::Options& options);

// Parses the command line with `app`: ok, or help (the help in `text`), version (when
// `show_version` was set by the parse, "name version" in `text`) or usage_error (one line
// in `text`, starting with `name`).
ParseStatus parse_command_line(CLI::App& app, int argc, const char* const* argv,
                               const std::string& name, const bool& show_version,
                               std::string& text);

// A whole decimal number without sign; false when the text is anything else.
bool parse_whole(std::string_view text, std::uint64_t& value);

// "Kernels (bytes counted per element): copy c=a (16), ..." for a --help, in lines of at
// most 88 characters.
std::string kernels_help();

// The plain run's --help description and footer.
const char* run_description();
std::string run_footer();

}  // namespace memband::cli
