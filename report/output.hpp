// Reports written whole or not at all, and names printed safely.
#pragma once

#include <string>
#include <string_view>

namespace memband::report {

// A file that is whole or absent: standard output, a regular file written beside its path
// and renamed over it once complete (an earlier file stays as it was when anything fails),
// or a FIFO, socket, terminal or device written as it is. A name that reaches a descriptor
// of this process (/dev/stdout, /dev/stderr, /dev/fd/N) is written through that descriptor,
// whatever it is open on: after what was written there before, or at the end of a file
// opened to append, the file and its earlier contents kept; a write that fails part way at
// the end of a regular file is cut back, so that no partial report follows them.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Checks, before anything is measured, that `path` ("" for standard output) can be
  // written, without touching it: no control character in the name, not a directory,
  // writable, its folder takes a new file. A FIFO is opened here, once, and refused when
  // nothing reads from it within a second or two. For a regular file a descriptor is kept
  // until write(), so that the write has one. `option` ("--output") starts the error.
  bool check(const std::string& option, const std::string& path, std::string& error);
  // Writes `text` as the whole file; false, with `error` in one line, when it could not.
  bool write(std::string_view text, std::string& error);
  // The file written: the checked path, a link followed.
  const std::string& target() const;

 private:
  std::string temporary_path() const;
  void release_reserved();
  std::string option_;
  std::string path_;
  std::string target_;
  bool direct_ = false;   // not a regular file: written in place
  int fifo_fd_ = -1;      // the FIFO, opened by check()
  int descriptor_ = -1;   // this process's descriptor that the name reaches: written through
  int reserved_fd_ = -1;  // the folder's, kept from check() to write()
};

// Puts the whole file `temporary` (beside `target`) in the place of `target`, with the
// mode `target` has, or a new file's; false, with `error`, when it could not.
bool replace_with(const std::string& temporary, const std::string& target, std::string& error);

// Whether `text` holds a byte below 0x20 or 0x7f.
bool has_control_character(std::string_view text);

// `text` with its control characters as \n, \t, \r or \xNN, bytes that are not UTF-8 as
// \xNN, and the C1 controls and bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) as \uNNNN: safe to print.
std::string printable(std::string_view text);

// Whether two paths name one file: the same file where both exist, else the same path
// once made absolute and resolved; "" (standard output) is never the same file.
bool same_file(const std::string& first, const std::string& second);

// What same_file() compares: "inode DEVICE:INODE" of a file that exists, else "path " and
// the path made absolute and resolved; paths of one file, and only they, have one key.
std::string file_key(const std::string& path);

}  // namespace memband::report
