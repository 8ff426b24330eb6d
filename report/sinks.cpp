#include "report/report.hpp"

namespace memband::report {

bool FileSink::write(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

bool FileSink::finish() { return std::fflush(file_) == 0 && std::ferror(file_) == 0; }

bool StringSink::write(std::string_view text) {
  text_.append(text);
  return true;
}

}  // namespace memband::report
