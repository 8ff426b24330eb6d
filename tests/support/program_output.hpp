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

// Lines of standard error but the warnings, which a busy machine may add to any run.
inline std::size_t error_line_count(const std::string& err) {
  std::istringstream in(err);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    lines += line.find(": warning: ") == std::string::npos;
  }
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
