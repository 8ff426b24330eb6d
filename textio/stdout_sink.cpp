/*
 * Writes records to standard output, flushing each time and remembering the first failure for
 * error().
 */
#include <cerrno>
#include <cstdio>

#include "textio/sink.hpp"

namespace memband::textio {

void StdoutSink::write(std::string_view records) {
  errno = 0;
  const bool written = std::fwrite(records.data(), 1, records.size(), stdout) == records.size();
  const bool flushed = std::fflush(stdout) == 0;
  // EIO stands in when a failure left errno at 0.
  if ((!written || !flushed) && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

}  // namespace memband::textio
