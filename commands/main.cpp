// memband's whole program: the command line parsed, the command run.
#include <CLI/CLI.hpp>

#include "commands/commands.hpp"
#include "commands/internal/commands.hpp"
#include "platform/platform.hpp"
#include "report/output.hpp"

namespace memband::commands {

cli::ParseStatus parse_memband(int argc, const char* const* argv, Parsed& parsed,
                               std::string& text) {
  const CommandSpec& plain = command_table().front();
  CLI::App app(plain.description, "memband");
  app.footer(program_footer());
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
      if (std::fflush(stdout) == 0) return kExitOk;
      std::fputs("memband: cannot write to standard output\n", stderr);
      return kExitOutput;
    case cli::ParseStatus::usage_error:
      std::fprintf(stderr, "%s\n", report::printable(text).c_str());
      return kExitUsage;
    case cli::ParseStatus::ok:
      break;
  }
  engine::SteadyClock clock;
  const std::string prefix = message_prefix(*parsed.spec);
  measure::Invocation invocation{cli::version(), &clock, measure::Messages(stderr, prefix),
                                 std::vector<std::string>(argv, argv + argc)};
  return parsed.command->run(invocation);
}

}  // namespace memband::commands
