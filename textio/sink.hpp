// Where report records go.
#pragma once

#include <string_view>

namespace memband::textio {

// Where whole records go; each call receives one or more complete records.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes complete records, their CR LF included.
  virtual void write(std::string_view records) = 0;
};

// Standard output, flushed after each write so records and prompts appear at once.
class StdoutSink final : public Sink {
 public:
  void write(std::string_view records) override;
  // The errno of the first failed write or flush to standard output, or 0.
  int error() const { return error_; }

 private:
  int error_ = 0;
};

}  // namespace memband::textio
