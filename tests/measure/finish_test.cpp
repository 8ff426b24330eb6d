// The wrap-up after a run: which exit status wins when several apply, and what is said and
// written whatever else failed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "measure/measure.hpp"
#include "platform/exit_status.hpp"

namespace memband::measure {
namespace {

using plot::PlotStatus;

// Checks how the end of a run becomes an exit status, a report and messages. The first test hands
// outcomes straight to exit_status and fixes their precedence: report not written, wrong value,
// stopped early, unreliable, then trouble with the plot. The other tests go through finish, which
// takes the invocation, its outputs, the report's text and the findings, once outputs_ready has
// succeeded. What finish says goes to a temporary stream, which MessagesFile reads back line by
// line.
TEST(MeasureFinish, TheExitStatusIsTheFirstThatApplies) {
  const struct {
    const char* what;
    Outcome outcome;
    int status;
  } cases[] = {
      {"all well", {}, kExitOk},
      {"the report not written", {.written = false}, kExitOutput},
      {"a value wrong", {.failed = true}, kExitValidation},
      {"stopped early", {.stopped = true}, kExitIncomplete},
      {"unreliable with --strict", {.unreliable = true}, kExitUnreliable},
      {"gnuplot missing", {.plot = PlotStatus::gnuplot_missing}, kExitUsage},
      {"the plot not written", {.plot = PlotStatus::cannot_write}, kExitOutput},
      {"gnuplot failed", {.plot = PlotStatus::gnuplot_failed}, kExitOutput},
      {"not written before failed", {.written = false, .failed = true}, kExitOutput},
      {"failed before stopped", {.failed = true, .stopped = true}, kExitValidation},
      {"stopped before unreliable", {.stopped = true, .unreliable = true}, kExitIncomplete},
      {"unreliable before the plot",
       {.unreliable = true, .plot = PlotStatus::gnuplot_missing},
       kExitUnreliable},
      {"failed before the plot not written",
       {.failed = true, .plot = PlotStatus::cannot_write},
       kExitValidation},
      {"everything at once",
       {.written = false,
        .failed = true,
        .stopped = true,
        .unreliable = true,
        .plot = PlotStatus::gnuplot_failed},
       kExitOutput},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status(c.outcome), c.status) << c.what;
}

// A stream for the messages, read back as lines.
class MessagesFile {
 public:
  // The temporary file is open for writing and reading alike, and closing it also removes it.
  MessagesFile() : file_(std::tmpfile(), &std::fclose) {}
  std::FILE* stream() const { return file_.get(); }
  std::vector<std::string> lines() const {
    // Going back to the start is also what permits reading after writing: on a stream open for
    // update, C requires a flush or a positioning call between the two.
    std::rewind(file_.get());
    std::vector<std::string> lines;
    // A message of more than 4095 characters would come back as two entries and upset the counts
    // below.
    char line[4096];
    while (std::fgets(line, sizeof line, file_.get()) != nullptr) {
      std::string text = line;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    return lines;
  }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

// Four messages come of this: two warnings, the stop and the failed validation. unreliable adds no
// line and matters to the status alone; misplaced keeps its default.
Findings every_finding() {
  Findings found;
  found.warnings = {"warning: one", "warning: two"};
  found.stopped =
      "stopped at 1 MiB: cannot allocate; the report holds the 2 points measured before";
  found.failed = "validation failed: copy left c[7] = -2, expected 2";
  found.failed_names_program = true;
  found.unreliable = true;
  return found;
}

TEST(MeasureFinish, AReportThatCannotBeWrittenStillSaysEverythingElse) {
  MessagesFile messages;
  // The first prefix opens the subcommand's lines, the second a line that names the program. The
  // stream is declared before the Messages that writes to it, so it is closed later.
  Invocation invocation{
      "1.0", nullptr, Messages(messages.stream(), "memband sweep: ", "memband: "), {}};
  // /dev/full can be opened but refuses every write for lack of space, so outputs_ready passes and
  // the failure arises inside finish.
  Outputs outputs("/dev/full", "");
  ASSERT_TRUE(outputs_ready(invocation, outputs));
  EXPECT_EQ(finish(invocation, outputs, "the report\n", every_finding(), true), kExitOutput);
  const std::vector<std::string> lines = messages.lines();
  // The failed write, two warnings, the stop and the validation make 5. It has to be an ASSERT
  // because the lines are indexed next.
  ASSERT_EQ(lines.size(), 5u);
  // rfind from position 0 can match at the start alone, which makes this a starts-with check; the
  // system's reason after the prefix is left open.
  EXPECT_EQ(lines[0].rfind("memband sweep: cannot write the report: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "memband sweep: warning: one");
  EXPECT_EQ(lines[2], "memband sweep: warning: two");
  EXPECT_EQ(lines[3], "memband sweep: " + every_finding().stopped);
  EXPECT_EQ(lines[4], "memband: validation failed: copy left c[7] = -2, expected 2")
      << "the validation line names the program itself";
}

TEST(MeasureFinish, AWrittenReportIsWholeAndTheStatusIsWhatElseApplies) {
  std::string directory = ::testing::TempDir() + "memband-finish-XXXXXX";
  // mkdtemp fills in the six X's in place, so directory holds the real name from here on.
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  const std::string path = directory + "/report.txt";
  const struct {
    const char* what;
    bool strict;
    bool names_program;
    int status;
    std::size_t lines;
  } cases[] = {
      {"with --strict", true, true, kExitValidation, 4},
      {"without --strict", false, false, kExitValidation, 4},
  };
  for (const auto& c : cases) {
    MessagesFile messages;
    // No second prefix is given here, yet a line that names the program still has to begin with
    // "memband: ".
    Invocation invocation{"1.0", nullptr, Messages(messages.stream(), "memband latency: "), {}};
    Outputs outputs(path, "");
    ASSERT_TRUE(outputs_ready(invocation, outputs)) << c.what;
    Findings found = every_finding();
    found.failed_names_program = c.names_program;
    EXPECT_EQ(finish(invocation, outputs, "the report\n", found, c.strict), c.status) << c.what;
    // The report is read while outputs is still alive, so finish itself must have brought it to
    // the file. Both rounds use one path, so the second report must replace the first, not follow
    // it.
    std::ifstream in(path);
    std::ostringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), "the report\n") << c.what;
    const std::vector<std::string> lines = messages.lines();
    ASSERT_EQ(lines.size(), c.lines) << c.what;
    EXPECT_EQ(lines.back(),
              std::string(c.names_program ? "memband: " : "memband latency: ") + found.failed)
        << c.what;
  }
  // Unreliable figures, and memory short of its nodes, end with 3 under --strict alone.
  Findings unreliable;
  unreliable.unreliable = true;
  Findings misplaced;
  misplaced.misplaced = true;
  for (const Findings& found : {unreliable, misplaced}) {
    for (const bool strict : {true, false}) {
      MessagesFile messages;
      Invocation invocation{"1.0", nullptr, Messages(messages.stream()), {}};
      Outputs outputs(path, "");
      ASSERT_TRUE(outputs_ready(invocation, outputs));
      EXPECT_EQ(finish(invocation, outputs, "x", found, strict), strict ? kExitUnreliable : kExitOk)
          << (found.misplaced ? "misplaced" : "unreliable") << (strict ? " with --strict" : "");
      // Neither finding has a message of its own; under --strict the status is the sole sign of it
      // here.
      EXPECT_TRUE(messages.lines().empty());
    }
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace memband::measure
