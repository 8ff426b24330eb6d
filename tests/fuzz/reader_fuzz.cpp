// Fuzz target for the console reader: the input is split into lines and read by both
// reader styles. Contracts checked on every input:
//   - a read assigns a value the line holds, leaves the variable unchanged, or fails
//     with one of its program's error numbers;
//   - a line whose value is a plain integer reads exactly as std::from_chars reads it;
//   - a failure report names that number and every status maps to an exit status.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "textio/lines.hpp"
#include "textio/reader.hpp"

namespace {

using memband::textio::ReadStatus;

[[noreturn]] void broken(const char* contract, const std::string& line) {
  std::fprintf(stderr, "contract broken: %s; line: \"%s\"\n", contract, line.c_str());
  std::abort();
}

// Whether `line` can hold `value`: its digits appear in it, or it has a real or
// logical form whose value is not written out digit for digit. Lines of a plain integer
// are checked exactly, below.
bool line_holds(const std::string& line, std::int32_t value, bool logical_forms) {
  const std::string digits = std::to_string(value < 0 ? -static_cast<std::int64_t>(value) : value);
  if (line.find(digits) != std::string::npos) return true;
  if (line.find_first_of(".eEdD") != std::string::npos) return true;
  return logical_forms && line.find_first_of("TtFf") != std::string::npos;
}

// The lines of one fuzz input.
class Lines final : public memband::textio::LineSource {
 public:
  explicit Lines(const std::vector<std::string>& lines) : lines_(lines) {}

 private:
  std::optional<std::string> read_line() override {
    if (next_ == lines_.size()) return std::nullopt;
    return lines_[next_++];
  }

  const std::vector<std::string>& lines_;
  std::size_t next_ = 0;
};

// The read a line gives when its value is a plain integer (blanks, an optional sign,
// digits, then a separator or the end of the line), as std::from_chars reads it; nothing
// for a line of another form.
std::optional<std::pair<ReadStatus, std::int32_t>> plain_integer(const std::string& line, bool ms) {
  const auto blank = [ms](char ch) { return ch == ' ' || ch == '\t' || (ms && ch == '\r'); };
  std::size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  const std::size_t sign = i;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return std::nullopt;
  if (i < line.size() && !blank(line[i]) && line[i] != ',' && line[i] != '/') return std::nullopt;
  const char* begin = line.data() + (line[sign] == '-' ? sign : digits);
  std::int32_t value = 0;
  const auto parsed = std::from_chars(begin, line.data() + i, value);
  if (parsed.ec == std::errc::result_out_of_range) return std::pair{ReadStatus::OutOfRange, 0};
  return std::pair{ReadStatus::Assigned, value};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace memband::textio;
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(data[i]));
    }
  }
  for (const ReaderStyle style : {ReaderStyle::Terse, ReaderStyle::Diagnostic}) {
    const bool ms = style == ReaderStyle::Diagnostic;
    Lines in(lines);
    const ReadResult result = read_integer(in, style);
    if (result.status != ReadStatus::EndOfInput) {
      if (const auto expected = plain_integer(result.line, ms)) {
        if (result.status != expected->first) broken("plain integer misread", result.line);
        if (result.status == ReadStatus::Assigned && result.value != expected->second) {
          broken("plain integer read as another value", result.line);
        }
      }
    }
    switch (result.status) {
      case ReadStatus::Assigned:
        if (!line_holds(result.line, result.value, ms))
          broken("value not in the line", result.line);
        break;
      case ReadStatus::NoValue:
        break;
      default: {
        const std::string report = failed_read_report(result, style, {"REALSIZE", 1, "CONIN$"}, 1);
        const int status = failed_read_status(result, style);
        const std::string numbers = ms ? "|140|153|138|" : "|59|24|64|";
        const std::size_t open = ms ? report.find("error ") + 6 : report.find('(') + 1;
        const std::string number =
            report.substr(open, report.find_first_not_of("0123456789", open) - open);
        if (numbers.find("|" + std::to_string(std::atoi(number.c_str())) + "|") ==
            std::string::npos) {
          broken("unknown error number", result.line);
        }
        if (ms ? status != 1 : (static_cast<unsigned>(status) & 0xFFFFFF00u) != 0xC0000000u) {
          broken("wrong exit status", result.line);
        }
        if (result.status != ReadStatus::EndOfInput && result.column > result.line.size()) {
          broken("error column past the line", result.line);
        }
      }
    }
  }
  return 0;
}
