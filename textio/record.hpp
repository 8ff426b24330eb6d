// Fixed-layout records, their layouts, and the writer of every report record.
//
// Every record is one line of at most 80 characters written with CR LF, complete
// before the call that writes it returns.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "textio/free_format.hpp"
#include "textio/sink.hpp"
#include "textio/value.hpp"

namespace memband::textio {

// How a number is shown in a Fixed field.
enum class FixedStyle {
  // The exact binary value rounded to nearest, ties to even; " Infinity ".
  ExactRounding,
  // Digits from double arithmetic on the magnitude; "++++++++++".
  DigitArithmetic,
};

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

// Writes fixed-layout and free-format records to a sink.
class RecordWriter {
 public:
  RecordWriter(Sink& sink, FreeLayout free_layout, FixedStyle fixed_style)
      : sink_(sink), free_layout_(free_layout), fixed_style_(fixed_style) {}

  // Writes one fixed-layout record (more only when values outlast the layout).
  void write_record(RecordLayout layout, std::initializer_list<Value> values) {
    sink_.write(format_record(layout, values, fixed_style_));
  }
  // Writes one free-format statement.
  void write_free(std::initializer_list<Value> items) {
    sink_.write(format_free(items, free_layout_));
  }

 private:
  Sink& sink_;
  FreeLayout free_layout_;
  FixedStyle fixed_style_;
};

}  // namespace memband::textio
