// Lines of console input.
#pragma once

#include <optional>
#include <string>

namespace memband::textio {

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

// Standard input, line by line; any line length, NUL bytes included. One CR before the line
// feed is dropped, as the Windows runtime drops it.
class StdinLines final : public LineSource {
  std::optional<std::string> read_line() override;
};

}  // namespace memband::textio
