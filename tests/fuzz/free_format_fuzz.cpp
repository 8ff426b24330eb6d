// Fuzz target for the free-format writer, both layouts, and the fixed-layout writer's
// fields: the input is decoded into a list of text, integer and double items. Contracts:
// every record is at most 80 columns and ends in CR LF, nothing follows the last one, and
// every character of every text reaches the output in order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textio/free_format.hpp"
#include "textio/record.hpp"

namespace {

[[noreturn]] void broken(const char* contract) {
  std::fprintf(stderr, "contract broken: %s\n", contract);
  std::abort();
}

void check_records(const std::string& out, const std::string& texts) {
  std::size_t begin = 0;
  std::string shown;
  for (std::size_t end; (end = out.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    if (end - begin > 80) broken("record over 80 columns");
    if (end == begin) broken("empty record");
    shown.append(out, begin, end - begin);
  }
  if (begin != out.size()) broken("output after the last CR LF");
  // The texts appear in order, as a subsequence of what was written.
  std::size_t at = 0;
  for (const char ch : texts) {
    at = shown.find(ch, at);
    if (at == std::string::npos) broken("text lost");
    ++at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace memband::textio;
  std::vector<std::string> strings;
  strings.reserve(size);
  std::vector<Value> items;
  std::string texts;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t kind = data[i++] % 3;
    if (kind == 0) {
      const std::size_t length = i < size ? data[i++] % 160 : 0;
      std::string text;
      for (std::size_t k = 0; k < length && i < size; ++k, ++i) {
        const char ch = static_cast<char>(data[i]);
        text.push_back(ch == '\r' || ch == '\n' ? '.' : ch);  // texts never hold line ends
      }
      texts += text;
      strings.push_back(std::move(text));
      items.emplace_back(std::string_view(strings.back()));
    } else if (kind == 1) {
      std::int32_t value = 0;
      const std::size_t n = std::min<std::size_t>(sizeof value, size - i);
      std::memcpy(&value, data + i, n);
      i += n;
      items.emplace_back(value);
    } else {
      double value = 0;
      const std::size_t n = std::min<std::size_t>(sizeof value, size - i);
      std::memcpy(&value, data + i, n);
      i += n;
      items.emplace_back(value);
    }
  }
  for (const FreeLayout layout : {FreeLayout::A, FreeLayout::B}) {
    check_records(format_free(items, layout), texts);
  }
  for (const FixedStyle style : {FixedStyle::ExactRounding, FixedStyle::DigitArithmetic}) {
    std::vector<Value> numbers;
    for (const Value& item : items) {
      if (std::holds_alternative<double>(item)) numbers.push_back(item);
    }
    if (numbers.empty()) continue;
    std::vector<Value> row = {"Copy:      "};
    row.insert(row.end(), numbers.begin(),
               numbers.begin() + std::min<std::size_t>(4, numbers.size()));
    const std::string out = format_record(RowLayout, row, style);
    if (out.size() > 57 + 2 || out.substr(out.size() - 2) != "\r\n") broken("row layout");
  }
  return 0;
}
