// Output through a descriptor the program was given (/dev/fd/N, as /dev/stdout is under a
// shell's redirection): written through it, never replaced; and an output checked before a
// run that then takes every descriptor left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.hpp"

namespace memband::report {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own, so that a test can count what is in it and find
// leftovers.
class DescriptorOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so it needs a buffer it may change,
    // and the string holds the real path afterwards.
    std::string pattern = ::testing::TempDir() + "memband-descriptor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Tells whether a path still leads to the same file: a file put in its place by renaming has
  // another inode number. Returns 0 when the file cannot be looked up.
  static ino_t inode(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  fs::path dir_;
};

// As a shell opens a file for "> log" and ">> log", and what it wrote there first.
TEST_F(DescriptorOutput, AReportThroughADescriptorFollowsWhatTheFileHeldAndKeepsTheFile) {
  const struct {
    const char* what;
    int flags;
    const char* before;  // in the file before the descriptor is opened
    const char* echoed;  // written through the descriptor before the report
  } cases[] = {
      {">> log", O_WRONLY | O_APPEND | O_CREAT, "precious\n", ""},
      {"> log", O_WRONLY | O_TRUNC | O_CREAT, "gone\n", "header\n"},
      {"<> log, at its end", O_RDWR | O_CREAT | O_APPEND, "kept\n", "more\n"},
  };
  for (const auto& c : cases) {
    const std::string log = path("log.txt");
    // Opening the stream truncates the log, so a row starts from its own text and not from what
    // the row before left.
    std::ofstream(log) << c.before;
    const ino_t before = inode(log);
    const int fd = ::open(log.c_str(), c.flags | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_EQ(::write(fd, c.echoed, std::strlen(c.echoed)),
              static_cast<ssize_t>(std::strlen(c.echoed)));
    // Both spellings of the same descriptor are written in turn, each through a new OutputFile,
    // which is why the report is expected twice.
    for (const std::string& name :
         {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
      OutputFile out;
      std::string error;
      ASSERT_TRUE(out.check("--output", name, error)) << c.what << ", " << name << ": " << error;
      ASSERT_TRUE(out.write("the report\n", error)) << c.what << ", " << name << ": " << error;
    }
    // Written through the original descriptor, so without O_APPEND it lands after the reports only
    // if they moved that descriptor's own offset. Had they gone through a separate opening of the
    // file, the footer would overwrite them.
    ASSERT_EQ(::write(fd, "footer\n", 7), 7);
    ::close(fd);
    // O_TRUNC emptied the file when it was opened, so for "> log" the result starts with "header"
    // and "gone" is no longer there.
    const std::string kept = (c.flags & O_TRUNC) != 0 ? "" : c.before;
    EXPECT_EQ(read(log), kept + c.echoed + "the report\nthe report\nfooter\n") << c.what;
    EXPECT_EQ(inode(log), before) << c.what << ": the file is the one the descriptor is open on";
    // The log is the one entry expected: a temporary file left beside it would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << c.what << ": nothing beside";
  }
}

TEST_F(DescriptorOutput, AWriteThatFailsPartWayIsCutBackToWhatTheFileHeld) {
  const std::string log = path("log.txt");
  std::ofstream(log) << "precious\n";
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.check("--output", "/dev/fd/" + std::to_string(fd), error)) << error;
  // A file-size limit makes the write fail part way, as a full disk does.
  struct sigaction ignore {};
  // By default SIGXFSZ ends the process. With the signal ignored, the write that meets the limit
  // returns an error instead.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // The file already holds 9 bytes, so at most 4087 of the report's 100000 fit before the write
  // fails. Lowering the soft limit alone lets the test raise it again.
  const rlimit small{4096, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and checked later, so that the limit and the signal handling are put back
  // before an expectation can fail and print.
  const bool written = out.write(std::string(100000, 'x'), error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  ::close(fd);
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("--output /dev/fd/"), std::string::npos) << error;
  EXPECT_EQ(read(log), "precious\n");
}

TEST_F(DescriptorOutput, ADescriptorThatCannotTakeTheReportIsRefusedBeforeTheRun) {
  const std::string log = path("log.txt");
  std::ofstream(log) << "read only\n";
  const int reading = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  // Opened and closed again just to get a number that is not in use. It differs from the other
  // descriptor, which is still open.
  const int closed = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(closed, 0);
  ::close(closed);
  const struct {
    int fd;
    const char* says;
  } cases[] = {{reading, "is open for reading only"}, {closed, "is not open"}};
  for (const auto& c : cases) {
    OutputFile out;
    std::string error;
    const std::string name = "/dev/fd/" + std::to_string(c.fd);
    EXPECT_FALSE(out.check("--output", name, error)) << name;
    EXPECT_NE(error.find("descriptor " + std::to_string(c.fd) + " " + c.says), std::string::npos)
        << error;
  }
  ::close(reading);
  EXPECT_EQ(read(log), "read only\n");
}

// A run that takes every descriptor the limit leaves (ulimit -n) still writes the report
// that was checked before it.
TEST_F(DescriptorOutput, AReportCheckedBeforeTheRunIsWrittenWhenTheRunTookEveryDescriptor) {
  const std::string report = path("report.txt");
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.check("--output", report, error)) << error;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A soft limit of 256 at most keeps the loop below short, and the untouched hard limit allows
  // the old value back.
  const rlimit low{std::min<rlim_t>(saved.rlim_cur, 256), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  // Opens until the limit refuses another, so no descriptor is free when the report is written.
  // The write can succeed only with what the check left open.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const bool written = out.write("whole\n", error);
  // Released before the expectations, since reading the report back needs a descriptor too.
  for (const int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(read(report), "whole\n");
}

}  // namespace
}  // namespace memband::report
