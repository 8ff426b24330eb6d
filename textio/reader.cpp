/*
 * Turns the first value on a line of console input into a 32-bit integer, or into a failure report
 * and an exit status. read_integer takes lines until one holds more than blanks and cuts out the
 * value; parse_value takes off a repeat count, single_value checks the form, and real_value
 * converts what has a point or an exponent. Error offsets count from the start of the text a
 * helper was handed, so callers shift them into columns of the line. The ReaderStyle passed down
 * picks the accepted forms, the float width and the report's wording.
 */
#include "textio/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace memband::textio {

namespace {

// Under Terse a CR still in the line counts as part of a value, so "5\r" is a syntax error there
// but reads as 5 under Diagnostic.
bool is_blank(char ch, ReaderStyle style) {
  return ch == ' ' || ch == '\t' || (ch == '\r' && style == ReaderStyle::Diagnostic);
}

bool ends_value(char ch, ReaderStyle style) {
  return is_blank(ch, style) || ch == ',' || ch == '/';
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

struct Parsed {
  ReadStatus status;
  std::int32_t value = 0;
  std::size_t error_offset = 0;  // within the value
};

Parsed syntax_error(std::size_t offset) { return {ReadStatus::SyntaxError, 0, offset}; }

// A real number's integer part, cut toward zero, when it fits 32 bits.
Parsed truncated(double real) {
  // The bounds lie one past the 32-bit range because the cast drops the fraction: 2147483647.9
  // still fits as 2147483647. The test comes first since casting a double outside the range is
  // undefined, and its negated form also rejects NaN.
  if (!(real > -2147483649.0 && real < 2147483648.0)) return {ReadStatus::OutOfRange};
  return {ReadStatus::Assigned, static_cast<std::int32_t>(real)};
}

// The power of ten of the first significant digit of a checked real, for telling an
// overflow from an underflow; saturates instead of overflowing.
long long scientific_exponent(std::string_view mantissa, long long exponent) {
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  // "870" gives 2, "8.7" gives 0 and "0.05" gives 1 - 3 = -2. Without a point, the mantissa's
  // length serves as the point's position.
  const long long position = first < point ? static_cast<long long>(point - first) - 1
                                           : -static_cast<long long>(first - point);
  return position + exponent;
}

// "8.7", "-8.9e0", "8d0": cut toward zero after conversion to double or float.
Parsed real_value(std::string_view sign, std::string_view mantissa, std::string_view exponent,
                  ReaderStyle style) {
  // from_chars accepts no leading plus, so a "+" is dropped here; the exponent is rebuilt below
  // with "e" because "d" is unknown to it.
  std::string text(sign == "-" ? "-" : "");
  text.append(mantissa);
  long long exponent_value = 0;
  if (!exponent.empty()) {
    const bool negative = exponent.front() == '-';
    const std::size_t digits = exponent.find_first_of("0123456789");
    for (const char ch : exponent.substr(digits)) {
      exponent_value = std::min(exponent_value * 10 + (ch - '0'), 1000000000LL);
    }
    if (negative) exponent_value = -exponent_value;
    text += 'e';
    text += std::to_string(exponent_value);
  }
  const char* begin = text.data();
  const char* end = begin + text.size();
  double real = 0.0;
  std::from_chars_result result;
  if (style == ReaderStyle::Terse) {
    result = std::from_chars(begin, end, real);
  } else {
    // The narrower type shows in the result: "16777217.0" becomes 16777216 here, and
    // "2147483647.0" rounds up to 2147483648 and is out of range.
    float single = 0.0f;
    result = std::from_chars(begin, end, single);
    real = single;
  }
  if (result.ec == std::errc::result_out_of_range) {
    // 1e-400 underflows to 0; 1e400 does not fit.
    if (scientific_exponent(mantissa, exponent_value) < 0) return {ReadStatus::Assigned, 0};
    return {ReadStatus::OutOfRange};
  }
  return truncated(real);
}

// One value without a repeat count: [sign] digits, a real, or (memband_d_ms) T / F.
Parsed single_value(std::string_view value, ReaderStyle style) {
  if (style == ReaderStyle::Diagnostic) {
    // Only the first letter after an optional point counts, so ".TRUE.", "t" and "Txyz" read as 1,
    // while ".5" goes on to the number rules.
    const std::string_view logical = value.starts_with('.') ? value.substr(1) : value;
    if (!logical.empty()) {
      const char first = logical.front();
      if (first == 'T' || first == 't') return {ReadStatus::Assigned, 1};
      if (first == 'F' || first == 'f') return {ReadStatus::Assigned, 0};
    }
  }
  std::size_t i = 0;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  const std::size_t mantissa_begin = i;
  std::size_t digit_count = 0;
  while (i < value.size() && is_digit(value[i])) ++i, ++digit_count;
  const std::string_view sign = value.substr(0, mantissa_begin);
  // Plain digits skip floating point, so "16777217" stays exact in both styles. A digit was
  // counted, so value.front() exists.
  if (i == value.size() && digit_count > 0) {
    // from_chars takes a "-" but no "+", so -2147483648 fits as it should.
    const char* begin = value.data() + (value.front() == '+' ? 1 : 0);
    std::int32_t integer = 0;
    const auto result = std::from_chars(begin, value.data() + value.size(), integer);
    if (result.ec == std::errc::result_out_of_range) return {ReadStatus::OutOfRange};
    return {ReadStatus::Assigned, integer};
  }
  if (i < value.size() && value[i] == '.') {
    ++i;
    while (i < value.size() && is_digit(value[i])) ++i, ++digit_count;
  }
  // digit_count covers both sides of the point, so "5." and ".5" pass while "." and "-" fail at
  // offset 1.
  if (digit_count == 0) return syntax_error(i);
  const std::string_view mantissa = value.substr(mantissa_begin, i - mantissa_begin);
  std::string_view exponent;
  if (i < value.size() &&
      (value[i] == 'e' || value[i] == 'E' || value[i] == 'd' || value[i] == 'D')) {
    const std::size_t exponent_begin = ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    const std::size_t exponent_digits = i;
    while (i < value.size() && is_digit(value[i])) ++i;
    if (i == exponent_digits) return syntax_error(i);
    exponent = value.substr(exponent_begin, i - exponent_begin);
  }
  // Left-over characters fail where the number stopped: "12abc" gives offset 2.
  if (i != value.size()) return syntax_error(i);
  return real_value(sign, mantissa, exponent, style);
}

// A value, or r*v: v read by the same rules, r a positive count; "r*" is a null value.
Parsed parse_value(std::string_view value, ReaderStyle style) {
  const std::size_t star = value.find('*');
  if (star == std::string_view::npos) return single_value(value, style);
  const std::string_view count = value.substr(0, star);
  if (count.empty()) return syntax_error(0);
  for (std::size_t i = 0; i < count.size(); ++i) {
    if (!is_digit(count[i])) return syntax_error(i);
  }
  if (count.find_first_not_of('0') == std::string_view::npos) {
    return {ReadStatus::ZeroRepeatCount, 0, 0};
  }
  const std::string_view repeated = value.substr(star + 1);
  if (repeated.empty()) return {ReadStatus::NoValue};
  Parsed parsed = single_value(repeated, style);
  // "2*4x" fails at offset 1 of "4x"; adding 1 + 1 makes it 3, the place of the "x" in the whole
  // value.
  parsed.error_offset += star + 1;
  return parsed;
}

}  // namespace

// What follows the value on its line is dropped: "5 6" gives 5, and the next call begins with
// another line.
ReadResult read_integer(LineSource& in, ReaderStyle style) {
  for (;;) {
    std::optional<std::string> line = in.next_line();
    if (!line) {
      ReadResult end_of_input;
      end_of_input.status = ReadStatus::EndOfInput;
      return end_of_input;
    }
    std::size_t start = 0;
    while (start < line->size() && is_blank((*line)[start], style)) ++start;
    if (start == line->size()) continue;  // blank lines come before the value

    ReadResult result;
    result.line = std::move(*line);
    const char first = result.line[start];
    // A slash ends the read; a comma first on the line is a null value.
    if (first == '/' || first == ',') {
      result.status = ReadStatus::NoValue;
      return result;
    }
    std::size_t end = start;
    while (end < result.line.size() && !ends_value(result.line[end], style)) ++end;
    const Parsed parsed =
        parse_value(std::string_view(result.line).substr(start, end - start), style);
    result.status = parsed.status;
    result.value = parsed.value;
    // For a number out of range this is where the number starts, which is just after the star when
    // it has a repeat count.
    result.column = start + parsed.error_offset;
    return result;
  }
}

namespace {

struct ErrorText {
  int number;
  std::string_view text;
};

// Statuses without a case share the default: a zero repeat count reports 59 under Terse, and a
// number out of range 140 under Diagnostic.
ErrorText error_text(ReadStatus status, ReaderStyle style) {
  if (style == ReaderStyle::Terse) {
    switch (status) {
      case ReadStatus::EndOfInput:
        return {24, "end-of-file during read"};
      case ReadStatus::OutOfRange:
        return {64, "input conversion error"};
      default:
        return {59, "syntax error in free-format input"};
    }
  }
  switch (status) {
    case ReadStatus::EndOfInput:
      return {153, "end of file on input"};
    case ReadStatus::ZeroRepeatCount:
      return {138, "invalid repetition value"};
    default:
      return {140, "invalid integer"};
  }
}

// The input line as the report shows it: at most 72 columns around the error, control
// characters as "?", and a marker line under the failing column.
std::string line_window(const std::string& line, std::size_t column) {
  constexpr std::size_t kWindow = 72;
  // In a line of 100 characters with the error at column 50, the window starts at 14 and the
  // marker stands 36 columns in. first does not exceed column, so the subtraction below cannot
  // wrap.
  const std::size_t first =
      column > kWindow / 2 && line.size() > kWindow ? column - kWindow / 2 : 0;
  std::string shown = line.substr(first, kWindow);
  for (char& ch : shown) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare below 0x20 and
    // turn into "?". Replacing one character by one keeps the marker under its column.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) ch = '?';
  }
  return "    " + shown + "\n    " + std::string(column - first, ' ') + "^\n";
}

}  // namespace

std::string failed_read_report(const ReadResult& failure, ReaderStyle style, ReadPlace place,
                               int lines_read) {
  const ErrorText error = error_text(failure.status, style);
  const std::string device(place.device);
  const std::string routine(place.routine);
  const std::string statement = std::to_string(place.statement);
  std::string report;
  if (style == ReaderStyle::Terse) {
    report += "memband_d: severe (" + std::to_string(error.number) + "): ";
    report += std::string(error.text) + ", unit -4, file " + device + "\n";
    report += "Active routines:\n";
    report += "  " + routine + ", free-format read " + statement + "\n";
    report += "  MEMBAND, main program\n";
    return report;
  }
  char number[8];
  std::snprintf(number, sizeof number, "%03d", error.number);
  report += "\n\n";
  report += "memband_d_ms: run-time error " + std::string(number) + ": " + std::string(error.text);
  report += "\n  routine " + routine + ", read statement " + statement + "\n";
  report += "  statement: free-format READ\n";
  report += "  unit 5, connected to " + device + "\n";
  report += "  form: FORMATTED, access: SEQUENTIAL\n";
  report += "  records read: " + std::to_string(lines_read) + ", records written: 0\n";
  if (failure.status == ReadStatus::EndOfInput) {
    report += "  current input line: none (end of input)\n";
  } else {
    report += "  current input line:\n" + line_window(failure.line, failure.column);
  }
  report += "Active routines:\n";
  report += "  " + routine + "\n";
  report += "  MEMBAND (main program)\n";
  report += "End of diagnostics\n";
  return report;
}

int failed_read_status(const ReadResult& failure, ReaderStyle style) {
  if (style == ReaderStyle::Diagnostic) return 1;
  // Error 59 gives 0xC000003B. The sum is made in unsigned because it exceeds the int range; as an
  // int the status is negative.
  return static_cast<int>(0xC0000000u +
                          static_cast<unsigned>(error_text(failure.status, style).number));
}

void read_integer_or_exit(LineSource& in, ReaderStyle style, ReadPlace place,
                          std::int32_t& target) {
  const ReadResult result = read_integer(in, style);
  // NoValue leaves target as it was, so the caller must give it a value beforehand.
  if (result.status == ReadStatus::Assigned) target = result.value;
  if (result.status == ReadStatus::Assigned || result.status == ReadStatus::NoValue) return;
  // Everything the report has written so far goes out before the failure report.
  std::fflush(stdout);
  const std::string report = failed_read_report(result, style, place, in.lines_read());
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  std::exit(failed_read_status(result, style));
}

}  // namespace memband::textio
