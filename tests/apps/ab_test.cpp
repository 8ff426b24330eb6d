// Whole-program tests of memband ab with two stand-in programs: shell scripts that note
// their words and print made-up reports, one per round. The rounds alternate, each report
// is kept, the comparison gives the verdict and the exit status, and a program that fails
// or hangs is told. The program's path comes from MEMBAND_PROGRAM.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/made_up_reports.hpp"
#include "tests/support/program_output.hpp"

namespace memband::testing {
namespace {

constexpr std::size_t kRounds = 5;

class AbProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "memband-ab-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  // A stand-in named `name`: it notes "NAME [WORD] [WORD]..." in the log, then does `body`
  // (a shell command; by default it prints its next report, NAME-1.json, NAME-2.json, ...).
  std::string stand_in(const std::string& name, const std::string& body = "") {
    const std::string script = path(name + ".sh");
    // Each word bracketed, so that the log shows where one ends.
    write_text(script,
               "#!/bin/sh\n"
               "here=$(dirname \"$0\")\n"
               "{ printf '%s' '" +
                   name +
                   "'; printf ' [%s]' \"$@\"; echo; } >> \"$here/log\"\n"
                   "n=$(grep -c '^" +
                   name + " ' \"$here/log\")\n" +
                   (body.empty() ? "exec cat \"$here/" + name + "-$n.json\"\n" : body + "\n"));
    ::chmod(script.c_str(), 0755);
    return script;
  }

  // The made-up reports of `name`'s rounds: every sample `stretch` times longer, and each
  // round a little apart from the others, as runs are.
  void reports(const std::string& name, double stretch, double phase) {
    for (std::size_t r = 1; r <= kRounds; ++r) {
      const double level = 1.0 + 0.01 * std::sin(1.9 * static_cast<double>(r) + phase);
      write_text(path(name + "-" + std::to_string(r) + ".json"),
                 json_of(made_up_run({.stretch = stretch * level})));
    }
  }

  ChildResult ab(const std::vector<std::string>& args) const {
    const char* program = std::getenv("MEMBAND_PROGRAM");
    std::vector<std::string> argv = program_command(program != nullptr ? program : "memband");
    argv.insert(argv.end(), {"ab", "--dir", path("rounds")});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(AbProgram, AlternatesTheSidesKeepsEveryReportAndGivesTheVerdictAndItsStatus) {
  const struct {
    const char* name;
    double candidate_stretch;  // the candidate's seconds against the baseline's
    bool two_groups;           // a group of words for each side, or one for both
    int exit_code;
    const char* verdict;
  } cases[] = {
      {"slower", 1.2, true, 1, "slower"},
      {"faster", 1 / 1.2, false, 0, "faster"},
      {"the same", 1.0, false, 0, "same"},
  };
  for (const auto& c : cases) {
    SetUp();
    reports("old", 1.0, 0.0);
    reports("new", c.candidate_stretch, 2.0);
    std::vector<std::string> args = {"--baseline-binary",
                                     stand_in("old"),
                                     "--candidate-binary",
                                     stand_in("new"),
                                     "--format",
                                     "json",
                                     "--output",
                                     path("ab.json"),
                                     "--",
                                     "--threads",
                                     "4",
                                     "$(touch x) *"};
    if (c.two_groups) args.insert(args.end(), {"--", "--threads", "8"});
    const ChildResult result = ab(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << "\n" << result.out << result.err;
    EXPECT_EQ(result.out, "") << c.name;
    const std::string comparison = read_file(path("ab.json"));
    EXPECT_NE(comparison.find("\"verdict\": \"" + std::string(c.verdict) + "\""), std::string::npos)
        << c.name << "\n"
        << comparison;
    EXPECT_NE(comparison.find("\"rule\": \"runs\""), std::string::npos) << c.name;
    // A B A B ..., each given its side's words whole and --format json.
    std::string expected_log;
    for (std::size_t r = 0; r < kRounds; ++r) {
      expected_log += "old [--threads] [4] [$(touch x) *] [--format] [json]\n";
      expected_log += c.two_groups ? "new [--threads] [8] [--format] [json]\n"
                                   : "new [--threads] [4] [$(touch x) *] [--format] [json]\n";
    }
    EXPECT_EQ(read_file(path("log")), expected_log) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path("x"))) << c.name;
    for (std::size_t r = 1; r <= kRounds; ++r) {
      const std::string n = std::to_string(r);
      EXPECT_EQ(read_file(path("rounds/baseline-" + n + ".json")),
                read_file(path("old-" + n + ".json")))
          << c.name << " round " << n;
      EXPECT_EQ(read_file(path("rounds/candidate-" + n + ".json")),
                read_file(path("new-" + n + ".json")))
          << c.name << " round " << n;
    }
  }
}

TEST_F(AbProgram, AProgramThatFailsOrHangsIsToldAndNothingIsCompared) {
  const struct {
    const char* name;
    std::string body;  // of the candidate's stand-in, in its second round
    std::vector<std::string> options;
    std::string says;
  } cases[] = {
      {"fails", "exit 4", {}, "exited with status 4; nothing is compared"},
      {"killed", "kill -9 $$", {}, "was ended by signal 9"},
      {"hangs", "exec sleep 60", {"--time-limit", "1"}, "did not finish within 1 s"},
      {"no report", "echo '{\"schema\": \"memband/9\"}'; exit 0", {}, ": its report: "},
  };
  for (const auto& c : cases) {
    SetUp();
    reports("old", 1.0, 0.0);
    reports("new", 1.2, 2.0);
    const std::string body =
        "if [ \"$n\" = 2 ]; then " + c.body + "; fi\nexec cat \"$here/new-$n.json\"";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--baseline-binary", stand_in("old"), "--candidate-binary",
                             stand_in("new", body), "--output", path("ab.txt"), "--"});
    const ChildResult result = ab(args);
    EXPECT_EQ(result.exit_code, 2) << c.name << "\n" << result.err;
    // Its last line names the round and the side, and what became of the program.
    const std::string last = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
    EXPECT_NE(last.find("round 2 of 5, candidate: "), std::string::npos) << c.name << "\n" << last;
    EXPECT_NE(last.find(c.says), std::string::npos) << c.name << "\n" << result.err;
    EXPECT_FALSE(std::filesystem::exists(path("ab.txt"))) << c.name;
    // Nothing ran after the failure.
    EXPECT_EQ(count(read_file(path("log")), "\n"), 4u) << c.name;
  }
}

TEST_F(AbProgram, RefusesWhatItCannotRunBeforeRunningAnything) {
  const struct {
    std::vector<std::string> args;
    std::string says;
    bool dir_in_use = false;  // --dir holds a file already
  } cases[] = {
      {{"4"}, "give each side's words after --"},
      {{"--", "--format", "csv"}, "memband ab writes each round's report itself"},
      {{"--", "--output=x.json"}, "memband ab writes each round's report itself"},
      {{"--", "sweep", "--", "--threads", "4"}, "both sides must measure alike"},
      {{"--rounds", "4", "--", "--threads", "4"}, "--rounds '4'"},
      {{"--time-limit", "0", "--"}, "--time-limit '0'"},
      {{"--", "--threads", "4", "--", "--threads", "8", "--", "-v"}, "hold a third --"},
      {{"--plot", "ab.svg", "--", "--threads", "4"}, "--plot draws the comparison of a sweep"},
      {{"--", "--threads", "4"}, "holds something already", true},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.dir_in_use) {
      std::filesystem::create_directory(path("rounds"));
      write_text(path("rounds/baseline-1.json"), "{}");
    }
    std::vector<std::string> args = {"--baseline-binary", stand_in("old"), "--candidate-binary",
                                     stand_in("new")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult result = ab(args);
    EXPECT_EQ(result.exit_code, 2) << c.says << "\n" << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << c.says << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.says << "\n" << result.err;
    EXPECT_FALSE(std::filesystem::exists(path("log"))) << c.says;
  }
}

}  // namespace
}  // namespace memband::testing
