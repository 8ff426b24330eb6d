// The command line's driver, for memband and memband_mpi alike, and the values options
// take: sizes, whole numbers, lists, --plot and ranges of sizes.
#include <CLI/CLI.hpp>
#include <charconv>
#include <limits>

#include "cli/cli.hpp"
#include "cli/internal/validators.hpp"
#include "report/output.hpp"

namespace memband::cli {

namespace {

// Runs the command line through CLI11 and converts the texts it leaves into numbers, lists and
// ranges. The commands first register their options, the parse then fills their strings, and only
// after it succeeds is the one command that was chosen asked to convert them. Converters report
// trouble through a returned message, status or false instead of throwing, and the driver puts the
// program's and the subcommand's names in front and makes the line printable. Number parsing is
// strict: the whole text has to be used, and spaces are not skipped.
constexpr std::uint64_t kKiB = 1024;

// Parses the command line with `app`: ok, or help (the help in `text`), version (when
// `show_version` was set by the parse, "name version" in `text`) or usage_error (one line
// in `text`, starting with `name`).
ParseStatus parse_app(CLI::App& app, int argc, const char* const* argv, const std::string& name,
                      const bool& show_version, std::string& text) {
  try {
    // CLI11 reports both help and errors by throwing. CallForHelp is itself a ParseError, so its
    // handler has to come first or a request for help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    text = app.help();
    return ParseStatus::help;
  } catch (const CLI::ParseError& error) {
    // The help that teaches what went wrong: of the subcommand given, where there is one.
    std::string command = name;
    // Adds the subcommand's name, so a mistake after "memband latency" points to "memband latency
    // --help".
    for (const CLI::App* sub : app.get_subcommands()) {
      if (sub->parsed()) command += " " + sub->get_name();
    }
    std::string what = error.what();
    // The words that were not understood may belong to a subcommand; remaining(true) collects
    // those too.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
      std::string words;
      for (const std::string& word : app.remaining(true))
        words += (words.empty() ? "" : " ") + word;
      what = "'" + words + "' is not understood here";
    }
    // "--threads: At Most 1 required but received 2": an option given twice.
    if (const std::size_t at = what.find(": At Most 1 required");
        dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && at != std::string::npos) {
      // Found by the library's own wording. If that wording differs, the original message is shown
      // unchanged.
      what = what.substr(0, at) + ": given more than once";
    }
    text = report::printable(command + ": " + what + " (see " + command + " --help)");
    return ParseStatus::usage_error;
  }
  // show_version is a reference to the caller's variable, which the parse sets; a copy taken at
  // the call would still be false here.
  if (show_version) {
    text = name + " " + version() + "\n";
    return ParseStatus::version;
  }
  return ParseStatus::ok;
}

}  // namespace

// On ok, chosen points at an element of subcommands, so the caller's array must outlive its use;
// null means the plain command. Otherwise text holds the help, the version or one line about the
// error.
ParseStatus parse_command_line(const ProgramText& program, Command& plain,
                               std::span<const Subcommand> subcommands, int argc,
                               const char* const* argv, const Subcommand*& chosen,
                               std::string& text) {
  const std::string name = program.name;
  chosen = nullptr;
  CLI::App app(program.description, name);
  app.footer(program.footer);
  app.get_formatter()->column_width(34);
  // At most one subcommand is accepted, so the loop after the parse has one to find or none.
  if (!subcommands.empty()) app.require_subcommand(0, 1);
  bool show_version = false;
  app.add_flag("--version", show_version, "Print the version and exit");
  plain.add_options(app);
  // Runs parallel to subcommands: index i is the same command in both. The pointers belong to app
  // and end with it.
  std::vector<CLI::App*> apps;
  for (const Subcommand& sub : subcommands) {
    CLI::App* sub_app = app.add_subcommand(sub.name, sub.summary);
    sub_app->footer(sub.footer);
    sub_app->get_formatter()->column_width(34);
    sub_app->add_flag("--version", show_version, "Print the version and exit");
    sub.command->add_options(*sub_app);
    apps.push_back(sub_app);
  }
  // Help and version return here, before any conversion, so a bad value such as --threads 0 does
  // not hide the version.
  if (const ParseStatus status = parse_app(app, argc, argv, name, show_version, text);
      status != ParseStatus::ok) {
    return status;
  }
  for (std::size_t i = 0; i < subcommands.size(); ++i) {
    if (!apps[i]->parsed()) continue;
    const Subcommand& sub = subcommands[i];
    // An option before the subcommand's word fills the plain command's texts, which the subcommand
    // does not read. "memband --threads 2 latency" would otherwise drop the 2 without a word.
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() > 0) {
        text = name + ": " + option->get_name() + " comes before '" + sub.name +
               "'; give it after the word " + sub.name;
        return ParseStatus::usage_error;
      }
    }
    if (const std::string wrong = sub.command->finish_options(); !wrong.empty()) {
      text = report::printable(name + " " + sub.name + ": " + wrong);
      return ParseStatus::usage_error;
    }
    chosen = &sub;
    return ParseStatus::ok;
  }
  if (const std::string wrong = plain.finish_options(); !wrong.empty()) {
    text = report::printable(name + ": " + wrong);
    return ParseStatus::usage_error;
  }
  return ParseStatus::ok;
}

// from_chars takes no sign or leading space for an unsigned number, so "-1", "+1" and " 1" fail,
// as does a number beyond 64 bits. "12x" fails at the end test, after 12 has been stored in value.
bool parse_whole(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc{} && end == text.data() + text.size();
}

// Gives one word more than there are commas: "a,,b" gives "a", "" and "b", and an empty text gives
// a single empty word.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t start = 0;;) {
    // find returns npos, the largest size_t, when no comma is left; min turns that into the end of
    // the text, which ends the loop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    words.emplace_back(text.substr(start, comma - start));
    if (comma == text.size()) return words;
    start = comma + 1;
  }
}

CLI::Validator not_empty() {
  return CLI::Validator(
      [](const std::string& value) {
        return value.empty() ? std::string("give a value, not an empty one") : std::string();
      },
      "");
}

CLI::Validator one_of(std::vector<std::string> choices) {
  // The lambda keeps its own copy of the choices, because CLI11 calls it during the parse, after
  // this function has returned. A validator accepts a value by returning an empty string.
  return CLI::Validator(
      [choices](const std::string& value) {
        std::string list;
        for (const std::string& choice : choices) {
          if (value == choice) return std::string();
          list += (list.empty() ? "" : ", ") + choice;
        }
        return "'" + value + "' is not one of " + list;
      },
      "");
}

CLI::Option* add_value_option(CLI::App& app, const std::string& name, std::string& value,
                              const std::string& help, const std::string& type) {
  return app.add_option(name, value, help)->type_name(type)->check(not_empty());
}

// With a vector CLI11 collects several values, and the check for emptiness runs on each.
CLI::Option* add_value_option(CLI::App& app, const std::string& name,
                              std::vector<std::string>& values, const std::string& help,
                              const std::string& type) {
  return app.add_option(name, values, help)->type_name(type)->check(not_empty());
}

CLI::Option* add_choice_option(CLI::App& app, const std::string& name, std::string& value,
                               const std::string& help, std::vector<std::string> choices,
                               const std::string& type) {
  return app.add_option(name, value, help)->check(one_of(std::move(choices)))->type_name(type);
}

void add_plot_option(CLI::App& app, std::string& plot, const std::string& help) {
  add_value_option(app, "--plot", plot, help, "FILE");
}

std::string plot_problem(const std::string& plot) {
  if (report::has_control_character(plot)) {
    return "--plot '" + plot + "': a file name with a control character in it is refused";
  }
  const std::string_view name = plot;
  // An empty name means that no plot was asked for. The endings are compared by case, so "run.SVG"
  // is refused.
  if (!plot.empty() && !name.ends_with(".svg") && !name.ends_with(".png")) {
    return "--plot " + plot + ": give a file name ending in .svg or .png";
  }
  return "";
}

void add_size_range_options(CLI::App& app, SizeRangeTexts& texts, const char* from_help,
                            const char* to_help) {
  add_value_option(app, "--from", texts.from, from_help, "SIZE");
  add_value_option(app, "--to", texts.to, to_help, "SIZE");
  add_value_option(app, "--steps-per-octave", texts.steps, "Sizes per doubling [4]", "N");
}

std::string convert_size_range(const SizeRangeTexts& texts, measure::SizeRange& range) {
  // The members are references, so writing size.bytes below changes range itself, even through a
  // const element.
  const struct {
    const char* option;
    const std::string& text;
    std::optional<std::uint64_t>& bytes;
  } sizes[] = {{"--from", texts.from, range.from}, {"--to", texts.to, range.to}};
  for (const auto& size : sizes) {
    // An end that was not given keeps what range already holds. Whether --from exceeds --to is not
    // checked here; make_latency_plan does so once the defaults are known.
    if (size.text.empty()) continue;
    std::uint64_t bytes = 0;
    const SizeStatus status = parse_size(size.text, bytes);
    if (status != SizeStatus::ok) return size_error(size.option, size.text, status);
    size.bytes = bytes;
  }
  if (!texts.to.empty()) range.to_label = "--to '" + texts.to + "'";
  std::uint64_t value = 0;
  if (!parse_whole(texts.steps, value) || value == 0 || value > 64) {
    return "--steps-per-octave '" + texts.steps + "': give a whole number from 1 to 64";
  }
  range.steps_per_octave = static_cast<unsigned>(value);
  return "";
}

// Writes bytes only when it returns ok. The unit is looked up before the number is tested for
// zero, so "0KiB" is zero but "0XB" is an unknown unit.
SizeStatus parse_size(std::string_view text, std::uint64_t& bytes) {
  if (text.empty()) return SizeStatus::empty;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return SizeStatus::not_a_number;
  std::uint64_t number = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + digits, number);
  // Digits beyond 64 bits are reported at once, whatever unit follows them.
  if (status == std::errc::result_out_of_range) return SizeStatus::too_large;
  if (status != std::errc{} || end != text.data() + digits) return SizeStatus::not_a_number;
  const std::string_view unit = text.substr(digits);
  // "1.5MiB", "1,5GB", "1e9": the number is the trouble, not the unit ("16EiB" has a unit).
  const bool exponent = unit.size() > 1 && (unit[0] == 'e' || unit[0] == 'E') &&
                        ((unit[1] >= '0' && unit[1] <= '9') || unit[1] == '+' || unit[1] == '-');
  // "1e9" leaves "e9", an exponent, while "16EiB" leaves "EiB", whose second letter is no digit or
  // sign, and goes on to the unit table.
  if (!unit.empty() && (unit[0] == '.' || unit[0] == ',' || exponent)) {
    return SizeStatus::not_a_number;
  }
  const struct {
    std::string_view name;
    std::uint64_t bytes;
  } units[] = {{"", 1},
               {"B", 1},
               {"KiB", kKiB},
               {"MiB", kKiB * kKiB},
               {"GiB", kKiB * kKiB * kKiB},
               {"KB", 1000},
               {"MB", 1000 * 1000},
               {"GB", 1000 * 1000 * 1000}};
  for (const auto& candidate : units) {
    // The match is exact, so "512mib" and "512 MiB" both end as unknown units.
    if (unit != candidate.name) continue;
    if (number == 0) return SizeStatus::zero;
    // Divides because the product itself could wrap. For GiB the limit is 17179869183; one more
    // would be 2^64 bytes, just past the range.
    if (number > std::numeric_limits<std::uint64_t>::max() / candidate.bytes) {
      return SizeStatus::too_large;
    }
    bytes = number * candidate.bytes;
    return SizeStatus::ok;
  }
  return SizeStatus::unknown_unit;
}

std::string size_error(std::string_view text, SizeStatus status) {
  return size_error("--size", text, status);
}

std::string size_error(std::string_view option, std::string_view text, SizeStatus status) {
  const std::string head = std::string(option) + " '" + std::string(text) + "': ";
  // There is no default case, so a compiler that checks switches can point out a status added
  // without a message.
  switch (status) {
    case SizeStatus::ok:
      return "";
    case SizeStatus::empty:
      return head + "give a size, e.g. 256MiB";
    case SizeStatus::not_a_number:
      return head + "not a whole number of bytes with a unit, e.g. 256MiB";
    case SizeStatus::unknown_unit:
      return head + "unknown unit (use B, KiB, MiB, GiB, KB, MB or GB)";
    case SizeStatus::zero:
      return head + "must be more than 0";
    case SizeStatus::too_large:
      return head + "too large";
  }
  return head + "invalid";
}

}  // namespace memband::cli
