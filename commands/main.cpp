// memband's whole program: the command line parsed, the command run.
#include "commands/commands.hpp"
#include "commands/internal/commands.hpp"
#include "platform/platform.hpp"
#include "report/output.hpp"

namespace memband::commands {

// Builds every command, not just the one asked for, because each must register its options before
// the parse. On ok, parsed takes over the chosen command and the rest are destroyed; on any other
// status parsed is left untouched.
cli::ParseStatus parse_memband(int argc, const char* const* argv, Parsed& parsed,
                               std::string& text) {
  const std::span<const CommandSpec> table = command_table();
  const CommandSpec& plain = table.front();
  std::unique_ptr<Command> plain_command = plain.make();
  std::vector<std::unique_ptr<Command>> commands;
  std::vector<cli::Subcommand> subcommands;
  for (const CommandSpec& spec : table.subspan(1)) {
    commands.push_back(spec.make());
    // The raw pointer stays good while commands grows, since growing moves the unique_ptrs and not
    // the objects they own.
    subcommands.push_back({spec.name, spec.summary,
                           std::string(spec.description) + "\n" + spec.footer(),
                           commands.back().get()});
  }
  const cli::Subcommand* chosen = nullptr;
  const cli::ParseStatus status =
      cli::parse_command_line({"memband", plain.description, program_footer()}, *plain_command,
                              subcommands, argc, argv, chosen, text);
  if (status != cli::ParseStatus::ok) return status;
  if (chosen == nullptr) {
    parsed = {&plain, std::move(plain_command)};
  } else {
    // subcommands and commands share an index, while the table has the plain run in front. For
    // scaling the index is 1 and its row is table[2].
    const std::size_t index = static_cast<std::size_t>(chosen - subcommands.data());
    parsed = {&table[index + 1], std::move(commands[index])};
  }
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
      // The text may still sit in the buffer after fputs, so a full disk or closed pipe can show
      // up only at the flush.
      if (std::fflush(stdout) == 0) return kExitOk;
      std::fputs("memband: cannot write to standard output\n", stderr);
      return kExitOutput;
    case cli::ParseStatus::usage_error:
      std::fprintf(stderr, "%s\n", report::printable(text).c_str());
      return kExitUsage;
    case cli::ParseStatus::ok:
      break;
  }
  // invocation keeps a pointer to the clock, so the clock is declared first and outlives it.
  engine::SteadyClock clock;
  const std::string prefix = message_prefix(*parsed.spec);
  measure::Invocation invocation{cli::version(), &clock, measure::Messages(stderr, prefix),
                                 std::vector<std::string>(argv, argv + argc)};
  return parsed.command->run(invocation);
}

}  // namespace memband::commands
