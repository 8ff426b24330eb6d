// The options every measuring command shares, defined and converted once; the plain run's
// help; and the settings the ranks of a job agree on.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>

#include "cli/cli.hpp"
#include "cli/internal/validators.hpp"
#include "report/document.hpp"
#include "report/output.hpp"

namespace memband::cli {

namespace {

// Defines the options that the measuring commands share, converts their texts into typed settings,
// and writes those settings out again as text that the ranks of a job can compare. Registration
// binds most options to plain strings; after the parse, one conversion checks them in a fixed
// order and stops at the first problem, returning its message, or an empty string when all is
// well. An empty text stands for an option that was not given, which is why registration refuses
// empty values from the user. Kernel and format names in the help and messages are taken from the
// engine's and report's tables, so those lists follow the tables.
const char* const kDescription =
    "memband measures the bandwidth of the machine's main memory: pinned workers, one per\n"
    "physical core by default, each on its own share of three arrays far larger than the\n"
    "caches, run the kernels together; each kernel is timed many times with a monotonic\n"
    "clock, and every array element and read result is checked afterwards.\n";

// Starts with a newline because run_footer puts it straight after the size help, which ends its
// own line; together they leave one blank line.
const char* const kFooter =
    "\n"
    "Without --size, a probe of a few seconds reads one array with all the workers at the\n"
    "default rule's size and doubles it until the figure settles, so that the figures are\n"
    "memory's, not the caches' (a virtual machine's topology need not show the host's\n"
    "caches); the header says how the size was chosen. With --size, a quick read over a\n"
    "quarter of the arrays and over the whole warns when the arrays are partly held in\n"
    "caches.\n"
    "\n"
    "Examples:\n"
    "  memband                                  all cores, default size, a table\n"
    "  memband --threads 1 --kernels copy,triad one core, two kernels\n"
    "  memband --size 1GiB --format json --output run.json\n"
    "  taskset -c 0-3 memband                   the four cores taskset allows\n"
    "  memband --bind pu                        one worker on every hardware thread\n"
    "  memband --cpu-node 0 --memory-node 1     node 0's cores on node 1's memory\n"
    "  memband --memory-node interleave         the pages spread over every node\n"
    "\n"
    "Placement: after its first touch each worker asks the kernel (move_pages) where 32\n"
    "pages of its share of each array are; the report gives, per array, the share of the\n"
    "sampled pages on their intended node, and a warning names an array below 99 % and the\n"
    "nodes its pages are on. Where the kernel does not say, the report says \"placement not\n"
    "checked\" and why. memband matrix measures every CPU node against every memory node.\n"
    "\n"
    "Exit status: 0 measured and validated, 1 validation failed, 2 usage error (nothing\n"
    "measured, e.g. a NUMA node that is not there), 3 a figure is unreliable or an array's\n"
    "pages short of 99 % on their node, and --strict was given, 74 the report could not be\n"
    "written.";

// The footer has the number 32 written into its text, so a change of the constant stops the build
// until the help is changed too.
static_assert(topology::kSampledPages == 32, "the help gives the pages sampled");

// A node number beyond any machine's; the topology names the nodes there are.
constexpr std::uint64_t kMostNode = 1u << 20;

// The whole text must be a number, so "0.5s" is refused. from_chars accepts "inf" and "nan", hence
// the isfinite test. The result may be written even when the answer is false: "90000" stores 90000
// and is then refused for being above a day.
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
  // With three formats the separators are nothing, ", " and " or ". The test for the first entry
  // comes before the test for the last, so a table of one entry gets no " or " in front.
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

// Has no space after the commas, unlike kernel_list: split_list does not trim, so only this form
// splits back into the exact names.
std::string all_kernels_text() {
  std::string text;
  for (const std::string& name : all_kernel_names()) text += (text.empty() ? "" : ",") + name;
  return text;
}

std::string kernels_help() {
  // The text is wrapped by hand at this width. Each kernel's entry is appended as one word, so a
  // formula is never broken across two lines.
  constexpr std::size_t kWidth = 88;
  std::string text = "Kernels (bytes counted per element):";
  std::size_t line_start = 0;
  const auto append = [&](const std::string& word) {
    // The 1 is the space that would join the word to the line. line_start is the index just after
    // the last newline, so the difference is the length of the current line.
    if (text.size() - line_start + 1 + word.size() > kWidth) {
      text += "\n";
      line_start = text.size();
    } else {
      text += " ";
    }
    text += word;
  };
  const auto table = engine::kernel_table();
  // words counts doubles of 8 bytes, so an entry with 3 words prints 24. The last entry ends in a
  // full stop instead of a comma.
  for (std::size_t i = 0; i < table.size(); ++i) {
    append(std::string(table[i].name) + " " + table[i].formula + " (" +
           std::to_string(8 * table[i].words) + ")" + (i + 1 < table.size() ? "," : "."));
  }
  append("GB/s are 10^9 bytes a second.");
  return text + "\n";
}

// Returns "" on success, otherwise a message for the first problem found. The options are changed
// as it goes, so after a failure they are half converted and must not be used. Messages quote the
// user's text as it was typed; parse_command_line passes them through report::printable before
// anyone sees them.
std::string convert_run_options(const RunOptionTexts& texts, measure::Options& options) {
  // The names are bound by position, not by name. They must match the order and number of the
  // members of RunOptionTexts: two string members that changed places would still compile and
  // would swap two options.
  const auto& [threads, size, stores, min_time, repetitions, bind, format, kernels, no_memory_check,
               timing, max_time, strict, memory_node, cpu_node, runs] = texts;
  // Shared by all the whole-number options. A failed parse may leave an earlier option's number in
  // it, so it is read only after its own parse has succeeded.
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
    // Keeps the size as the user typed it, such as --size '512MiB', for messages written later,
    // when only the number of bytes would be left.
    options.size_label = "--size '" + size + "'";
  }
  // The loop below appends and refuses repeats, so a kernel already in the list would be reported
  // as named twice.
  options.kernels.clear();
  for (const std::string& name : split_list(kernels)) {
    engine::Kernel kernel;
    // split_list gives an empty word for "copy,,triad", for a comma at either end and for an empty
    // text, so all of these end here.
    if (name.empty()) {
      return "--kernels '" + kernels + "': an empty name; give names separated by commas, e.g. " +
             "copy,triad";
    }
    if (!engine::kernel_from_name(name, kernel)) {
      return "--kernels: unknown kernel '" + name + "' (choose from " + kernel_list() + ")";
    }
    // Compares kernels rather than texts, and keeps the order in which the user named them.
    for (const engine::Kernel seen : options.kernels) {
      if (seen == kernel) return "--kernels: " + name + " is named twice";
    }
    options.kernels.push_back(kernel);
  }
  // one_of has already refused other words at the parse, so the last branch stands for "auto".
  options.stores = stores == "nt"       ? measure::StoresChoice::streaming
                   : stores == "cached" ? measure::StoresChoice::cached
                                        : measure::StoresChoice::automatic;
  engine::Sampling& sampling = options.sampling;
  // Has to be converted before --max-time, whose lower limit is this value.
  if (!parse_seconds(min_time, sampling.min_time_s)) {
    return "--min-time '" + min_time + "': give seconds from 0 to 86400, e.g. 0.5";
  }
  // The upper limits here and on the other counts also keep the casts to unsigned from cutting a
  // value short.
  if (!parse_whole(repetitions, value) || value == 0 || value > 1000000) {
    return "--repetitions '" + repetitions + "': give a whole number from 1 to 1000000";
  }
  sampling.repetitions = static_cast<unsigned>(value);
  options.bind = bind == "pu"     ? measure::Bind::pu
                 : bind == "none" ? measure::Bind::none
                                  : measure::Bind::core;
  if (!report::format_from_name(format, options.format)) options.format = report::Format::table;
  // The parser writes --output straight into the options, not into the texts, so it is checked
  // here without being converted.
  if (report::has_control_character(options.output)) {
    return "--output '" + options.output +
           "': a file name with a control character in it is "
           "refused";
  }
  options.memory_check = !no_memory_check;
  sampling.timing = timing == "window" ? engine::Timing::window : engine::Timing::step;
  // 0 stands for no maximum, and agreed_options reads it that way. Setting it first removes a
  // value left from before.
  sampling.max_time_s = 0.0;
  if (!max_time.empty()) {
    if (!parse_seconds(max_time, sampling.max_time_s) ||
        sampling.max_time_s < sampling.min_time_s) {
      return "--max-time '" + max_time + "': give seconds from --min-time to 86400";
    }
  }
  options.strict = strict;
  if (!topology::parse_memory_placement(memory_node, options.memory)) {
    return "--memory-node '" + memory_node +
           "': give local, interleave or a NUMA node's number, e.g. 1";
  }
  options.cpu_node.reset();
  if (!cpu_node.empty()) {
    // Node 0 is a valid node, so there is no test for zero as there is for --threads. Whether the
    // node exists is not decided here.
    if (!parse_whole(cpu_node, value) || value > kMostNode) {
      return "--cpu-node '" + cpu_node + "': give a NUMA node's number, e.g. 0";
    }
    options.cpu_node = static_cast<unsigned>(value);
  }
  if (!parse_whole(runs, value) || value == 0 || value > measure::kMostRuns) {
    return "--runs '" + runs + "': give a whole number of trials from 1 to " +
           std::to_string(measure::kMostRuns);
  }
  options.runs = static_cast<unsigned>(value);
  return "";
}

// The help record decides which options a command has: a null text or a false flag leaves one out.
// convert_run_options still converts the text of an option left out, so the initial texts must be
// valid values; an empty --repetitions, --runs or --kernels, for example, would be refused.
void add_run_options(CLI::App& app, RunOptionTexts& texts, measure::Options& options,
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
  // Without a default text from the command, the help shows the first and last names, as in
  // [copy,...,write]. front() and back() need at least one kernel in the table.
  const std::vector<std::string> names = all_kernel_names();
  if (help.kernels) {
    app.add_option("--kernels", texts.kernels,
                   "Kernels to run, in order, separated by commas [" +
                       (help.kernels_default != nullptr ? std::string(help.kernels_default)
                                                        : names.front() + ",...," + names.back()) +
                       "]")
        ->type_name("LIST")
        ->check(not_empty());
  }
  if (help.stores) {
    app.add_option("--stores", texts.stores,
                   "nt: non-temporal stores; cached; auto: nt when the arrays a kernel touches "
                   "exceed the caches the workers reach, as the size probe found them [auto]")
        ->check(one_of({"auto", "nt", "cached"}))
        ->type_name("auto|nt|cached");
  }
  // --min-time 0 is taken: sampling then has no time to reach, and a count bounds it.
  app.add_option("--min-time", texts.min_time,
                 std::string(help.min_time) +
                     "; 0: none, sampling ends at --repetitions clean samples, or without "
                     "--max-time after 4 x --repetitions samples")
      ->type_name("SECONDS")
      ->check(not_empty());
  app.add_option("--repetitions", texts.repetitions, help.repetitions)
      ->type_name("N")
      ->check(not_empty());
  // The accepted names, the type name and the description all come from the format table, so a new
  // format appears in each of them. The help gives the first entry as the default, so the initial
  // text of --format has to be that entry.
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
  // Bound directly to the options, so options must stay alive until the parse is over, just like
  // texts.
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
  if (help.placement) {
    add_value_option(app, "--memory-node", texts.memory_node,
                     "Where the memory goes: local (each worker's share on its own node, by its "
                     "first touch), a NUMA node's number (bound there), or interleave (page by "
                     "page over every node with memory) [local]",
                     "N|local|interleave");
    add_value_option(app, "--cpu-node", texts.cpu_node,
                     "Workers on the cores of NUMA node N alone [every core this process may run "
                     "on]",
                     "N");
  }
  if (help.runs != nullptr) {
    app.add_option("--runs", texts.runs, help.runs)->type_name("N")->check(not_empty());
  }
}

// CLI11 keeps references to the bound members, so this object has to outlive the parse and must
// not move before it. finish_options is meant for afterwards, when the texts are filled.
void RunOptions::add_options(CLI::App& app) {
  add_run_options(app, texts_, options_, RunOptionHelp{});
}

std::string RunOptions::finish_options() { return convert_run_options(texts_, options_); }

const char* run_description() { return kDescription; }
std::string run_footer() { return kernels_help() + sizes_help() + kFooter; }

std::string sizes_help() {
  return std::string(
             "Sizes: a whole number and a unit, as 512MiB or 4096B (a number alone is\n"
             "refused). Units: ") +
         kSizeUnits + ".\n";
}

const char* version() { return MEMBAND_VERSION; }

// Has three forms: "no --threads" without a value, "--strict" for an empty value, and "--threads
// 4" otherwise.
std::string setting_text(const OptionSetting& setting) {
  if (!setting.value) return "no " + setting.name;
  return setting.name + (setting.value->empty() ? "" : " " + *setting.value);
}

// Works from the converted values, not from what was typed, so 1GiB and 1024MiB both give
// "1073741824B". The names and their order are the same for any options, and an option not given
// keeps its place without a value, so two lists can be compared entry by entry.
std::vector<OptionSetting> agreed_options(const measure::Options& options) {
  std::string kernels;
  for (const engine::Kernel kernel : options.kernels) {
    kernels += (kernels.empty() ? "" : ",") + std::string(engine::kernel_name(kernel));
  }
  // A flag that is set has an empty value rather than none, which setting_text prints as the bare
  // name.
  const auto flag = [](bool given) {
    return given ? std::optional<std::string>("") : std::nullopt;
  };
  using Value = std::optional<std::string>;
  // Indexed by the number of the enumerator, so this order must follow StoresChoice: automatic,
  // streaming, cached. An enumerator added there needs a name here, or the index runs past the
  // end.
  const char* const stores[] = {"auto", "nt", "cached"};
  std::string format;
  for (const report::FormatSpec& spec : report::format_table()) {
    if (spec.format == options.format) format = spec.name;
  }
  // memory_check is inverted because the option is the one that turns the check off.
  return {
      {"--threads", options.threads ? Value(std::to_string(*options.threads)) : std::nullopt},
      {"--bind", measure::bind_name(options.bind)},
      {"--size", options.size ? Value(std::to_string(*options.size) + "B") : std::nullopt},
      {"--kernels", kernels},
      {"--stores", stores[static_cast<int>(options.stores)]},
      {"--min-time", report::shortest_number(options.sampling.min_time_s)},
      {"--repetitions", std::to_string(options.sampling.repetitions)},
      {"--timing", engine::timing_name(options.sampling.timing)},
      {"--max-time", options.sampling.max_time_s > 0.0
                         ? Value(report::shortest_number(options.sampling.max_time_s))
                         : std::nullopt},
      {"--runs", std::to_string(options.runs)},
      {"--format", format},
      {"--output", options.output.empty() ? std::nullopt : Value(options.output)},
      {"--strict", flag(options.strict)},
      {"--no-memory-check", flag(!options.memory_check)},
      {"--memory-node", topology::memory_placement_text(options.memory)},
      {"--cpu-node", options.cpu_node ? Value(std::to_string(*options.cpu_node)) : std::nullopt},
  };
}

}  // namespace memband::cli
