// Files that are whole or absent: what a failed write leaves, what is refused before a run,
// which paths are one file, and how names are printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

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

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "memband-output-XXXXXX";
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

  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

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
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
}

TEST_F(OutputFileTest, AFailedWriteLeavesTheEarlierReportAsItWas) {
  const std::string report = path("good.json");
  std::ofstream(report) << "an earlier report";
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.check("--output", report, error)) << error;
  // A file-size limit makes the write fail part way, as a full disk does.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const rlimit small{4096, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool written = out.write(std::string(100000, 'x'), error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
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
    fs::remove(real);
    fs::remove(link);
    fs::remove(second);
    if (exists) std::ofstream(real) << "old";
    fs::create_symlink("real.txt", second);
    fs::create_symlink(second, link);
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.check("--output", link, error)) << error;
    ASSERT_TRUE(out.write("new", error)) << error;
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(fifo);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  OutputFile out;
  std::string error;
  const bool checked = out.check("--output", fifo, error);
  EXPECT_TRUE(checked) << error;
  if (checked) {
    EXPECT_TRUE(out.write("whole text", error)) << error;
  } else {
    // Let the reader finish.
    std::ofstream(fifo) << "";
  }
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
    EXPECT_FALSE(out.check("--output", c.path, error)) << printable(c.path);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(path("two\nlines.txt")));
}

TEST_F(OutputFileTest, PathsThatNameOneFile) {
  std::ofstream(path("a.txt")) << "a";
  fs::create_hard_link(path("a.txt"), path("hard.txt"));
  fs::create_directory(path("sub"));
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

TEST(Printable, ControlCharactersAreEscaped) {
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
    EXPECT_EQ(printable(printable(c.text)), c.shown) << c.shown << ": escaped once only";
  }
}

}  // namespace
}  // namespace memband::report
