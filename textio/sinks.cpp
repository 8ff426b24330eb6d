/*
 * Sends text to standard output or to a caller's C stream with fwrite, and turns short writes and
 * failed flushes into false.
 */
#include <cerrno>
#include <cstdio>

#include "textio/sink.hpp"

namespace memband::textio {

bool StdoutSink::write(std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  const bool flushed = std::fflush(stdout) == 0;
  // Only the first error is kept, so every later write returns false too.
  if ((!written || !flushed) && error_ == 0) error_ = errno != 0 ? errno : EIO;
  return error_ == 0;
}

bool FileSink::write(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

bool FileSink::finish() { return std::fflush(file_) == 0 && std::ferror(file_) == 0; }

}  // namespace memband::textio
