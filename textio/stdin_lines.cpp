#include <cstdio>

#include "textio/lines.hpp"

namespace memband::textio {

std::optional<std::string> StdinLines::read_line() {
  std::string line;
  int ch = 0;
  while ((ch = std::getc(stdin)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
  if (ch == EOF && line.empty()) return std::nullopt;
#ifndef _WIN32
  // The Windows runtime reads CR LF as a line end; one CR before LF goes here as well, so
  // that an answer reads the same on both.
  if (ch == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
#endif
  return line;
}

}  // namespace memband::textio
