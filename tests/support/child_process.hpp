// Runs a program as a child process with chosen input and environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace memband::testing {

struct ChildResult {
  int exit_code = -1;  // the exit status, or -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string out;     // standard output, byte for byte
  std::string err;     // standard error
};

struct ChildOptions {
  std::string input;                                      // standard input
  std::map<std::string, std::optional<std::string>> env;  // set, or unset when nullopt
  std::optional<std::string> stdout_path;                 // write standard output there
  bool stderr_to_stdout = false;  // standard error into standard output, in write order
};

// The command that starts `program`: the words of MEMBAND_LAUNCHER (wine, an emulator and
// its arguments) when it is set, else a cross build's emulator, then the program.
std::vector<std::string> program_command(const std::string& program);

// Runs argv[0] (found on PATH) with argv and waits for it; throws when it cannot be
// started or waited for.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace memband::testing
