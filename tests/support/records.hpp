// Splitting written output back into its records, for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace memband::testing {

// The records of `text` without their CR LF; every byte must belong to a record.
inline std::vector<std::string> split_records(const std::string& text) {
  std::vector<std::string> records;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    records.push_back(text.substr(begin, end - begin));
  }
  EXPECT_EQ(begin, text.size()) << "text after the last CR LF";
  return records;
}

}  // namespace memband::testing
