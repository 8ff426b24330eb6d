#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <limits>

#include "cli/cli.hpp"
#include "cli/run_options.hpp"
#include "report/report.hpp"

namespace memband::cli {

namespace {

constexpr std::uint64_t kKiB = 1024;

const char* const kDescription =
    "memband measures the bandwidth of the machine's main memory: pinned workers, one per\n"
    "physical core by default, each on its own share of three arrays far larger than the\n"
    "caches, run the kernels together; each kernel is timed many times with a monotonic\n"
    "clock, and every array element and read result is checked afterwards.\n";

const char* const kFooter =
    "Sizes: a whole number with B, KiB, MiB, GiB (powers of 1024) or KB, MB, GB (of 1000).\n"
    "\n"
    "Examples:\n"
    "  memband                                  all cores, default size, a table\n"
    "  memband --threads 1 --kernels copy,triad one core, two kernels\n"
    "  memband --size 1GiB --format json --output run.json\n"
    "  taskset -c 0-3 memband                   the four cores taskset allows\n"
    "  memband --bind pu                        one worker on every hardware thread\n"
    "\n"
    "Exit status: 0 measured and validated, 1 validation failed, 2 usage error (nothing\n"
    "measured), 3 a figure is unreliable and --strict was given, 74 the report could not be\n"
    "written.";

bool parse_seconds(std::string_view text, double& seconds) {
  if (text.empty()) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return status == std::errc{} && end == text.data() + text.size() && std::isfinite(seconds) &&
         seconds >= 0.0 && seconds <= 86400.0;
}

// "a table, JSON or CSV".
std::string format_help() {
  std::string text;
  const auto formats = report::format_table();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    text += (i == 0                    ? ""
             : i + 1 == formats.size() ? " or "
                                       : ", ") +
            std::string(formats[i].description);
  }
  return text;
}

// "copy, scale, add, triad, read, write".
std::string kernel_list() {
  std::string text;
  for (const std::string& name : all_kernel_names()) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::vector<std::string> all_kernel_names() {
  std::vector<std::string> names;
  for (const engine::KernelSpec& spec : engine::kernel_table()) names.emplace_back(spec.name);
  return names;
}

std::string all_kernels_text() {
  std::string text;
  for (const std::string& name : all_kernel_names()) text += (text.empty() ? "" : ",") + name;
  return text;
}

std::string kernels_help() {
  constexpr std::size_t kWidth = 88;
  std::string text = "Kernels (bytes counted per element):";
  std::size_t line_start = 0;
  const auto append = [&](const std::string& word) {
    if (text.size() - line_start + 1 + word.size() > kWidth) {
      text += "\n";
      line_start = text.size();
    } else {
      text += " ";
    }
    text += word;
  };
  const auto table = engine::kernel_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    append(std::string(table[i].name) + " " + table[i].formula + " (" +
           std::to_string(8 * table[i].words) + ")" + (i + 1 < table.size() ? "," : "."));
  }
  append("GB/s are 10^9 bytes a second.");
  return text + "\n";
}

ParseStatus parse_command_line(CLI::App& app, int argc, const char* const* argv,
                               const std::string& name, const bool& show_version,
                               std::string& text) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    text = app.help();
    return ParseStatus::help;
  } catch (const CLI::ParseError& error) {
    // The help that teaches what went wrong: of the subcommand given, where there is one.
    std::string command = name;
    for (const CLI::App* sub : app.get_subcommands()) {
      if (sub->parsed()) command += " " + sub->get_name();
    }
    std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
      std::string words;
      for (const std::string& word : app.remaining(true))
        words += (words.empty() ? "" : " ") + word;
      what = "'" + words + "' is not understood here";
    }
    // "--threads: At Most 1 required but received 2": an option given twice.
    if (const std::size_t at = what.find(": At Most 1 required");
        dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && at != std::string::npos) {
      what = what.substr(0, at) + ": given more than once";
    }
    text = report::printable(command + ": " + what + " (see " + command + " --help)");
    return ParseStatus::usage_error;
  }
  if (show_version) {
    text = name + " " + version() + "\n";
    return ParseStatus::version;
  }
  return ParseStatus::ok;
}

bool parse_whole(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  return status == std::errc{} && end == text.data() + text.size();
}

std::string convert_run_options(const RunOptionTexts& texts, Options& options) {
  const auto& [threads, size, stores, min_time, repetitions, bind, format, kernels, no_memory_check,
               timing, max_time, strict] = texts;
  std::uint64_t value = 0;
  if (!threads.empty()) {
    if (!parse_whole(threads, value) || value == 0 || value > 4096) {
      return "--threads '" + threads + "': give a whole number from 1 to 4096";
    }
    options.threads = static_cast<unsigned>(value);
  }
  if (!size.empty()) {
    const SizeStatus status = parse_size(size, value);
    if (status != SizeStatus::ok) return size_error(size, status);
    options.size = value;
    options.size_label = "--size '" + size + "'";
  }
  options.kernels.clear();
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(kernels.find(',', start), kernels.size());
    const std::string name = kernels.substr(start, comma - start);
    engine::Kernel kernel;
    if (name.empty()) {
      return "--kernels '" + kernels + "': an empty name; give names separated by commas, e.g. " +
             "copy,triad";
    }
    if (!engine::kernel_from_name(name, kernel)) {
      return "--kernels: unknown kernel '" + name + "' (choose from " + kernel_list() + ")";
    }
    for (const engine::Kernel seen : options.kernels) {
      if (seen == kernel) return "--kernels: " + name + " is named twice";
    }
    options.kernels.push_back(kernel);
    if (comma == kernels.size()) break;
    start = comma + 1;
  }
  options.stores = stores == "nt"       ? StoresChoice::streaming
                   : stores == "cached" ? StoresChoice::cached
                                        : StoresChoice::automatic;
  if (!parse_seconds(min_time, options.min_time_s)) {
    return "--min-time '" + min_time + "': give seconds from 0 to 86400, e.g. 0.5";
  }
  if (!parse_whole(repetitions, value) || value == 0 || value > 1000000) {
    return "--repetitions '" + repetitions + "': give a whole number from 1 to 1000000";
  }
  options.repetitions = static_cast<unsigned>(value);
  options.bind = bind == "pu" ? Bind::pu : bind == "none" ? Bind::none : Bind::core;
  if (!report::format_from_name(format, options.format)) options.format = report::Format::table;
  if (report::has_control_character(options.output)) {
    return "--output '" + options.output +
           "': a file name with a control character in it is "
           "refused";
  }
  options.memory_check = !no_memory_check;
  options.timing = timing == "window" ? engine::Timing::window : engine::Timing::step;
  options.max_time_s = 0.0;
  if (!max_time.empty()) {
    if (!parse_seconds(max_time, options.max_time_s) || options.max_time_s < options.min_time_s) {
      return "--max-time '" + max_time + "': give seconds from --min-time to 86400";
    }
  }
  options.strict = strict;
  return "";
}

CLI::Validator not_empty() {
  return CLI::Validator(
      [](const std::string& value) {
        return value.empty() ? std::string("give a value, not an empty one") : std::string();
      },
      "");
}

CLI::Validator one_of(std::vector<std::string> choices) {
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

void add_run_options(CLI::App& app, RunOptionTexts& texts, Options& options,
                     const RunOptionHelp& help) {
  if (help.threads != nullptr) {
    app.add_option("--threads", texts.threads, help.threads)->type_name("N")->check(not_empty());
  }
  app.add_option("--bind", texts.bind, "Pin each worker to a core, to one PU, or not at all [core]")
      ->check(one_of({"core", "pu", "none"}))
      ->type_name("core|pu|none");
  if (help.size != nullptr) {
    app.add_option("--size", texts.size, help.size)->type_name("SIZE")->check(not_empty());
  }
  const std::vector<std::string> names = all_kernel_names();
  if (help.kernels) {
    app.add_option("--kernels", texts.kernels,
                   "Kernels to run, in order, separated by commas [" + names.front() + ",...," +
                       names.back() + "]")
        ->type_name("LIST")
        ->check(not_empty());
  }
  if (help.stores) {
    app.add_option("--stores", texts.stores,
                   "nt: non-temporal stores; cached; auto: nt when the arrays exceed the "
                   "last-level cache [auto]")
        ->check(one_of({"auto", "nt", "cached"}))
        ->type_name("auto|nt|cached");
  }
  app.add_option("--min-time", texts.min_time, help.min_time)
      ->type_name("SECONDS")
      ->check(not_empty());
  app.add_option("--repetitions", texts.repetitions, help.repetitions)
      ->type_name("N")
      ->check(not_empty());
  std::vector<std::string> formats;
  std::string format_names;
  for (const report::FormatSpec& spec : report::format_table()) {
    formats.emplace_back(spec.name);
    format_names += (format_names.empty() ? "" : "|") + std::string(spec.name);
  }
  app.add_option("--format", texts.format,
                 "Report as " + format_help() + " [" + formats.front() + "]")
      ->check(one_of(formats))
      ->type_name(format_names);
  app.add_option("--output", options.output,
                 "Write the report to FILE, replacing it only once the report is whole "
                 "[standard output]")
      ->type_name("FILE")
      ->check(not_empty());
  app.add_option("--max-time", texts.max_time, help.max_time)
      ->type_name("SECONDS")
      ->check(not_empty());
  if (help.timing) {
    app.add_option("--timing", texts.timing,
                   "window: every worker streams until the sample's time is up, so that one held "
                   "up leaves the memory busy; step: every worker one share of each pass, a sample "
                   "ends with the last [window]")
        ->check(one_of({"step", "window"}))
        ->type_name("step|window");
  }
  app.add_flag("--strict", texts.strict, help.strict);
  app.add_flag("--no-memory-check", texts.no_memory_check, help.no_memory_check);
}

const char* run_description() { return kDescription; }
std::string run_footer() { return kernels_help() + kFooter; }

const char* version() { return MEMBAND_VERSION; }

const char* bind_name(Bind bind) {
  switch (bind) {
    case Bind::core:
      return "core";
    case Bind::pu:
      return "pu";
    case Bind::none:
      return "none";
  }
  return "?";
}

const ProgramText& memband_text() {
  static const ProgramText text{"memband", kDescription, run_footer()};
  return text;
}

ParseStatus parse_options(int argc, const char* const* argv, Options& options, std::string& text) {
  return parse_options(argc, argv, memband_text(), options, text);
}

ParseStatus parse_options(int argc, const char* const* argv, const ProgramText& program,
                          Options& options, std::string& text) {
  const std::string name = program.name;
  CLI::App app(program.description, name);
  app.footer(program.footer);
  app.get_formatter()->column_width(34);
  bool show_version = false;
  app.add_flag("--version", show_version, "Print the version and exit");
  RunOptionTexts texts;
  add_run_options(app, texts, options, RunOptionHelp{});

  if (const ParseStatus parsed = parse_command_line(app, argc, argv, name, show_version, text);
      parsed != ParseStatus::ok) {
    return parsed;
  }
  const std::string wrong = convert_run_options(texts, options);
  if (!wrong.empty()) {
    text = report::printable(name + ": " + wrong);
    return ParseStatus::usage_error;
  }
  return ParseStatus::ok;
}

std::string setting_text(const OptionSetting& setting) {
  if (!setting.value) return "no " + setting.name;
  return setting.name + (setting.value->empty() ? "" : " " + *setting.value);
}

std::vector<OptionSetting> agreed_options(const Options& options) {
  std::string kernels;
  for (const engine::Kernel kernel : options.kernels) {
    kernels += (kernels.empty() ? "" : ",") + std::string(engine::kernel_name(kernel));
  }
  const auto flag = [](bool given) {
    return given ? std::optional<std::string>("") : std::nullopt;
  };
  using Value = std::optional<std::string>;
  const char* const stores[] = {"auto", "nt", "cached"};
  std::string format;
  for (const report::FormatSpec& spec : report::format_table()) {
    if (spec.format == options.format) format = spec.name;
  }
  return {
      {"--threads", options.threads ? Value(std::to_string(*options.threads)) : std::nullopt},
      {"--bind", bind_name(options.bind)},
      {"--size", options.size ? Value(std::to_string(*options.size) + "B") : std::nullopt},
      {"--kernels", kernels},
      {"--stores", stores[static_cast<int>(options.stores)]},
      {"--min-time", report::shortest_number(options.min_time_s)},
      {"--repetitions", std::to_string(options.repetitions)},
      {"--timing", engine::timing_name(options.timing)},
      {"--max-time", options.max_time_s > 0.0 ? Value(report::shortest_number(options.max_time_s))
                                              : std::nullopt},
      {"--format", format},
      {"--output", options.output.empty() ? std::nullopt : Value(options.output)},
      {"--strict", flag(options.strict)},
      {"--no-memory-check", flag(!options.memory_check)},
  };
}

SizeStatus parse_size(std::string_view text, std::uint64_t& bytes) {
  if (text.empty()) return SizeStatus::empty;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return SizeStatus::not_a_number;
  std::uint64_t number = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + digits, number);
  if (status == std::errc::result_out_of_range) return SizeStatus::too_large;
  if (status != std::errc{} || end != text.data() + digits) return SizeStatus::not_a_number;
  const std::string_view unit = text.substr(digits);
  // "1.5MiB", "1,5GB", "1e9": the number is the trouble, not the unit ("16EiB" has a unit).
  const bool exponent = unit.size() > 1 && (unit[0] == 'e' || unit[0] == 'E') &&
                        ((unit[1] >= '0' && unit[1] <= '9') || unit[1] == '+' || unit[1] == '-');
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
    if (unit != candidate.name) continue;
    if (number == 0) return SizeStatus::zero;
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
