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
    "  memband --bind pu --threads 30           every hardware thread of 15 cores\n"
    "\n"
    "Exit status: 0 measured and validated, 1 validation failed, 2 usage error (nothing\n"
    "measured), 74 the report could not be written.";

bool parse_seconds(std::string_view text, double& seconds) {
  if (text.empty()) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return status == std::errc{} && end == text.data() + text.size() && std::isfinite(seconds) &&
         seconds >= 0.0 && seconds <= 86400.0;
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
    text = name + ": " + error.what() + " (see " + name + " --help)";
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
  const auto& [threads, size, stores, min_time, repetitions, bind, format, kernel_names] = texts;
  std::uint64_t value = 0;
  if (!threads.empty()) {
    if (!parse_whole(threads, value) || value == 0 || value > 4096) {
      return "--threads " + threads + ": give a whole number from 1 to 4096";
    }
    options.threads = static_cast<unsigned>(value);
  }
  if (!size.empty()) {
    const SizeStatus status = parse_size(size, value);
    if (status != SizeStatus::ok) return size_error(size, status);
    options.size = value;
  }
  options.kernels.clear();
  for (const std::string& name : kernel_names) {
    engine::Kernel kernel;
    if (!engine::kernel_from_name(name, kernel)) {
      return "--kernels: unknown kernel '" + name + "' (choose from " + kernel_list() + ")";
    }
    for (const engine::Kernel seen : options.kernels) {
      if (seen == kernel) return "--kernels: " + name + " is named twice";
    }
    options.kernels.push_back(kernel);
  }
  if (options.kernels.empty()) return "--kernels: name at least one kernel";
  options.stores = stores == "nt"       ? StoresChoice::streaming
                   : stores == "cached" ? StoresChoice::cached
                                        : StoresChoice::automatic;
  if (!parse_seconds(min_time, options.min_time_s)) {
    return "--min-time " + min_time + ": give seconds from 0 to 86400, e.g. 0.5";
  }
  if (!parse_whole(repetitions, value) || value == 0 || value > 1000000) {
    return "--repetitions " + repetitions + ": give a whole number from 1 to 1000000";
  }
  options.repetitions = static_cast<unsigned>(value);
  options.bind = bind == "pu" ? Bind::pu : bind == "none" ? Bind::none : Bind::core;
  if (!report::format_from_name(format, options.format)) options.format = report::Format::table;
  return "";
}

void add_run_options(CLI::App& app, RunOptionTexts& texts, Options& options,
                     const RunOptionHelp& help) {
  app.add_option("--threads", texts.threads, help.threads)->type_name("N");
  app.add_option("--bind", texts.bind, "Pin each worker to a core, to one PU, or not at all [core]")
      ->check(CLI::IsMember({"core", "pu", "none"}))
      ->type_name("core|pu|none");
  if (help.size != nullptr) app.add_option("--size", texts.size, help.size)->type_name("SIZE");
  const std::vector<std::string> names = all_kernel_names();
  app.add_option("--kernels", texts.kernel_names,
                 "Kernels to run, in order [" + names.front() + ",...," + names.back() + "]")
      ->delimiter(',')
      ->type_name("LIST");
  app.add_option("--stores", texts.stores,
                 "nt: non-temporal stores; cached; auto: nt when the arrays exceed the "
                 "last-level cache [auto]")
      ->check(CLI::IsMember({"auto", "nt", "cached"}))
      ->type_name("auto|nt|cached");
  app.add_option("--min-time", texts.min_time, help.min_time)->type_name("SECONDS");
  app.add_option("--repetitions", texts.repetitions, "Counted samples per kernel, at least [10]")
      ->type_name("N");
  app.add_option("--format", texts.format, "Report as a table, JSON or CSV [table]")
      ->check(CLI::IsMember({"table", "json", "csv"}))
      ->type_name("table|json|csv");
  app.add_option("--output", options.output, "Write the report to FILE [standard output]")
      ->type_name("FILE");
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

  if (const ParseStatus parsed =
          parse_command_line(app, argc, argv, name, show_version, text);
      parsed != ParseStatus::ok) {
    return parsed;
  }
  const std::string wrong = convert_run_options(texts, options);
  if (!wrong.empty()) {
    text = name + ": " + wrong;
    return ParseStatus::usage_error;
  }
  return ParseStatus::ok;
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
