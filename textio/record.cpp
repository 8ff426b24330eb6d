/*
 * Lays values out in fixed-layout records. format_record walks the layout with a LayoutWalk, which
 * formats the values and passes characters and skips to its RecordBuilder; finishing a record
 * appends it to the output. The position in the values is kept across nested groups and repeated
 * passes, so a value is taken once, and while values remain the layout is walked again from
 * resume_point.
 */
#include <cassert>
#include <string>
#include <variant>

#include "textio/internal/fields.hpp"
#include "textio/record.hpp"

namespace memband::textio {

namespace {

using internal::append_fixed_field;
using internal::append_int_field;

// One record being built: characters are stored from the current column on; columns
// passed by Skip become blanks only when something is stored beyond them.
class RecordBuilder {
 public:
  // "AB", a skip of 3 and "C" give "AB   C"; without the "C" the record ends after "AB". Skips
  // must not be negative: resize would then cut off stored characters.
  void store(std::string_view characters) {
    if (characters.empty()) return;  // nothing stored: skipped columns stay out
    line_.resize(column_, ' ');
    line_.append(characters);
    column_ = line_.size();
  }
  void skip(int columns) { column_ += static_cast<std::size_t>(columns); }
  void finish(std::string& out) {
    out += line_;
    out += kRecordEnd;
    line_.clear();
    column_ = 0;
  }

 private:
  std::string line_;
  std::size_t column_ = 0;
};

enum class WalkEnd { OutOfValues, EndOfItems };

class LayoutWalk {
 public:
  LayoutWalk(std::span<const Value> values, FixedStyle style) : values_(values), style_(style) {}

  WalkEnd walk(RecordLayout items) {
    for (const LayoutItem& item : items) {
      switch (item.kind) {
        case ItemKind::Literal:
          record_.store(item.literal);
          break;
        case ItemKind::Skip:
          record_.skip(item.width);
          break;
        case ItemKind::Group:
          // For a Group, width is the number of repetitions; 0 leaves the group out.
          for (int pass = 0; pass < item.width; ++pass) {
            // Running out inside a group must end the outer walks too, or literals after the group
            // would still be written.
            if (walk(item.group) == WalkEnd::OutOfValues) return WalkEnd::OutOfValues;
          }
          break;
        case ItemKind::Text:
        case ItemKind::Int:
        case ItemKind::Fixed:
          if (next_ == values_.size()) return WalkEnd::OutOfValues;
          store_field(item, values_[next_++]);
          break;
      }
    }
    return WalkEnd::EndOfItems;
  }

  bool values_left() const { return next_ < values_.size(); }
  std::size_t values_taken() const { return next_; }
  void finish_record(std::string& out) { record_.finish(out); }

 private:
  // A text is stored at its own length, without regard to item.width. A value of the wrong kind
  // stops at the assert, or shows as asterisks where NDEBUG removes it.
  void store_field(const LayoutItem& item, const Value& value) {
    std::string field;
    if (item.kind == ItemKind::Text && std::holds_alternative<std::string_view>(value)) {
      field = std::get<std::string_view>(value);
    } else if (item.kind == ItemKind::Int && std::holds_alternative<std::int32_t>(value)) {
      append_int_field(field, std::get<std::int32_t>(value), item.width);
    } else if (item.kind == ItemKind::Fixed && std::holds_alternative<double>(value)) {
      append_fixed_field(field, std::get<double>(value), item.width, item.decimals, style_);
    } else {
      assert(!"value kind does not match its layout item");
      field.assign(static_cast<std::size_t>(item.width), '*');
    }
    record_.store(field);
  }

  std::span<const Value> values_;
  FixedStyle style_;
  std::size_t next_ = 0;
  RecordBuilder record_;
};

// Where the walk resumes when values outlast the layout: its last top-level Group.
RecordLayout resume_point(RecordLayout layout) {
  // The result runs from that group to the end of the layout, including items after it; without a
  // group the whole layout repeats.
  for (std::size_t i = layout.size(); i-- > 0;) {
    if (layout[i].kind == ItemKind::Group) return layout.subspan(i);
  }
  return layout;
}

}  // namespace

// Two Int items and five values give three records, the last with one field; four values give two,
// with no empty third. Without values there is still one record, holding what comes before the
// first item that needs a value.
std::string format_record(RecordLayout layout, std::span<const Value> values, FixedStyle style) {
  std::string out;
  LayoutWalk walk(values, style);
  RecordLayout items = layout;
  for (;;) {
    const std::size_t taken_before = walk.values_taken();
    const WalkEnd end = walk.walk(items);
    walk.finish_record(out);
    // A pass that takes no value could never use up the rest.
    if (end == WalkEnd::OutOfValues || !walk.values_left() || walk.values_taken() == taken_before) {
      return out;
    }
    items = resume_point(layout);
  }
}

}  // namespace memband::textio
