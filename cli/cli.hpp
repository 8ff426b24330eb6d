// memband's command line: the options of the measuring commands, converted once into the
// measuring library's options, and the texts of the sizes and settings they take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/measure.hpp"

namespace memband::cli {

// The program's version, "1.0".
const char* version();

// How parse_options() ended.
enum class ParseStatus { ok, help, version, usage_error };

// Fills `options` from the command line; `text` holds the help or version text to print
// (help, version) or one line saying what is wrong (usage_error).
ParseStatus parse_options(int argc, const char* const* argv, measure::Options& options,
                          std::string& text);

// What a program that takes these options says about itself in --help, --version and errors.
struct ProgramText {
  const char* name;         // "memband"; starts every error line
  const char* description;  // the help's first paragraph
  std::string footer;       // the help's end: kernels, sizes, examples, exit statuses
};

// memband's own text.
const ProgramText& memband_text();

// parse_options() for a program with these options and its own text, e.g. memband_mpi.
ParseStatus parse_options(int argc, const char* const* argv, const ProgramText& program,
                          measure::Options& options, std::string& text);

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

// How parse_size() ended.
enum class SizeStatus { ok, empty, not_a_number, unknown_unit, zero, too_large };

// "64MiB", "1GB", "4096" (bytes): a whole number and one of B, KiB, MiB, GiB, KB, MB, GB.
SizeStatus parse_size(std::string_view text, std::uint64_t& bytes);

// One line saying what is wrong with a size, for a status other than ok.
std::string size_error(std::string_view text, SizeStatus status);

// The same for the size given to `option` ("--from", "--to").
std::string size_error(std::string_view option, std::string_view text, SizeStatus status);

}  // namespace memband::cli
