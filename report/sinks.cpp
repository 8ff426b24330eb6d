/*
 * Opens and closes the report's destination, an empty path meaning stdout; check() stores the path
 * that open() later uses, and close() leaves stdout open.
 */
#include <cerrno>
#include <cstring>

#include "report/report.hpp"

namespace memband::report {

bool ReportFile::check(const std::string& path, std::string& error) {
  path_ = path;
  if (path_.empty()) return true;
  // Append mode proves the file can be opened for writing without truncating what it holds.
  std::FILE* file = std::fopen(path_.c_str(), "a");
  if (file == nullptr) {
    error = "--output " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return std::fclose(file) == 0;
}

std::FILE* ReportFile::open() {
  file_ = path_.empty() ? stdout : std::fopen(path_.c_str(), "w");
  return file_;
}

bool ReportFile::close() {
  std::FILE* file = file_;
  file_ = nullptr;
  return file == nullptr || file == stdout || std::fclose(file) == 0;
}

}  // namespace memband::report
