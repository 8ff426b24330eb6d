#include <CLI/CLI.hpp>

#include "commands/commands.hpp"
#include "commands/internal/compare.hpp"
#include "commands/internal/latency.hpp"
#include "commands/internal/measuring.hpp"
#include "platform/platform.hpp"
#include "report/output.hpp"

namespace memband::commands {

namespace {

using internal::RunCommand;
using internal::SeriesCommand;

// One row per command; a new subcommand is its file and a row here.
const CommandSpec kTable[] = {
    {"", "", cli::run_description(), cli::run_footer,
     [] { return std::unique_ptr<Command>(new RunCommand); }},
    {"sweep", "Bandwidth against array size, from L1d to main memory",
     "memband sweep measures the kernels at array sizes from inside the first-level cache to\n"
     "main memory: one complete memband run per size, each on the same pinned workers.\n",
     internal::sweep_footer,
     [] { return std::unique_ptr<Command>(new SeriesCommand(report::SeriesKind::sweep)); }},
    {"scaling", "Bandwidth against threads, 1, 2, 3, ... up to --threads",
     "memband scaling measures the kernels on 1, 2, 3, ... pinned threads at one size in main\n"
     "memory: one complete memband run per thread count, each added thread on a new core\n"
     "(taking the NUMA nodes in turn where there are several).\n",
     internal::scaling_footer,
     [] { return std::unique_ptr<Command>(new SeriesCommand(report::SeriesKind::scaling)); }},
    {"compare", "Compare two sides of reports: medians, their ratio, its interval, a verdict",
     "memband compare reads the JSON reports of a baseline and a candidate (two machines, a\n"
     "setting before and after, a node against the others, today against last week) and\n"
     "says for every kernel whether the candidate is faster, slower or the same.\n",
     internal::compare_footer, internal::make_compare_command},
    {"latency", "Load-to-use latency against working-set size, from L1d to main memory",
     "memband latency measures how long a load waits for its data, one pinned thread chasing\n"
     "pointers through a random cycle over every cache line of a working set, at sizes from\n"
     "inside the first-level cache to main memory.\n",
     internal::latency_footer,
     [] { return std::unique_ptr<Command>(new internal::LatencyCommand); }},
    {"loaded", "Latency against bandwidth: one core chases while the others load the memory",
     "memband loaded measures the loaded-latency curve: one worker's ns per load in main memory\n"
     "while every other worker runs a bandwidth kernel, from a delay between its blocks that\n"
     "leaves the memory nearly idle down to none.\n",
     internal::loaded_footer, [] { return std::unique_ptr<Command>(new internal::LoadedCommand); }},
};

// "memband sweep --help and memband scaling --help: ..." at the end of memband --help.
std::string subcommands_footer() {
  std::string names;
  for (const CommandSpec& spec : kTable) {
    if (*spec.name == '\0') continue;
    names += std::string(names.empty() ? "" : ", ") + "memband " + spec.name + " --help";
  }
  return "\n\nEach command tells more of itself: " + names + ".";
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

std::string message_prefix(const CommandSpec& spec) {
  return *spec.name == '\0' ? "memband: " : std::string("memband ") + spec.name + ": ";
}

cli::ParseStatus parse_memband(int argc, const char* const* argv, Parsed& parsed,
                               std::string& text) {
  const CommandSpec& plain = kTable[0];
  CLI::App app(plain.description, "memband");
  app.footer(plain.footer() + subcommands_footer());
  app.get_formatter()->column_width(34);
  app.require_subcommand(0, 1);
  bool show_version = false;
  app.add_flag("--version", show_version, "Print the version and exit");
  std::unique_ptr<Command> plain_command = plain.make();
  plain_command->add_options(app);

  struct Subcommand {
    const CommandSpec* spec;
    CLI::App* app;
    std::unique_ptr<Command> command;
  };
  std::vector<Subcommand> subcommands;
  for (const CommandSpec& spec : command_table().subspan(1)) {
    CLI::App* sub = app.add_subcommand(spec.name, spec.summary);
    sub->footer(std::string(spec.description) + "\n" + spec.footer());
    sub->get_formatter()->column_width(34);
    sub->add_flag("--version", show_version, "Print the version and exit");
    std::unique_ptr<Command> made = spec.make();
    made->add_options(*sub);
    subcommands.push_back({&spec, sub, std::move(made)});
  }

  if (const cli::ParseStatus status =
          cli::parse_command_line(app, argc, argv, "memband", show_version, text);
      status != cli::ParseStatus::ok) {
    return status;
  }
  for (Subcommand& sub : subcommands) {
    if (!sub.app->parsed()) continue;
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() > 0) {
        text = std::string("memband: ") + option->get_name() + " comes before '" + sub.spec->name +
               "'; give it after the word " + sub.spec->name;
        return cli::ParseStatus::usage_error;
      }
    }
    if (const std::string wrong = sub.command->finish_options(); !wrong.empty()) {
      text = report::printable(message_prefix(*sub.spec) + wrong);
      return cli::ParseStatus::usage_error;
    }
    parsed = {sub.spec, std::move(sub.command)};
    return cli::ParseStatus::ok;
  }
  if (const std::string wrong = plain_command->finish_options(); !wrong.empty()) {
    text = report::printable(message_prefix(plain) + wrong);
    return cli::ParseStatus::usage_error;
  }
  parsed = {&plain, std::move(plain_command)};
  return cli::ParseStatus::ok;
}

int memband_main(int argc, const char* const* argv) {
  platform::handle_ending_signals();
  Parsed parsed;
  std::string text;
  switch (parse_memband(argc, argv, parsed, text)) {
    case cli::ParseStatus::help:
    case cli::ParseStatus::version:
      std::fputs(text.c_str(), stdout);
      return std::fflush(stdout) == 0
                 ? kExitOk
                 : internal::fail(stderr, kExitOutput, "memband: cannot write to standard output");
    case cli::ParseStatus::usage_error:
      return internal::fail(stderr, kExitUsage, text);
    case cli::ParseStatus::ok:
      break;
  }
  engine::SteadyClock clock;
  Context context;
  context.version = cli::version();
  context.prefix = message_prefix(*parsed.spec);
  context.clock = &clock;
  context.command_line.assign(argv, argv + argc);
  return parsed.command->run(context);
}

}  // namespace memband::commands
