// Report records: fixed-layout records, free-format records, and the sinks they go to.
//
// Every record is one line of at most 80 characters written with CR LF, complete
// before the call that writes it returns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace memband::textio {

// One value of a record: a string, a 32-bit integer or a double.
using Value = std::variant<std::string_view, std::int32_t, double>;

// The bytes that end every record.
inline constexpr std::string_view kRecordEnd = "\r\n";

// Where whole records go; each call receives one or more complete records.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes complete records, their CR LF included.
  virtual void write(std::string_view records) = 0;
};

// Keeps everything written, for tests.
class StringSink final : public Sink {
 public:
  void write(std::string_view records) override { text_.append(records); }
  // Everything written so far.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Standard output, flushed after each write so records and prompts appear at once.
class StdoutSink final : public Sink {
 public:
  void write(std::string_view records) override;
  // True when any write or flush to standard output has failed.
  bool failed() const { return error_ != 0; }
  // The errno of the first failure, or 0.
  int error() const { return error_; }

 private:
  int error_ = 0;
};

// How `memband_d` and `memband_d_ms` show a number in a Fixed field.
enum class FixedStyle {
  // memband_d: the exact binary value rounded to nearest, ties to even; " Infinity ".
  ExactRounding,
  // memband_d_ms: digits from double arithmetic on the magnitude; "++++++++++".
  DigitArithmetic,
};

// How free-format records are laid out: A in `memband_d`, B in `memband_d_ms`.
enum class FreeLayout { A, B };

// The choices of one program for the writers.
struct Dialect {
  FreeLayout free_layout;
  FixedStyle fixed_style;
};

// ---- Fixed-layout records -------------------------------------------------------------------

// The kinds of layout item.
enum class ItemKind { Literal, Skip, Text, Int, Fixed, Group };

// One item of a record layout; build items with the functions below.
struct LayoutItem {
  ItemKind kind;
  std::string_view literal = {};           // Literal: its characters
  int width = 0;                           // Skip: columns; Int, Fixed: field width; Group: count
  int decimals = 0;                        // Fixed: digits after the point
  std::span<const LayoutItem> group = {};  // Group: its items
};

// A constant, ordered list of layout items.
using RecordLayout = std::span<const LayoutItem>;

// Stores `text` from the current column on.
constexpr LayoutItem Literal(std::string_view text) { return {ItemKind::Literal, text}; }
// Moves the current column `columns` places right.
constexpr LayoutItem Skip(int columns) { return {ItemKind::Skip, {}, columns}; }
// Takes a string value at its full length.
constexpr LayoutItem Text() { return {ItemKind::Text}; }
// Takes an integer value, right-justified in `width` columns.
constexpr LayoutItem Int(int width) { return {ItemKind::Int, {}, width}; }
// Takes a double, `decimals` digits after the point, right-justified in `width` columns.
constexpr LayoutItem Fixed(int width, int decimals) {
  return {ItemKind::Fixed, {}, width, decimals};
}
// Repeats `items` `count` times.
constexpr LayoutItem Group(int count, std::span<const LayoutItem> items) {
  return {ItemKind::Group, {}, count, 0, items};
}

namespace layout_items {
inline constexpr LayoutItem kSize[] = {Skip(1), Text(), Int(10)};
inline constexpr LayoutItem kMemory[] = {Skip(1), Text(), Int(4), Text()};
inline constexpr LayoutItem kTrials[] = {Skip(1), Text(), Int(3), Text(), Text()};
inline constexpr LayoutItem kGranularity[] = {Skip(1), Text(), Int(6), Text()};
inline constexpr LayoutItem kHeader[] = {Literal("Function"), Skip(5),
                                         Literal("Rate (MB/s)  RMS time   Min time  Max time")};
inline constexpr LayoutItem kRowNumbers[] = {Fixed(10, 4), Skip(2)};
inline constexpr LayoutItem kRow[] = {Text(), Group(4, kRowNumbers)};
inline constexpr LayoutItem kDigits[] = {Skip(1), Text(), Int(2), Text()};
inline constexpr LayoutItem kAssume[] = {Skip(1), Text(), Int(1), Text()};
inline constexpr LayoutItem kPlain[] = {Text()};
}  // namespace layout_items

// The layouts of the report's fixed-layout records.
inline constexpr RecordLayout SizeLayout{layout_items::kSize};
inline constexpr RecordLayout MemoryLayout{layout_items::kMemory};
inline constexpr RecordLayout TrialsLayout{layout_items::kTrials};
inline constexpr RecordLayout GranularityLayout{layout_items::kGranularity};
inline constexpr RecordLayout HeaderLayout{layout_items::kHeader};
inline constexpr RecordLayout RowLayout{layout_items::kRow};
inline constexpr RecordLayout DigitsLayout{layout_items::kDigits};
inline constexpr RecordLayout AssumeLayout{layout_items::kAssume};
inline constexpr RecordLayout PlainLayout{layout_items::kPlain};

// Builds the fixed-layout record(s) of `layout` and `values`, CR LF included.
std::string format_record(RecordLayout layout, std::span<const Value> values, FixedStyle style);

// Builds the free-format record(s) of one statement, CR LF included.
std::string format_free(std::span<const Value> items, FreeLayout layout);

// Writes records to a sink in one program's dialect.
class RecordWriter {
 public:
  RecordWriter(Sink& sink, Dialect dialect) : sink_(sink), dialect_(dialect) {}

  // Writes one fixed-layout record (more only when values outlast the layout).
  void write_record(RecordLayout layout, std::initializer_list<Value> values) {
    sink_.write(format_record(layout, values, dialect_.fixed_style));
  }
  // Writes one free-format statement.
  void write_free(std::initializer_list<Value> items) {
    sink_.write(format_free(items, dialect_.free_layout));
  }
  // The dialect this writer was made with.
  Dialect dialect() const { return dialect_; }

 private:
  Sink& sink_;
  Dialect dialect_;
};

// ---- Console input ------------------------------------------------------------------------

// Lines of input, their line feed removed, counted as they are taken.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line, or nothing at the end of the input.
  std::optional<std::string> next_line() {
    std::optional<std::string> line = read_line();
    if (line) ++lines_read_;
    return line;
  }
  // How many lines have been taken so far.
  int lines_read() const { return lines_read_; }

 private:
  // The next line of the source itself.
  virtual std::optional<std::string> read_line() = 0;

  int lines_read_ = 0;
};

// Standard input, line by line; any line length, NUL bytes included.
class StdinLines final : public LineSource {
  std::optional<std::string> read_line() override;
};

// Lines given up front, for tests; the end of input after the last.
class StringLines final : public LineSource {
 public:
  explicit StringLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}

 private:
  std::optional<std::string> read_line() override {
    if (next_ == lines_.size()) return std::nullopt;
    return lines_[next_++];
  }

  std::vector<std::string> lines_;
  std::size_t next_ = 0;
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

// The reading rules of `memband_d` and of `memband_d_ms`.
enum class InputDialect {
  memband_d,     // reals read as double; 59/24/64 reports, exit 0xC0000000 + number
  memband_d_ms,  // CR is a blank, reals read as float, T/F; 140/153/138 reports, exit 1
};

// The outcome of one read and what a failure report shows of it.
struct ReadResult {
  ReadStatus status = ReadStatus::NoValue;
  std::int32_t value = 0;  // when Assigned
  std::string line;        // the line the value was looked for on
  std::size_t column = 0;  // where in `line` the error was found
};

// Reads one integer free-format, starting on a new line.
ReadResult read_integer(LineSource& in, InputDialect dialect);

// Names the read statement in a failure report.
struct ReadPlace {
  std::string_view routine;  // "REALSIZE"
  int statement;             // 1 for the first read of the routine, 2 for the second
};

// The report of a failed read as the program writes it to standard error.
std::string failed_read_report(const ReadResult& failure, InputDialect dialect, ReadPlace place,
                               int lines_read);

// The exit status after a failed read: 0xC0000000 + error number, or 1.
int failed_read_status(const ReadResult& failure, InputDialect dialect);

// Reads one integer into `target`; a failed read flushes standard output, writes its
// report to standard error and ends the program.
void read_integer_or_exit(LineSource& in, InputDialect dialect, ReadPlace place,
                          std::int32_t& target);

}  // namespace memband::textio
