// Files that are whole or absent: what a failed write leaves, what is refused before a run,
// a descriptor written through, which paths are one file, and how names are printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"

namespace memband::report {
namespace {

namespace fs = std::filesystem;

// Exercises the writing of reports to real files, links, FIFOs and descriptors, and the escaping
// of names for messages. Each file test gets a directory of its own, removed afterwards, so
// counting its entries reveals a temporary file left behind. The pattern throughout is check()
// before the run, which refuses a bad target, and then write() on the same OutputFile, which
// relies on what the check set up. The tests compare the content, mode, inode and links on disk,
// not just the returned result. The last tests need no files and compare printable() with the text
// expected.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "memband-output-XXXXXX";
    // mkdtemp replaces the six X in place, so the pattern is the directory's real name only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string read(const std::string& file) {
    // A file that cannot be opened reads as empty text, so a missing report fails the comparison
    // instead of throwing.
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::size_t entries() const {
    // The empty braces are the default directory iterator, which is the end of the range.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

// Writes 100000 bytes under a file-size limit of 4096, so that the write fails part way, as
// on a full disk.
bool write_beyond_size_limit(OutputFile& out, std::string& error) {
  struct sigaction ignore {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit fail with an
  // error that the code under test can handle.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered. Keeping the hard one is what allows an unprivileged process to
  // restore the old value.
  const rlimit small{4096, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The old limit and signal action are put back right after this call and before any assertion,
  // so that the test's own output is not held to 4096 bytes.
  const bool written = out.write(std::string(100000, 'x'), error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  return written;
}

TEST_F(OutputFileTest, AWholeReportReplacesTheFileAndLeavesNothingBeside) {
  const std::string report = path("report.json");
  std::ofstream(report) << "an earlier report";
  ::chmod(report.c_str(), 0640);
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.check("--output", report, error)) << error;
  ASSERT_TRUE(out.write("{\"whole\": true}\n", error)) << error;
  EXPECT_EQ(read(report), "{\"whole\": true}\n");
  EXPECT_EQ(entries(), 1u) << "no temporary file is left";
  struct stat st {};
  ASSERT_EQ(::stat(report.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type. 0640 was set explicitly because
  // the mode of a new file depends on the umask.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
}

TEST_F(OutputFileTest, AFailedWriteLeavesTheEarlierReportAsItWas) {
  const std::string report = path("good.json");
  std::ofstream(report) << "an earlier report";
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.check("--output", report, error)) << error;
  const bool written = write_beyond_size_limit(out, error);
  EXPECT_FALSE(written);
  // The message names the option the path was given to, which check() was told and write() was
  // not.
  EXPECT_NE(error.find("--output"), std::string::npos) << error;
  EXPECT_EQ(read(report), "an earlier report");
  EXPECT_EQ(entries(), 1u) << "the temporary file is removed";
}

// A link to a file, or to a file not yet made (by a relative name, through a second link).
TEST_F(OutputFileTest, ALinkIsFollowedAndKept) {
  for (const bool exists : {true, false}) {
    const std::string real = path("real.txt");
    const std::string link = path("link.txt");
    const std::string second = path("second.txt");
    // Both rounds use the same directory. Removing a link removes the link and not its target, and
    // removing a name that is not there is no error.
    fs::remove(real);
    fs::remove(link);
    fs::remove(second);
    if (exists) std::ofstream(real) << "old";
    // A relative target counts from the directory of the link, not from the working directory. The
    // chain is link.txt to second.txt by full path, then to real.txt by bare name.
    fs::create_symlink("real.txt", second);
    fs::create_symlink(second, link);
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.check("--output", link, error)) << error;
    ASSERT_TRUE(out.write("new", error)) << error;
    // Renaming a new file over the given path would turn the link into a plain file; the new text
    // has to land at the end of the chain.
    EXPECT_TRUE(fs::is_symlink(link)) << exists;
    EXPECT_TRUE(fs::is_symlink(second)) << exists;
    EXPECT_EQ(read(real), "new") << exists;
  }
}

// Refused before anything is measured, after a bounded wait, and never replaced.
TEST_F(OutputFileTest, AFifoWithoutAReaderIsRefusedByTheCheckNotAWait) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  OutputFile out;
  std::string error;
  // An ordinary open of a FIFO for writing blocks until a reader comes, so a check without a bound
  // would hang here.
  EXPECT_FALSE(out.check("--output", fifo, error));
  EXPECT_NE(error.find("nothing reads from it"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_fifo(fifo)) << "a FIFO is never replaced";
}

// A reader that opens its end just after the check began gets the whole text; the check's
// opening is the only one, so the reader sees end of file only after the text.
TEST_F(OutputFileTest, AFifoWhoseReaderComesLateGetsTheWholeText) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    // Gives the check time to begin first; its wait for a reader has to be longer than these 50
    // ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(fifo);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  OutputFile out;
  std::string error;
  const bool checked = out.check("--output", fifo, error);
  // EXPECT and not ASSERT: leaving the test with the thread not yet joined would end the whole
  // program.
  EXPECT_TRUE(checked) << error;
  // After a refused check the reader may still be blocked in its open, and only another writer can
  // release it before the join.
  if (checked) {
    EXPECT_TRUE(out.write("whole text", error)) << error;
  } else {
    // Let the reader finish.
    std::ofstream(fifo) << "";
  }
  // The reader returns at end of file, and `out` is still alive here, so write() itself has to
  // close the FIFO. Only after the join may `got` be read without a race.
  reader.join();
  if (checked) {
    EXPECT_EQ(got, "whole text");
  }
}

TEST_F(OutputFileTest, WhatCannotBeWrittenIsRefusedBeforeTheRun) {
  fs::create_directory(path("folder"));
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {path("folder"), "is a directory"},
      {path("missing/report.txt"), "No such file or directory"},
      {path("two\nlines.txt"), "control character"},
  };
  for (const auto& c : cases) {
    OutputFile out;
    std::string error;
    // The path goes through printable() because one of the cases contains a line break.
    EXPECT_FALSE(out.check("--output", c.path, error)) << printable(c.path);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // A refused name must not have been created by the check.
  EXPECT_FALSE(fs::exists(path("two\nlines.txt")));
}

TEST_F(OutputFileTest, PathsThatNameOneFile) {
  std::ofstream(path("a.txt")) << "a";
  // Two names of one inode: comparing the paths as text would miss it.
  fs::create_hard_link(path("a.txt"), path("hard.txt"));
  fs::create_directory(path("sub"));
  // new.dat does not exist, so there is no inode to compare and its location has to decide. Two
  // empty paths count as different, since neither names a file.
  const struct {
    std::string first, second;
    bool same;
  } cases[] = {
      {path("a.txt"), path("a.txt"), true},
      {path("a.txt"), path("sub/../a.txt"), true},
      {path("a.txt"), path("hard.txt"), true},
      {path("new.dat"), path("sub/../new.dat"), true},
      {path("a.txt"), path("b.txt"), false},
      {path("new.dat"), path("new.gp"), false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_file(c.first, c.second), c.same) << c.first << " and " << c.second;
  }
}

// Output through a descriptor the program was given (/dev/fd/N, as /dev/stdout is under a
// shell's redirection): written through it, never replaced.
ino_t inode_of(const std::string& file) {
  struct stat st {};
  // 0 stands for a file that cannot be examined.
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// As a shell opens a file for "> log" and ">> log", and what it wrote there first.
TEST_F(OutputFileTest, AReportThroughADescriptorFollowsWhatTheFileHeldAndKeepsTheFile) {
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
    std::ofstream(log) << c.before;
    // Taken before the open: O_TRUNC empties a file but keeps its inode, so the number must be the
    // same at the end in all cases.
    const ino_t before = inode_of(log);
    const int fd = ::open(log.c_str(), c.flags | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_EQ(::write(fd, c.echoed, std::strlen(c.echoed)),
              static_cast<ssize_t>(std::strlen(c.echoed)));
    // Both spellings write one report each, hence the two reports in the expected text.
    for (const std::string& name :
         {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
      OutputFile out;
      std::string error;
      ASSERT_TRUE(out.check("--output", name, error)) << c.what << ", " << name << ": " << error;
      ASSERT_TRUE(out.write("the report\n", error)) << c.what << ", " << name << ": " << error;
    }
    // Without O_APPEND the footer lands after the reports only if they moved this descriptor's own
    // offset. Opening the file anew would start a second offset at 0, and the header and the
    // reports would overwrite each other.
    ASSERT_EQ(::write(fd, "footer\n", 7), 7);
    ::close(fd);
    // For "> log" the earlier content is gone as soon as the file is opened, so the expected text
    // starts with "header".
    const std::string kept = (c.flags & O_TRUNC) != 0 ? "" : c.before;
    EXPECT_EQ(read(log), kept + c.echoed + "the report\nthe report\nfooter\n") << c.what;
    EXPECT_EQ(inode_of(log), before) << c.what << ": the file is the one the descriptor is open on";
    EXPECT_EQ(entries(), 1u) << c.what << ": nothing beside";
  }
}

TEST_F(OutputFileTest, AWriteThatFailsPartWayIsCutBackToWhatTheFileHeld) {
  const std::string log = path("log.txt");
  std::ofstream(log) << "precious\n";
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.check("--output", "/dev/fd/" + std::to_string(fd), error)) << error;
  // The limit counts the file's size, so with 9 bytes already in the log some of the report can
  // still be appended before the write fails; that part has to be removed again.
  const bool written = write_beyond_size_limit(out, error);
  ::close(fd);
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("--output /dev/fd/"), std::string::npos) << error;
  EXPECT_EQ(read(log), "precious\n");
}

TEST_F(OutputFileTest, ADescriptorThatCannotTakeTheReportIsRefusedBeforeTheRun) {
  const std::string log = path("log.txt");
  std::ofstream(log) << "read only\n";
  const int reading = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  // Opening and closing yields a number that was valid a moment ago and has no open file now.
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
    // The message gives the descriptor's number and the reason, so that a shell redirection can be
    // corrected from it.
    EXPECT_NE(error.find("descriptor " + std::to_string(c.fd) + " " + c.says), std::string::npos)
        << error;
  }
  ::close(reading);
  EXPECT_EQ(read(log), "read only\n");
}

// A run that takes every descriptor the limit leaves (ulimit -n) still writes the report
// that was checked before it.
TEST_F(OutputFileTest, AReportCheckedBeforeTheRunIsWrittenWhenTheRunTookEveryDescriptor) {
  const std::string report = path("report.txt");
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.check("--output", report, error)) << error;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The cap of 256 keeps the loop below short where the limit is high. The hard limit stays, so
  // the old value can be restored.
  const rlimit low{std::min<rlim_t>(saved.rlim_cur, 256), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  // Opens until the first failure, after which no descriptor is left; write() must manage with
  // what check() already holds.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const bool written = out.write("whole\n", error);
  // Released before the assertions, because reading the report back needs a descriptor too.
  for (const int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(read(report), "whole\n");
}

TEST(Printable, ControlCharactersAreEscaped) {
  // The NUL case gives its length explicitly, as a string made from the bare literal would end
  // before the NUL.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain name.svg", "plain name.svg"},
      {"p\n!touch INJECTED\n#.svg", "p\\n!touch INJECTED\\n#.svg"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {"tab\there\r", "tab\\there\\r"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x7f", "\\x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.shown;
    // For these ASCII texts the two functions must agree: a text has a control character exactly
    // when printing changes it.
    EXPECT_EQ(has_control_character(c.text), c.text != c.shown) << c.shown;
  }
}

TEST(Printable, BytesThatAreNotUtf8AndHiddenControlsAreEscaped) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80"},
      {"\xff\xfe.json", "\\xff\\xfe.json"},
      {"cut \xe2\x86", "cut \\xe2\\x86"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
      {"gpj.\xe2\x80\xaejson", "gpj.\\u202ejson"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6"
       "a\xe2\x81\xa9 \xe2\x81\xa7\xe2\x81\xa8",
       "\\u2066a\\u2069 \\u2067\\u2068"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.shown;
    // Holds because the backslash itself is not escaped, so a name that passes through two
    // messages reads the same. The price is that a name really containing "\n" as two characters
    // looks like an escaped line break.
    EXPECT_EQ(printable(printable(c.text)), c.shown) << c.shown << ": escaped once only";
  }
}

}  // namespace
}  // namespace memband::report
