// memband's commands: the plain run and each subcommand (sweep, scaling, ...), one row of a
// table each. A command adds its options to the command line, checks them once, then runs.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "measure/measure.hpp"

namespace memband::commands {

// One command of memband: its options on the command line (cli::Command), and its run.
class Command : public cli::Command {
 public:
  // Runs; returns the exit status, having said on invocation.messages what went wrong.
  virtual int run(measure::Invocation& invocation) = 0;
};

// One row of the command table.
struct CommandSpec {
  const char* name;         // "sweep"; "" for the plain run
  const char* summary;      // its line in memband --help
  const char* description;  // its --help's first paragraph
  std::string (*footer)();  // its --help's end: rules, examples, exit statuses
  std::unique_ptr<Command> (*make)();
};

// Every command, the plain run first.
std::span<const CommandSpec> command_table();

// memband --help's end: the plain run's footer and a line naming each command's --help.
std::string program_footer();

// "memband sweep: " for the command named "sweep", "memband: " for the plain run.
std::string message_prefix(const CommandSpec& spec);

// A command line's command and its row of the table.
struct Parsed {
  const CommandSpec* spec = nullptr;
  std::unique_ptr<Command> command;
};

// Fills `parsed` from a memband command line; `text` holds the help or version text
// (help, version) or one line saying what is wrong (usage_error).
cli::ParseStatus parse_memband(int argc, const char* const* argv, Parsed& parsed,
                               std::string& text);

// memband's whole program: parses, runs the command, returns the exit status.
int memband_main(int argc, const char* const* argv);

}  // namespace memband::commands
