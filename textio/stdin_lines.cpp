#include <cstdio>

#include "textio/lines.hpp"

namespace memband::textio {

std::optional<std::string> StdinLines::read_line() {
  std::string line;
  int ch = 0;
  while ((ch = std::getc(stdin)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
  if (ch == EOF && line.empty()) return std::nullopt;
  return line;
}

}  // namespace memband::textio
