// What the whole-program tests read of a program's output and files.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace memband::testing {

inline std::size_t line_count(const std::string& text) {
  std::size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  return lines;
}

// Whether a line of standard error is one that a busy machine may add to any run: a warning,
// or the hint that follows unreliable figures.
inline bool busy_machine_line(const std::string& line) {
  return line.find(": warning: ") != std::string::npos ||
         line.find(": hint: ") != std::string::npos;
}

// Lines of standard error but the ones a busy machine may add to any run.
inline std::size_t error_line_count(const std::string& err) {
  std::istringstream in(err);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) lines += !busy_machine_line(line);
  return lines;
}

// How often `part` occurs in `text`, overlapping or not.
inline std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

inline std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace memband::testing
