// Whole-program tests of memband compare on reports made up by hand (and one real run):
// verdicts and exit statuses, refusals, formats, the output file and the plot. The
// program's path comes from MEMBAND_PROGRAM.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/made_up_reports.hpp"
#include "tests/support/program_output.hpp"

namespace memband::testing {
namespace {

// Runs the program as a child process and judges it from outside, by its exit status, its two
// output streams and the files it leaves. A command line starts here, where MEMBAND_PROGRAM or,
// when that is unset, plain "memband" is followed by the arguments; compare_args puts the
// subcommand in front of them, and run_child runs the result. The fixture fills a new folder with
// reports before each test, so a test may add or damage files without touching another's. Tables
// of cases go through expect_refused or expect_outcome, while tests that look deeper parse the
// output themselves.
std::vector<std::string> memband(const std::vector<std::string>& args) {
  const char* path = std::getenv("MEMBAND_PROGRAM");
  std::vector<std::string> argv = program_command(path != nullptr ? path : "memband");
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Takes the arguments by value because it inserts into them, so the caller's list, often reused in
// failure messages, stays as it was.
std::vector<std::string> compare_args(std::vector<std::string> args) {
  args.insert(args.begin(), "compare");
  return memband(args);
}

// Used for failure messages, to tell which case of a table failed. The space goes before a word
// once there is text, so {"a", "b"} gives "a b" with nothing trailing; words are not quoted.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// `memband compare ARGS` is refused: status 2, one line saying `says`, nothing on stdout.
void expect_refused(const std::vector<std::string>& args, const std::string& says) {
  // The status and the text are checked together, since status 2 alone would not show that the
  // refusal was for the expected reason.
  const ChildResult result = run_child(compare_args(args));
  EXPECT_EQ(result.exit_code, 2) << joined(args) << ": " << result.err;
  EXPECT_EQ(line_count(result.err), 1u) << joined(args) << ": " << result.err;
  EXPECT_NE(result.err.find(says), std::string::npos) << joined(args) << ": " << result.err;
  EXPECT_EQ(result.out, "") << joined(args);
}

// `memband compare ARGS` ends with `exit_code`, `out` in its output, and one line saying
// `err` on standard error (nothing when "").
void expect_outcome(const std::vector<std::string>& args, int exit_code, const std::string& out,
                    const std::string& err) {
  // Both streams go into the message of a wrong status, because the table on standard output
  // usually explains the verdict behind it.
  const ChildResult result = run_child(compare_args(args));
  EXPECT_EQ(result.exit_code, exit_code) << joined(args) << "\n" << result.out << result.err;
  EXPECT_NE(result.out.find(out), std::string::npos) << joined(args) << "\n" << result.out;
  // The empty case needs its own branch: finding "" succeeds in any string, so the search below
  // would accept unexpected messages.
  if (err.empty()) {
    EXPECT_EQ(result.err, "") << joined(args);
  } else {
    EXPECT_EQ(line_count(result.err), 1u) << joined(args) << ": " << result.err;
    EXPECT_NE(result.err.find(err), std::string::npos) << joined(args) << ": " << result.err;
  }
}

// A fresh folder holding the made-up reports that the tests compare.
class CompareProgram : public ::testing::Test {
 protected:
  // Runs before each test. path() and write() depend on dir_, so the folder is made and stored
  // before the first report is written.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "memband-compare-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the pattern holds the
    // real name afterwards. A fatal failure here also keeps the test body from running.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Three trials each (--runs 3): judged by the runs.
    write("base.json", json_of(made_up_run({.trials = 3})));
    // Made with the same parameters as base.json but under its own name, because compare refuses
    // one file given as both sides.
    write("same.json", json_of(made_up_run({.trials = 3})));
    // Differs from base.json in the host alone. It serves as a second baseline file and as a
    // difference that is reported without being refused.
    write("base2.json", json_of(made_up_run({.host = "node2", .trials = 3})));
    // Samples take 1.2 times as long, so the expected ratio is 1 / 1.2, about 0.833, well beyond a
    // 5 % threshold.
    write("longer.json", json_of(made_up_run({.stretch = 1.2, .trials = 3})));
    write("longer2.json", json_of(made_up_run({.stretch = 1.2, .host = "node2", .trials = 3})));
    // The opposite change: samples take 1 / 1.2 of the time, so the ratio is about 1.2 and the
    // kernels count as faster.
    write("shorter.json", json_of(made_up_run({.stretch = 1 / 1.2, .trials = 3})));
    // Too few samples for a verdict, even though there are three trials; the pair differs by the
    // same 1.2 as longer.json, so the lack of samples is what stops the judgement.
    write("few.json", json_of(made_up_run({.samples = 1, .trials = 3})));
    write("few2.json", json_of(made_up_run({.samples = 1, .stretch = 1.2, .trials = 3})));
    // The ratio is 1 / 1.02, about 0.980: a change of some 2 %, chosen to fall between the
    // thresholds of 1 % and 5 % that the tests pass.
    write("slightly.json", json_of(made_up_run({.stretch = 1.02, .trials = 3})));
    // This report and the next each change one setting that must match between the sides: the
    // threads here, the array size there.
    write("eight.json", json_of(made_up_run({.threads = 8, .trials = 3})));
    write("huge.json", json_of(made_up_run({.size_bytes = std::uint64_t{1} << 30, .trials = 3})));
    // One run each: nothing shows how far runs move.
    write("single.json", json_of(made_up_run({})));
    write("single_longer.json", json_of(made_up_run({.stretch = 1.2})));
    // The sweeps hold 3 sizes of 2 kernels each, which gives the 6 rows that the CSV test counts.
    write("sweep.json", json_of(made_up_sweep({.trials = 3})));
    write("same_sweep.json", json_of(made_up_sweep({.trials = 3})));
    write("sweep_longer.json", json_of(made_up_sweep({.stretch = 1.2, .trials = 3})));
    write("latency.json", json_of(made_up_latency_sweep({.trials = 3})));
    write("latency_longer.json", json_of(made_up_latency_sweep({.stretch = 1.2, .trials = 3})));
    write("loaded.json", json_of(made_up_loaded_run({.trials = 3})));
    write("loaded_shorter.json", json_of(made_up_loaded_run({.stretch = 1 / 1.2, .trials = 3})));
  }

  // Also lets a test add reports of its own, or altered copies, next to those from SetUp.
  void write(const std::string& name, const std::string& text) { write_text(path(name), text); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Set by SetUp for each test and without a trailing slash, which path() adds.
  std::string dir_;
};

// The statuses covered are 0 when no verdict fails, 1 when a change that --fail-on covers is
// found, and 3 when nothing could be judged.
TEST_F(CompareProgram, VerdictsGiveTheExitStatus) {
  // The made-up report in the first layout memband wrote, of the same samples.
  nlohmann::json v1 = nlohmann::json::parse(read_file(path("base.json")));
  // The older layout is made from base.json by renaming the schema, adding the older fields and
  // dropping newer ones, so both files hold the same timings and any verdict but a pass would come
  // from reading the layout.
  v1["schema"] = "memband/1";
  v1["array_bytes"] = v1["size_bytes"];
  v1["array_elements"] = v1["elements"];
  v1["stores"] = "non-temporal";
  // The loop takes each kernel by reference; with a copy, the erased fields would still be in the
  // written file.
  for (auto& kernel : v1["kernels"]) {
    kernel.erase("samples_bytes");
    kernel.erase("disturbed");
  }
  write("v1.json", v1.dump(1));
  // Each case gives the arguments, then what must come back. The strings are fragments to be
  // found, so the table's layout may change around them.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // in the table
    std::string err;  // "" for nothing on standard error
  } cases[] = {
      {{path("base.json"), path("same.json")}, 0, "copy     ", ""},
      {{path("base.json"), path("longer.json")}, 1, "slower", "copy slower"},
      {{"--fail-on", "faster", path("base.json"), path("longer.json")}, 0, "slower", ""},
      {{"--fail-on", "any", path("base.json"), path("shorter.json")}, 1, "faster", "copy faster"},
      {{"--fail-on", "slower", path("base.json"), path("shorter.json")}, 0, "faster", ""},
      {{"--threshold", "5", path("base.json"), path("slightly.json")}, 0, "0.980", ""},
      {{"--threshold", "1", path("base.json"), path("slightly.json")}, 1, "0.980", "1 %"},
      {{"--baseline", path("base.json"), path("base2.json"), "--candidate", path("longer.json"),
        path("longer2.json")},
       1,
       "6/6    240/240",
       "triad slower"},
      {{path("v1.json"), path("base.json")}, 0, "memband/1 | memband/2", ""},
      {{path("few.json"), path("few2.json")},
       3,
       "too few samples",
       "memband compare: nothing was judged: a side has fewer than 5 clean samples; measure "
       "longer (--min-time)"},
      {{"--fail-on", "any", path("few.json"), path("few2.json")},
       3,
       "too few samples",
       "(exit status 3; --allow-unjudged passes it)"},
      {{path("single.json"), path("single_longer.json")},
       3,
       "inconclusive (one run a side)",
       "memband compare: nothing was judged: one run a side cannot tell a change from the "
       "machine's own movement between runs; give each side 3 runs or more (memband --runs 3"},
      {{"--allow-unjudged", path("single.json"), path("single_longer.json")},
       0,
       "2 kernels: 2 inconclusive (one run a side); nothing judged",
       "memband compare: warning: nothing was judged"},
      {{path("single.json"), path("longer.json")}, 1, "spread     1/3", "copy slower"},
  };
  // With two files a side, 2 files of 3 trials make the 6/6 runs, and 240 samples a side. The last
  // case sets one run against three: its spread shows 1/3 and it is still judged, unlike one run
  // against one, which ends with 3 unless --allow-unjudged is given.
  for (const auto& c : cases) expect_outcome(c.args, c.exit_code, c.out, c.err);
}

// These reports hold times, where a smaller number is better, so a stretch of 1.2 must read as
// slower and 1 / 1.2 as faster, the same sense as for bandwidth.
TEST_F(CompareProgram, LatencyAndLoadedReportsAreComparedInNanosecondsLowerBeingFaster) {
  // The loaded pair appears twice: as it stands the faster result passes with 0, and with
  // --fail-on faster the same change gives 1.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // in the output
    std::string err;  // "" for nothing on standard error
  } cases[] = {
      {{path("latency.json"), path("latency_longer.json")},
       1,
       "Size       Chains",
       "beyond the 5 % threshold: 4 chains at 16 KiB slower, 1 chain at 16 KiB slower, 4 chains "
       "at 1 MiB slower"},
      {{"--format", "csv", path("loaded.json"), path("loaded_shorter.json")},
       0,
       "delay,threads,kernel,baseline_samples,candidate_samples,baseline_disturbed,"
       "candidate_disturbed,baseline_median_ns,candidate_median_ns,ratio",
       ""},
      {{"--fail-on", "faster", "--format", "json", path("loaded.json"),
        path("loaded_shorter.json")},
       1,
       "\"median_ns\"",
       "read at delay 0 faster"},
  };
  for (const auto& c : cases) expect_outcome(c.args, c.exit_code, c.out, c.err);
  // Two reports of different kinds are refused, and the message names both files with their kinds.
  expect_refused({path("latency.json"), path("loaded.json")},
                 "is a loaded run, " + path("latency.json") + " a latency sweep");
  // These two reports can be compared, as the cases above show, so the refusal comes from --plot
  // alone.
  expect_refused({"--plot", path("p.svg"), path("loaded.json"), path("loaded_shorter.json")},
                 "--plot draws the comparison of a sweep or scaling run or latency sweep; these "
                 "are loaded runs");
}

TEST_F(CompareProgram, IncomparableRunsAndDamagedFilesExitTwoWithOneLine) {
  // The intact text has two uses: the damaged reports are derived from it, and at the end it shows
  // that base.json was not rewritten.
  const std::string good = read_file(path("base.json"));
  // Cutting 40 characters off the end removes the closing brackets, so the file starts well but is
  // not complete JSON.
  write("truncated.json", good.substr(0, good.size() - 40));
  std::string other = good;
  // The 9 is the length of "memband/2". Should the reports stop containing that text, find gives
  // npos and replace throws, so the test cannot go on with an unaltered file.
  other.replace(other.find("memband/2"), 9, "report/7");
  write("other.json", other);
  std::string negative = good;
  // The 28 characters are the key, the bracket, the line break, 8 spaces and "0.001". Digits after
  // them stay, so 0.00123 would become -0.0123: valid JSON with an impossible time. The match
  // depends on the indentation json_of writes and on the first sample starting with 0.001.
  negative.replace(negative.find("\"samples_s\": [\n        0.001"), 28,
                   "\"samples_s\": [\n        -0.01");
  write("negative.json", negative);
  // The cases cover settings that differ, files that cannot be read, options with bad values and
  // sides of different kinds.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{path("base.json"), path("eight.json")}, "threads 4 against 8"},
      {{path("base.json"), path("huge.json")}, "size 64 MiB per array against 1 GiB"},
      {{path("base.json"), path("truncated.json")}, path("truncated.json") + ": not valid JSON"},
      {{path("other.json"), path("base.json")}, path("other.json") + ": schema 'report/7'"},
      {{path("base.json"), path("negative.json")},
       path("negative.json") + ": kernels[0].samples_s"},
      {{path("base.json"), path("absent.json")}, path("absent.json") + ": No such file"},
      {{path("base.json"), path("\xff\xfe.json")}, path("\\xff\\xfe.json") + ": No such file"},
      {{path("base.json"), dir_}, dir_ + ": is a directory"},
      {{path("base.json"), path("sweep.json")}, "both sides must be of one kind"},
      {{path("base.json")}, "give two reports"},
      {{"--baseline", path("base.json")}, "--candidate is missing"},
      {{"--threshold", "five", path("base.json"), path("same.json")}, "--threshold 'five'"},
      {{"--threshold", "-5", path("base.json"), path("shorter.json")}, "--threshold '-5'"},
      {{"--plot", path("p.svg"), path("base.json"), path("same.json")}, "these are runs"},
      {{"--plot", path("p.svg"), path("base.json"), path("sweep.json")},
       "both sides must be of one kind"},
      {{"--output", path("base.json"), path("base.json"), path("longer.json")},
       "would replace the report"},
  };
  // The name with bytes that are not UTF-8 must be printed with them escaped, as \xff\xfe. Where
  // --plot is given with a run and a sweep, the mismatch of kinds is what gets reported, not the
  // plot.
  for (const auto& c : cases) expect_refused(c.args, c.says);
  // The last case above names an input as its --output, so this would catch a program that opened
  // the output before refusing.
  EXPECT_EQ(read_file(path("base.json")), good) << "a refused --output leaves its file alone";
  // The same pair that was refused for its 4 and 8 threads passes with --allow-different, and the
  // table then marks the setting with (!).
  const ChildResult allowed =
      run_child(compare_args({"--allow-different", path("base.json"), path("eight.json")}));
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
  EXPECT_NE(allowed.out.find("threads (!)"), std::string::npos) << allowed.out;
}

TEST_F(CompareProgram, AFileGivenTwiceIsRefused) {
  // A symbolic link is a second path that leads to base.json when it is followed.
  ASSERT_EQ(symlink(path("base.json").c_str(), path("link.json").c_str()), 0);
  // A hard link is an equal name for the same file, so resolving paths would not show that the two
  // are one; the file's identity has to be compared.
  ASSERT_EQ(link(path("base.json").c_str(), path("hard.json").c_str()), 0);
  // The expected wording tells two situations apart: the same path repeated "is given twice",
  // while different paths to one file "are one file". Both are tried across the sides and within
  // one side.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{path("base.json"), path("base.json")}, path("base.json") + " is given twice"},
      {{path("base.json"), path("link.json")}, "are one file, the baseline and the candidate"},
      {{path("hard.json"), path("base.json")}, "are one file"},
      {{path("base.json"), dir_ + "/./base.json"}, "are one file"},
      {{"--baseline", path("base.json"), path("link.json"), "--candidate", path("longer.json")},
       "are one file in the baseline"},
      {{"--baseline", path("base.json"), "--candidate", path("longer.json"), path("longer.json")},
       "is given twice in the candidate"},
      {{"--baseline", path("base.json"), path("base2.json"), "--candidate", path("longer.json"),
        path("hard.json")},
       "are one file, the baseline and the candidate"},
  };
  for (const auto& c : cases) expect_refused(c.args, c.says);
}

TEST_F(CompareProgram, JsonCsvAndTheOutputFile) {
  const ChildResult json_run =
      run_child(compare_args({"--format", "json", path("base.json"), path("longer.json")}));
  // Fatal, because parsing the output of a run that went wrong would throw and hide the message
  // from standard error.
  ASSERT_EQ(json_run.exit_code, 1) << json_run.err;
  const auto json = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(json.at("schema"), "memband-compare/2");
  // Both kernels of the report, copy and triad, are slower.
  EXPECT_EQ(json.at("summary").at("slower"), 2);
  EXPECT_EQ(json.at("nothing_judged"), false);
  EXPECT_EQ(json.at("kind"), "run");
  EXPECT_EQ(json.at("failed"), true);
  ASSERT_EQ(json.at("comparisons").size(), 2u);
  for (const auto& row : json.at("comparisons")) {
    EXPECT_EQ(row.at("verdict"), "slower") << row.dump();
    EXPECT_EQ(row.at("rule"), "runs") << row.dump();
    // The ratio is the candidate's bandwidth over the baseline's, so 1.2 times the time gives 1 /
    // 1.2, about 0.8333.
    EXPECT_NEAR(row.at("ratio").get<double>(), 1 / 1.2, 1e-9) << row.dump();
    // Element 1 is the upper end of the interval. Below 0.95, even the mildest change it allows is
    // beyond 5 %.
    EXPECT_LT(row.at("interval").at(1).get<double>(), 0.95) << row.dump();
    // The count covers all three trials together, 40 samples from each, while the medians below
    // stay separate, one for each trial.
    EXPECT_EQ(row.at("baseline").at("samples"), 120) << row.dump();
    EXPECT_EQ(row.at("baseline").at("run_medians_gbps").size(), 3u) << row.dump();
  }

  const ChildResult nothing = run_child(
      compare_args({"--format", "json", path("single.json"), path("single_longer.json")}));
  // Status 3 counts as a failure in the JSON too: "failed" is true along with "nothing_judged", so
  // a reader of the file alone does not take it for a pass.
  EXPECT_EQ(nothing.exit_code, 3) << nothing.err;
  EXPECT_EQ(nlohmann::json::parse(nothing.out).at("failed"), true) << "nothing judged fails";
  EXPECT_EQ(nlohmann::json::parse(nothing.out).at("nothing_judged"), true);

  const ChildResult csv =
      run_child(compare_args({"--format", "csv", path("sweep.json"), path("sweep_longer.json")}));
  EXPECT_EQ(csv.exit_code, 1) << csv.err;
  EXPECT_EQ(line_count(csv.out), 7u) << "a header and 3 sizes x 2 kernels:\n" << csv.out;
  // Searching backwards from position 0 can match only there, so this checks that the output
  // starts with the header.
  EXPECT_EQ(csv.out.rfind("size_bytes,threads,kernel,", 0), 0u) << csv.out;

  const std::string out = path("comparison.md");
  // The reports differ in their host only, so the comparison passes with 0 and the difference is
  // listed in the text.
  const ChildResult to_file = run_child(compare_args(
      {"--format", "markdown", "--output", out, path("base.json"), path("base2.json")}));
  EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_NE(read_file(out).find("**host**: node1 → node2"), std::string::npos) << read_file(out);
  // On Linux, /dev/full can be opened but writes to it fail for lack of space, so this reaches the
  // error path of writing rather than of opening. Status 74 sets it apart from a refusal's 2.
  const ChildResult full =
      run_child(compare_args({"--output", "/dev/full", path("base.json"), path("same.json")}));
  EXPECT_EQ(full.exit_code, 74) << full.err;
  EXPECT_EQ(line_count(full.err), 1u) << full.err;
  ChildOptions to_full;
  // The same failure again, now on the child's own standard output, with no --output given.
  to_full.stdout_path = "/dev/full";
  const ChildResult full_out =
      run_child(compare_args({path("base.json"), path("same.json")}), to_full);
  EXPECT_EQ(full_out.exit_code, 74) << full_out.err;
  // The first and last occurrence are at one position, so the error is told once. Both searches
  // would also agree if the text were absent, which the next check rules out.
  EXPECT_EQ(full_out.err.find("cannot write"), full_out.err.rfind("cannot write")) << full_out.err;
  EXPECT_NE(full_out.err.find("cannot write the comparison: standard output: "), std::string::npos)
      << full_out.err;
}

TEST_F(CompareProgram, ASeriesPlotIsSvgWithOneRatioLinePerKernel) {
  const std::string svg = path("ratio.svg");
  const ChildResult result =
      run_child(compare_args({"--plot", svg, path("sweep.json"), path("sweep_longer.json")}));
  // The status is still that of the verdict: a plot that succeeds does not turn the slower result
  // into a 0.
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.out.find("64 KiB     triad"), std::string::npos) << result.out;
  // A separate script examines the drawing and is given the two kernel names that the sweep holds.
  const ChildResult check = run_child({"python3", MEMBAND_SVG_CHECK, svg, "copy", "triad"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // The gnuplot script is kept beside the drawing under the same stem, and its x axis is
  // logarithmic to base 2 because the sizes are.
  EXPECT_NE(read_file(path("ratio.gp")).find("set logscale x 2"), std::string::npos);

  // Without gnuplot the comparison is still written, and one line names the package.
  ChildOptions no_gnuplot;
  // With a PATH that leads nowhere, gnuplot cannot be found even on a machine that has it
  // installed.
  no_gnuplot.env["PATH"] = "/nonexistent";
  const ChildResult missing = run_child(
      compare_args({"--plot", path("none.svg"), path("sweep.json"), path("same_sweep.json")}),
      no_gnuplot);
  // The two sweeps are alike, so no verdict fails and the 2 can come only from the plot.
  EXPECT_EQ(missing.exit_code, 2) << missing.err;
  EXPECT_EQ(line_count(missing.err), 1u) << missing.err;
  EXPECT_NE(missing.err.find("gnuplot-nox"), std::string::npos) << missing.err;
  EXPECT_NE(missing.out.find("16 KiB     copy"), std::string::npos) << missing.out;
  // A verdict that fails keeps its status: the plot is the lesser matter.
  const ChildResult slower_missing = run_child(
      compare_args({"--plot", path("none.svg"), path("sweep.json"), path("sweep_longer.json")}),
      no_gnuplot);
  EXPECT_EQ(slower_missing.exit_code, 1) << slower_missing.err;
  // One line tells the slower verdict and the other the missing gnuplot, so neither problem hides
  // the other.
  EXPECT_EQ(line_count(slower_missing.err), 2u) << slower_missing.err;
  EXPECT_NE(slower_missing.err.find("slower"), std::string::npos) << slower_missing.err;
  EXPECT_NE(slower_missing.err.find("gnuplot-nox"), std::string::npos) << slower_missing.err;
}

// memband --runs 3: three trials, each on arrays of its own (allocated once the ones before
// were freed), that compare reads as three runs.
TEST_F(CompareProgram, ARealRunOfThreeTrialsAgainstItselfIsTheSame) {
  const std::string run = path("real.json");
  // One thread, 1 MiB arrays and a minimum time of 0 keep this real measurement short, at 5
  // repetitions.
  const ChildResult measured =
      run_child(memband({"--threads", "1", "--size", "1MiB", "--repetitions", "5", "--min-time",
                         "0", "--runs", "3", "--format", "json", "--output", run}));
  ASSERT_EQ(measured.exit_code, 0) << measured.err;
  const auto report = nlohmann::json::parse(read_file(run));
  EXPECT_EQ(report.at("runs"), 3);
  ASSERT_EQ(report.at("trials").size(), 3u);
  // Starts at 0 so that the first trial must have a positive allocation number; each later one
  // must then exceed the one before, which shows that no trial reused earlier arrays.
  std::uint64_t last = 0;
  for (const auto& trial : report.at("trials")) {
    EXPECT_GT(trial.at("allocation").get<std::uint64_t>(), last) << trial.dump();
    last = trial.at("allocation").get<std::uint64_t>();
    // Three is one trial's own set of arrays. Had the second trial started before the first was
    // freed, 6 would be live.
    EXPECT_EQ(trial.at("arrays_live"), 3) << "the trials before freed theirs: " << trial.dump();
  }
  // Index 1 is the second trial, which must start with another kernel than the first, so that no
  // kernel keeps the same place in every trial.
  EXPECT_EQ(report.at("trials").at(1).at("order").at(0), "scale") << "the kernels turned";
  for (const auto& kernel : report.at("kernels")) {
    EXPECT_EQ(kernel.at("trial_samples").size(), 3u) << kernel.dump();
    EXPECT_EQ(kernel.at("trial_median_gbps").size(), 3u) << kernel.dump();
  }
  // The copy has the same contents but is a file of its own, since comparing real.json with itself
  // would be refused.
  write("real_copy.json", read_file(run));
  const ChildResult result =
      run_child(compare_args({"--format", "json", run, path("real_copy.json")}));
  // 3: on a busy machine nothing may be judged.
  EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 3) << result.err;
  // The JSON is written with status 3 as well, so it can be parsed for both accepted outcomes.
  const auto json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json.at("comparisons").size(), 6u);
  // Never faster or slower; on a busy machine a kernel may keep too few clean samples, or
  // clean samples in one trial only (one run a side).
  for (const auto& row : json.at("comparisons")) {
    const std::string verdict = row.at("verdict");
    EXPECT_TRUE(verdict == "same" || verdict == "too few samples" ||
                verdict == "inconclusive (one run a side)")
        << row.dump();
    // The count of runs is checked only for a judged kernel, since the other two verdicts may rest
    // on fewer trials with clean samples.
    if (verdict == "same") {
      EXPECT_EQ(row.at("baseline").at("runs"), 3) << row.dump();
    }
  }
}

TEST_F(CompareProgram, HelpTeachesTheStatisticsVerdictsAndExitStatuses) {
  const ChildResult help = run_child(compare_args({"--help"}));
  EXPECT_EQ(help.exit_code, 0);
  // These are short fragments, so the help may be reworded around them, but the options, the names
  // of the tests, the verdicts and the statuses must stay in it.
  for (const char* part :
       {"--baseline", "--candidate", "--threshold", "--fail-on", "--allow-different",
        "--allow-unjudged", "The run is the unit", "Welch", "Holm", "Mann-Whitney", "bootstrap",
        "inconclusive (one run a side)", "too few samples", "memband --runs 3", "memband-compare/2",
        "Examples:", "Exit status: 0", "3 nothing could be judged"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // The program's general help has to lead to this one, or a reader would not learn of it.
  const ChildResult top = run_child(memband({"--help"}));
  EXPECT_NE(top.out.find("memband compare --help"), std::string::npos) << top.out;
}

}  // namespace
}  // namespace memband::testing
