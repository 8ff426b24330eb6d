// Files that are whole or absent: a report is written beside its path and renamed over it
// only once it is complete.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
#include "report/output.hpp"

namespace memband::report {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::strerror(error); }

// Opens `path` to write, without blocking on a FIFO that has no reader (ENXIO), then
// makes the descriptor blocking; -1 with errno set when it could not. What is written is
// appended, so that a file reached through another process's descriptor keeps its contents.
int open_for_writing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// A FIFO's reader may be started just after the program: it is given this many tries,
// 10 ms apart, to open its end.
constexpr int kFifoReaderTries = 150;

// Opens the FIFO `path` to write once something reads from it; -1 with errno set (ENXIO
// when nothing did within the tries).
int open_fifo_reader_waits(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    const int fd = open_for_writing(path);
    if (fd >= 0 || errno != ENXIO || attempt == kFifoReaderTries) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Writes all of `text` to `fd`; false with errno set when it could not.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// What a name reaches through the descriptor links of /proc ("/dev/stdout" is
// "/proc/self/fd/1", "/dev/fd/3" is "/proc/self/fd/3"): a descriptor of this process, one of
// another's, or neither. Such a link opens the file anew, at its start; only the descriptor
// itself writes where the shell meant (after what it wrote, or at the end of a file it
// opened to append).
struct Reached {
  int own = -1;          // this process's descriptor
  bool foreign = false;  // another process's
};

// Whether `folder` (made canonical) holds a process's descriptor links: a folder "fd" of
// /proc; `own` says whether they are this process's ("/proc/PID/fd" or
// "/proc/PID/task/TID/fd").
bool descriptor_folder(const fs::path& folder, bool& own) {
  struct statfs system {};
  if (folder.filename() != "fd" || ::statfs(folder.c_str(), &system) != 0 ||
      system.f_type != PROC_SUPER_MAGIC) {
    return false;
  }
  std::error_code failed;
  const fs::path self = fs::canonical("/proc/self", failed);
  const fs::path process = folder.parent_path();
  own = !failed && (process == self || (process.parent_path().filename() == "task" &&
                                        process.parent_path().parent_path() == self));
  return true;
}

// Follows the links of `path` (40 at most) to the first descriptor link it reaches.
Reached reached_descriptor(const fs::path& path) {
  fs::path at = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code failed;
    const fs::path folder = fs::canonical(at.has_parent_path() ? at.parent_path() : ".", failed);
    if (failed) return {};
    const std::string name = at.filename().string();
    bool own = false;
    if (descriptor_folder(folder, own)) {
      if (!own) return {-1, true};
      int fd = -1;
      const auto [end, status] = std::from_chars(name.data(), name.data() + name.size(), fd);
      if (status != std::errc{} || end != name.data() + name.size() || fd < 0) return {};
      return {fd, false};
    }
    const fs::path full = folder / name;
    if (name.empty() || !fs::is_symlink(fs::symlink_status(full, failed))) return {};
    const fs::path to = fs::read_symlink(full, failed);
    if (failed) return {};
    at = to.is_absolute() ? to : folder / to;
  }
  return {};
}

// Writes `text` through this process's descriptor `fd`, where it stands: at its offset, or
// at the end when it was opened to append. A file there cannot be replaced whole, so a
// write that fails part way at the end of a regular file is cut back to where it began:
// nothing of a partial report is left after what the file held.
bool write_through(int fd, std::string_view text) {
  std::fflush(stdout);
  std::fflush(stderr);
  struct stat file {};
  off_t start = -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && flags >= 0) {
    const off_t at = (flags & O_APPEND) != 0 ? file.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (at >= file.st_size) start = at;
  }
  if (write_all(fd, text)) return true;
  const int cause = errno;
  if (start >= 0 && ::ftruncate(fd, start) == 0 && (flags & O_APPEND) == 0) {
    (void)::lseek(fd, start, SEEK_SET);
  }
  errno = cause;
  return false;
}

// The mode a new file gets from open(2): 0666 less the umask.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return true;
  }
  return false;
}

namespace {

// The code point of the UTF-8 sequence at the start of `text` and its length in bytes; 0
// bytes when it is not one (a stray byte, an overlong form, a surrogate, beyond U+10FFFF).
std::pair<char32_t, std::size_t> utf8_at(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (lead >= 0xf8 || length == 0 || text.size() < length) return {0, 0};
  char32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(i) & 0x3f);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return {0, 0};
  }
  return {code, length};
}

// Characters that a terminal acts on or that reorder the text around them: the C1
// controls and the bidirectional marks, embeddings, overrides and isolates.
bool is_hidden_control(char32_t code) {
  return (code >= 0x80 && code <= 0x9f) || code == 0x61c || code == 0x200e || code == 0x200f ||
         (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char ch = text[at];
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) {
      const auto [code, length] = utf8_at(text.substr(at));
      if (length == 0) {  // not UTF-8: the byte itself, escaped
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
        at += 1;
      } else if (is_hidden_control(code)) {
        out += "\\u";
        for (const int shift : {12, 8, 4, 0}) out += kHex[(code >> shift) & 15];
        at += length;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += ch;
    }
    ++at;
  }
  return out;
}

bool replace_with(const std::string& temporary, const std::string& target, std::string& error) {
  struct stat existing {};
  const mode_t mode =
      ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : new_file_mode();
  if (::chmod(temporary.c_str(), mode) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno_text(errno);
    return false;
  }
  platform::forget_temporary(temporary);
  return true;
}

namespace {

// The file that `given`, which does not exist, names: itself, or where the links it is
// follow to (a link to a file not yet made names that file: it is made there, and the link
// kept).
std::string missing_target(const fs::path& given) {
  std::error_code failed;
  std::string target = given.string();
  fs::path link = given;
  for (int depth = 0; depth < 40 && fs::is_symlink(fs::symlink_status(link, failed)); ++depth) {
    const fs::path to = fs::read_symlink(link, failed);
    if (failed) break;
    link = to.is_absolute() ? to : link.parent_path() / to;
    target = link.lexically_normal().string();
  }
  return target;
}

}  // namespace

bool OutputFile::check(const std::string& option, const std::string& path, std::string& error) {
  option_ = option;
  path_ = path;
  target_.clear();
  direct_ = false;
  descriptor_ = -1;
  release_reserved();
  if (path_.empty()) return true;
  const std::string head = option_ + " " + printable(path_) + ": ";
  if (has_control_character(path_)) {
    error = head + "a file name with a control character in it is refused";
    return false;
  }
  std::error_code failed;
  const fs::path given(path_);
  // A descriptor this program was given (/dev/stdout under "> log") is written through,
  // whatever it is open on, and never replaced.
  const Reached reached = reached_descriptor(given);
  if (reached.own >= 0) {
    const int flags = ::fcntl(reached.own, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      error = head + "descriptor " + std::to_string(reached.own) +
              (flags < 0 ? " is not open" : " is open for reading only");
      return false;
    }
    descriptor_ = reached.own;
    direct_ = true;
    target_ = path_;
    return true;
  }
  const fs::file_status status = fs::status(given, failed);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) {
      error = head + "is a directory";
      return false;
    }
    if (::access(path_.c_str(), W_OK) != 0) {
      error = head + errno_text(errno);
      return false;
    }
    // A FIFO, socket, terminal or device is written as it is, never replaced, and so is a
    // file reached through another process's descriptor (appended to). A FIFO is opened
    // once, here, so that its reader sees one opening only and a run is not measured for a
    // FIFO that nobody reads.
    if (!fs::is_regular_file(status) || reached.foreign) {
      direct_ = true;
      target_ = path_;
      if (!fs::is_fifo(status)) return true;
      fifo_fd_ = open_fifo_reader_waits(target_);
      if (fifo_fd_ < 0)
        error = head + (errno == ENXIO ? "nothing reads from it" : errno_text(errno));
      return fifo_fd_ >= 0;
    }
    // A link is followed, so that the file it names is replaced and the link kept.
    target_ = fs::canonical(given, failed).string();
    if (failed) target_ = path_;
  } else {
    target_ = missing_target(given);
  }
  // The folder must take a new file: one is made and removed. A descriptor of the folder
  // is kept until the report is written, so that a run that uses up the descriptors the
  // process may have (ulimit -n) still has one to write with, or is refused now.
  std::string probe = temporary_path();
  const int fd = platform::create_temporary(probe, 0);
  if (fd < 0) {
    error = head + errno_text(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  platform::forget_temporary(probe);
  const fs::path folder = fs::path(target_).parent_path();
  reserved_fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (reserved_fd_ < 0) {
    error = head + errno_text(errno);
    return false;
  }
  return true;
}

OutputFile::~OutputFile() {
  if (fifo_fd_ >= 0) ::close(fifo_fd_);
  release_reserved();
}

void OutputFile::release_reserved() {
  if (reserved_fd_ >= 0) ::close(reserved_fd_);
  reserved_fd_ = -1;
}

std::string OutputFile::temporary_path() const {
  const fs::path target(target_);
  const std::string name = "." + target.filename().string() + ".XXXXXX";
  return (target.parent_path() / name).string();
}

bool OutputFile::write(std::string_view text, std::string& error) {
  if (path_.empty()) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) {
      error = "standard output: " + errno_text(errno);
      return false;
    }
    return true;
  }
  const std::string head = option_ + " " + printable(path_) + ": ";
  if (descriptor_ >= 0) {
    if (!write_through(descriptor_, text)) {
      error = head + errno_text(errno);
      return false;
    }
    return true;
  }
  if (direct_) {
    int fd = std::exchange(fifo_fd_, -1);
    if (fd < 0) fd = open_for_writing(target_);
    if (fd < 0) {
      error = head + (errno == ENXIO ? std::string("nothing reads from it") : errno_text(errno));
      return false;
    }
    const bool written = write_all(fd, text);
    const int cause = errno;
    if (::close(fd) != 0 || !written) {
      error = head + errno_text(written ? errno : cause);
      return false;
    }
    return true;
  }
  std::string temporary = temporary_path();
  release_reserved();  // the descriptor kept for this
  const int fd = platform::create_temporary(temporary, 0);
  if (fd < 0) {
    error = head + errno_text(errno);
    return false;
  }
  struct stat existing {};
  const mode_t mode =
      ::stat(target_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : new_file_mode();
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  int cause = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    cause = errno;
  }
  if (ok && ::rename(temporary.c_str(), target_.c_str()) != 0) {
    ok = false;
    cause = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    error = head + errno_text(cause);
  }
  platform::forget_temporary(temporary);
  return ok;
}

const std::string& OutputFile::target() const { return target_.empty() ? path_ : target_; }

std::string file_key(const std::string& path) {
  struct stat file {};
  if (!path.empty() && ::stat(path.c_str(), &file) == 0) {
    return "inode " + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
  }
  // Not there: the same path, once links and dots are resolved, is the same file.
  std::error_code ignored;
  const fs::path absolute = fs::absolute(path, ignored);
  const fs::path canonical = fs::weakly_canonical(absolute, ignored);
  return "path " + (canonical.empty() ? absolute.lexically_normal() : canonical).string();
}

bool same_file(const std::string& first, const std::string& second) {
  return !first.empty() && !second.empty() && file_key(first) == file_key(second);
}

}  // namespace memband::report
