// Text held to the bytes of a file in the source tree. With MEMBAND_WRITE_EXPECTED=1 in the
// environment the files are written instead, for a change that means to alter them (the
// diff then shows what changed).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace memband::testing {

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fails, naming the file and the first line that differs, unless `text` is the file
// `directory`/`name` byte for byte.
inline void expect_bytes(const std::string& directory, const std::string& name,
                         const std::string& text) {
  const std::string path = directory + "/" + name;
  if (const char* write = std::getenv("MEMBAND_WRITE_EXPECTED"); write != nullptr && *write) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  const std::string expected = file_text(path);
  if (text == expected) return;
  std::istringstream got_lines(text), expected_lines(expected);
  std::string got_line, expected_line;
  for (int line = 1;; ++line) {
    const bool got = static_cast<bool>(std::getline(got_lines, got_line));
    const bool want = static_cast<bool>(std::getline(expected_lines, expected_line));
    if (!got && !want) {
      ADD_FAILURE() << path << ": differs only in its last line's end";
      return;
    }
    if (got != want || got_line != expected_line) {
      ADD_FAILURE() << path << ":" << line
                    << " differs\n  expected: " << (want ? expected_line : "(the end)")
                    << "\n  written:  " << (got ? got_line : "(the end)");
      return;
    }
  }
}

}  // namespace memband::testing
