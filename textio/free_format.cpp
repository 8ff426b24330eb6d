#include <string>
#include <variant>

#include "textio/free_format.hpp"
#include "textio/internal/fields.hpp"

namespace memband::textio {

namespace {

using internal::free_double_field;
using internal::free_int_field;

constexpr std::size_t kRecordColumns = 80;

// The record a statement is filling, and the finished records before it.
class FreeRecords {
 public:
  std::size_t free_columns() const { return kRecordColumns - line_.size(); }
  bool empty() const { return line_.empty(); }
  void place(std::string_view characters) { line_.append(characters); }
  void place(char character) { line_.push_back(character); }
  // Writes the current record and begins a new, empty one.
  void next_record() {
    out_ += line_;
    out_ += kRecordEnd;
    line_.clear();
  }
  // Ends the statement: an empty record becomes a single blank.
  std::string finish() {
    if (line_.empty()) line_.push_back(' ');
    next_record();
    return std::move(out_);
  }

 private:
  std::string line_;
  std::string out_;
};

bool is_text(const Value& item) { return std::holds_alternative<std::string_view>(item); }

std::string number_field(const Value& item, FreeLayout layout) {
  if (std::holds_alternative<std::int32_t>(item)) {
    return free_int_field(std::get<std::int32_t>(item), layout);
  }
  return free_double_field(std::get<double>(item), layout);
}

// Layout A: a number's field stands where it falls; a blank begins a record that begins
// with a text; a text is broken only when it cannot fit a whole record.
std::string layout_a(std::span<const Value> items) {
  FreeRecords records;
  bool record_start = true;
  for (const Value& item : items) {
    if (!is_text(item)) {
      const std::string field = number_field(item, FreeLayout::A);
      if (records.free_columns() < field.size()) {
        records.next_record();
      }
      records.place(field);
      record_start = false;
      continue;
    }
    std::string_view rest = std::get<std::string_view>(item);
    const std::size_t free_at_start = records.free_columns();
    if (record_start && rest.size() <= free_at_start) {
      records.place(' ');
      record_start = false;
    }
    if (rest.size() > free_at_start && !records.empty()) {
      records.next_record();
      record_start = true;
    }
    // The blank of a new record comes before the fit is judged, so no record passes 80.
    for (;;) {
      if (record_start) {
        records.place(' ');
        record_start = false;
      }
      if (rest.size() <= records.free_columns()) break;
      const std::size_t part = records.free_columns();
      records.place(rest.substr(0, part));
      rest.remove_prefix(part);
      records.next_record();
      record_start = true;
    }
    records.place(rest);
  }
  return records.finish();
}

// Layout B: a blank before every number and before a text that follows a number or
// begins a record; texts are broken wherever column 80 falls.
std::string layout_b(std::span<const Value> items) {
  FreeRecords records;
  bool after_number = false;
  for (const Value& item : items) {
    if (!is_text(item)) {
      const std::string field = number_field(item, FreeLayout::B);
      if (records.free_columns() < field.size() + 1) records.next_record();
      records.place(' ');
      records.place(field);
      after_number = true;
      continue;
    }
    if (records.free_columns() < 2) records.next_record();
    if (records.empty() || after_number) records.place(' ');
    for (const char character : std::get<std::string_view>(item)) {
      if (records.free_columns() == 0) {
        records.next_record();
        records.place(' ');
      }
      records.place(character);
    }
    after_number = false;
  }
  return records.finish();
}

}  // namespace

std::string format_free(std::span<const Value> items, FreeLayout layout) {
  return layout == FreeLayout::A ? layout_a(items) : layout_b(items);
}

}  // namespace memband::textio
