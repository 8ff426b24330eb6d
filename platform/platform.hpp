// The few operating-system services MEMBAND needs, behind one portable interface.
#pragma once

#include <cstddef>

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

}  // namespace memband::platform
