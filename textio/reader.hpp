// The console reader: one integer read free-format, and the report and exit status of a
// read that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/lines.hpp"

namespace memband::textio {

// The reading rules and the failure report of one program.
enum class ReaderStyle {
  // memband_d: reals read as double; a failure gives one "severe" line and a trace and
  // ends with 0xC0000000 + its error number (59, 24, 64).
  Terse,
  // memband_d_ms: CR is a blank, reals read as float, T and F read as 1 and 0; a failure
  // gives a full diagnostic with the line and ends with 1 (errors 140, 153, 138).
  Diagnostic,
};

// Where a free-format read found its value, or why it found none.
enum class ReadStatus {
  Assigned,         // a value was read into the variable
  NoValue,          // a slash or a null value: the variable keeps what it held
  SyntaxError,      // no value of an accepted form
  EndOfInput,       // the input ended before a value was found
  OutOfRange,       // a well-formed number that does not fit 32 bits
  ZeroRepeatCount,  // r*v with r = 0
};

// The outcome of one read and what a failure report shows of it.
struct ReadResult {
  ReadStatus status = ReadStatus::NoValue;
  std::int32_t value = 0;  // when Assigned
  std::string line;        // the line the value was looked for on
  std::size_t column = 0;  // where in `line` the error was found
};

// Reads one integer free-format, starting on a new line.
ReadResult read_integer(LineSource& in, ReaderStyle style);

// Names the read statement and its device in a failure report.
struct ReadPlace {
  std::string_view routine;  // "REALSIZE"
  int statement;             // 1 for the first read of the routine, 2 for the second
  std::string_view device;   // the console input device, "CONIN$" on Windows
};

// The report of a failed read as the program writes it to standard error.
std::string failed_read_report(const ReadResult& failure, ReaderStyle style, ReadPlace place,
                               int lines_read);

// The exit status after a failed read: 0xC0000000 + error number, or 1.
int failed_read_status(const ReadResult& failure, ReaderStyle style);

// Reads one integer into `target`; a failed read flushes standard output, writes its
// report to standard error and ends the program.
void read_integer_or_exit(LineSource& in, ReaderStyle style, ReadPlace place, std::int32_t& target);

}  // namespace memband::textio
