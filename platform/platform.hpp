// The few operating-system services MEMBAND needs, behind one portable interface.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace memband::platform {

// Local wall-clock time of day, as the operating system reports it.
struct LocalTimeFields {
  int hour = 0;         // 0..23
  int minute = 0;       // 0..59
  int second = 0;       // 0..59
  int millisecond = 0;  // 0..999, sub-millisecond remainder dropped
};

// Local time from the system's own zone settings (Windows: GetLocalTime).
LocalTimeFields system_local_time();

// Local time the C runtime way (Windows: _ftime, then localtime, which honours TZ).
LocalTimeFields runtime_local_time();

// Makes standard output binary, so that a record's CR LF reaches a file or pipe unchanged.
void use_binary_stdout();

// The name of the console input device ("CONIN$" on Windows).
const char* console_input_name();

// Asks for transparent huge pages on [begin, begin + bytes); a no-op where unsupported.
void advise_huge_pages(void* begin, std::size_t bytes);

// Fresh anonymous memory of `bytes` on an `alignment` boundary (a power of two, a multiple
// of the page size), none of its pages touched: a binding made before the first touch
// decides where each goes, as reused memory could not; nullptr when it cannot be had. POSIX
// only (nullptr elsewhere). unmap_fresh_memory() gives it back, with the same `bytes`.
void* map_fresh_memory(std::size_t bytes, std::size_t alignment);
void unmap_fresh_memory(void* begin, std::size_t bytes);

// POSIX only, for the programs that write reports: from here on SIGPIPE and SIGXFSZ are
// ignored (a write that fails is reported as such), and SIGINT, SIGTERM and SIGHUP first
// remove the temporary files made by create_temporary() and kill the child noted by
// kill_child_on_ending_signals(), then end the program as they would have.
void handle_ending_signals();

// Makes a new file from `pattern` ("dir/.name.XXXXXX.svg", whose X's it replaces, with
// `suffix_length` bytes after them) and opens it to write; the file is removed if an ending
// signal comes before forget_temporary(). -1, with errno set, when it could not.
int create_temporary(std::string& pattern, int suffix_length);

// The temporary file `path` was renamed or removed: an ending signal leaves it alone.
void forget_temporary(const std::string& path);

// The child process `pid` (0: none) is killed when an ending signal comes.
void kill_child_on_ending_signals(int pid);

// What became of a program run by run_program().
struct ProgramRun {
  bool started = false;
  int exit_code = -1;      // its exit status; -1 when it did not exit on its own
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // still running at its bound, and ended
  bool too_much = false;   // wrote more than it may, and ended
  std::string output;      // its standard output, as far as it was read
  std::string error;       // why it could not be started or waited for; "" when it could
};

// POSIX only: runs `argv` (its first word a path, or a name looked for on the PATH) as a
// child with that argument vector, never through a shell; its standard input /dev/null,
// its standard output captured (at most `most_output` bytes), its standard error this
// program's. It is given `seconds`: then asked to end (SIGTERM) and, 5 s later, killed; an
// ending signal to this program kills it (kill_child_on_ending_signals()).
ProgramRun run_program(const std::vector<std::string>& argv, double seconds,
                       std::size_t most_output);

}  // namespace memband::platform
