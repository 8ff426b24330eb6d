// Where text goes: the report programs' records, memband's reports, a test's capture.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace memband::textio {

// Takes text; write() and finish() say false when some of it was not written. A writer
// that must go on regardless (the report programs) asks the sink at the end instead.
class Sink {
 public:
  virtual ~Sink() = default;
  // Appends text: one or more complete records, or any part of a report.
  virtual bool write(std::string_view text) = 0;
  // Flushes whatever is buffered.
  virtual bool finish() { return true; }
};

// Standard output, flushed after each write so records and prompts appear at once.
class StdoutSink final : public Sink {
 public:
  bool write(std::string_view text) override;
  // The errno of the first failed write or flush to standard output, or 0.
  int error() const { return error_; }

 private:
  int error_ = 0;
};

// A C stream opened by the caller, flushed by finish().
class FileSink final : public Sink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool write(std::string_view text) override;
  bool finish() override;

 private:
  std::FILE* file_;
};

// Keeps everything written, for a report built in memory and for tests.
class StringSink final : public Sink {
 public:
  bool write(std::string_view text) override {
    text_.append(text);
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace memband::textio
