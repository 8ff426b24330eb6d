// Comparisons of made-up reports, written by the report library into a temporary folder
// and read back: the verdicts, the refusals, the differences listed and the markdown table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compare/compare.hpp"
#include "tests/support/made_up_reports.hpp"

namespace memband::compare {
namespace {

using testing::MadeUpRun;

std::string scratch_directory() {
  std::string pattern = ::testing::TempDir() + "memband-compare-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}

Report read_back(const std::string& path) {
  Report report;
  std::string error;
  EXPECT_TRUE(read_report(path, report, error)) << error;
  return report;
}

// The report of `run`, written as JSON into `dir` as `name` and read back.
Report written_and_read(const std::string& dir, const std::string& name, const MadeUpRun& run) {
  const std::string path = dir + "/" + name;
  testing::write_text(path, testing::json_of(testing::made_up_run(run)));
  Report report;
  std::string error;
  EXPECT_TRUE(read_report(path, report, error)) << error;
  return report;
}

// Writes `text` to `path` and reads it as a report; false, with `error`, when refused.
bool read_text(const std::string& path, const std::string& text, std::string& error) {
  testing::write_text(path, text);
  Report report;
  return read_report(path, report, error);
}

// Three trials a side, each run's level a little off the others' (0.2 %): the rule of runs.
TEST(Compare, VerdictsOfMadeUpRunsOfThreeTrialsASide) {
  const std::string dir = scratch_directory();
  MadeUpRun baseline{.trials = 3};
  const Report base = written_and_read(dir, "base.json", baseline);
  const struct {
    const char* what;
    MadeUpRun candidate;
    double threshold;
    FailOn fail_on;
    Verdict verdict;  // of every kernel
    bool fails;
  } cases[] = {
      {"identical samples", {.trials = 3}, 0.05, FailOn::slower, Verdict::same, false},
      {"every sample 20 % longer",
       {.stretch = 1.2, .trials = 3},
       0.05,
       FailOn::slower,
       Verdict::slower,
       true},
      {"20 % longer, failing on faster",
       {.stretch = 1.2, .trials = 3},
       0.05,
       FailOn::faster,
       Verdict::slower,
       false},
      {"every sample 20 % shorter",
       {.stretch = 1 / 1.2, .trials = 3},
       0.05,
       FailOn::any,
       Verdict::faster,
       true},
      {"2 % longer, threshold 5 %",
       {.stretch = 1.02, .trials = 3},
       0.05,
       FailOn::slower,
       Verdict::same,
       false},
      {"2 % shorter, threshold 5 %",
       {.stretch = 1 / 1.02, .trials = 3},
       0.05,
       FailOn::any,
       Verdict::same,
       false},
      {"2 % longer, threshold 1 %",
       {.stretch = 1.02, .trials = 3},
       0.01,
       FailOn::slower,
       Verdict::slower,
       true},
      {"6 % longer, the runs 3 % apart: beyond the threshold, but not its interval",
       {.stretch = 1.06, .trials = 3, .trial_spread = 0.03},
       0.05,
       FailOn::any,
       Verdict::same,
       false},
      {"6 % shorter, the runs 3 % apart: beyond the threshold, but not its interval",
       {.stretch = 1 / 1.06, .trials = 3, .trial_spread = 0.03},
       0.05,
       FailOn::any,
       Verdict::same,
       false},
      {"a sample a trial",
       {.samples = 1, .stretch = 1.2, .trials = 3},
       0.05,
       FailOn::any,
       Verdict::too_few_samples,
       false},
      {"24 of 40 samples of each trial disturbed, those 50 % longer",
       {.disturbed = 24, .trials = 3},
       0.05,
       FailOn::any,
       Verdict::same,
       false},
      {"2 clean samples of 40 a trial",
       {.stretch = 1.2, .disturbed = 38, .trials = 3},
       0.05,
       FailOn::slower,
       Verdict::slower,
       true},
      {"1 clean sample of 40 a trial",
       {.stretch = 1.2, .disturbed = 39, .trials = 3},
       0.05,
       FailOn::slower,
       Verdict::too_few_samples,
       false},
  };
  for (const auto& c : cases) {
    const Report cand = written_and_read(dir, "cand.json", c.candidate);
    Settings settings;
    settings.threshold = c.threshold;
    settings.fail_on = c.fail_on;
    Comparison comparison;
    std::string error;
    ASSERT_TRUE(compare({base}, {cand}, settings, comparison, error)) << c.what << ": " << error;
    ASSERT_EQ(comparison.rows.size(), 2u) << c.what;
    for (const Row& row : comparison.rows) {
      EXPECT_EQ(verdict_name(row.verdict), std::string(verdict_name(c.verdict)))
          << c.what << ", " << engine::kernel_name(row.kernel) << ": ratio " << row.ratio
          << ", interval " << row.interval.low << " to " << row.interval.high << ", p "
          << row.p_value << ", Holm " << row.p_holm;
      EXPECT_EQ(row.candidate.runs, 3u) << c.what;
      EXPECT_EQ(row.candidate.disturbed, 3 * c.candidate.disturbed) << c.what;
      EXPECT_EQ(row.candidate.samples, 3 * (c.candidate.samples - c.candidate.disturbed)) << c.what;
    }
    EXPECT_EQ(!failing_rows(comparison).empty(), c.fails) << c.what;
  }
}

// The rule follows the runs each side has: files, or the trials of a report of several.
TEST(Compare, TheRuleOfARowFollowsTheRunsOfEachSide) {
  const std::string dir = scratch_directory();
  const struct {
    const char* what;
    std::vector<MadeUpRun> baseline, candidate;  // a file each
    Rule rule;
    Verdict verdict;
    std::size_t baseline_runs, candidate_runs;
  } cases[] = {
      {"one run a side, 20 % apart",
       {{}},
       {{.stretch = 1.2}},
       Rule::one_run,
       Verdict::inconclusive,
       1,
       1},
      {"one run a side, identical", {{}}, {{}}, Rule::one_run, Verdict::inconclusive, 1, 1},
      {"two trials against one run, 20 % apart",
       {{.trials = 2}},
       {{.stretch = 1.2}},
       Rule::spread,
       Verdict::slower,
       2,
       1},
      {"two trials a side, 3 % apart",
       {{.trials = 2}},
       {{.stretch = 1.03, .trials = 2}},
       Rule::spread,
       Verdict::same,
       2,
       2},
      {"one run against three trials 20 % faster",
       {{}},
       {{.stretch = 1 / 1.2, .trials = 3}},
       Rule::spread,
       Verdict::faster,
       1,
       3},
      {"three trials a side, 20 % apart",
       {{.trials = 3}},
       {{.stretch = 1.2, .trials = 3}},
       Rule::runs,
       Verdict::slower,
       3,
       3},
      {"three files against a report of four trials",
       {{.trial_spread = 0.0}, {.stretch = 1.002}, {.stretch = 0.998}},
       {{.stretch = 1.2, .trials = 4}},
       Rule::runs,
       Verdict::slower,
       3,
       4},
  };
  for (const auto& c : cases) {
    std::vector<Report> sides[2];
    for (int side = 0; side < 2; ++side) {
      const std::vector<MadeUpRun>& runs = side == 0 ? c.baseline : c.candidate;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        sides[side].push_back(written_and_read(
            dir, (side == 0 ? "base" : "cand") + std::to_string(i) + ".json", runs[i]));
      }
    }
    Comparison comparison;
    std::string error;
    ASSERT_TRUE(compare(sides[0], sides[1], Settings{}, comparison, error))
        << c.what << ": " << error;
    for (const Row& row : comparison.rows) {
      EXPECT_EQ(rule_name(row.rule), std::string(rule_name(c.rule))) << c.what;
      EXPECT_EQ(verdict_name(row.verdict), std::string(verdict_name(c.verdict)))
          << c.what << ": ratio " << row.ratio << ", interval " << row.interval.low << " to "
          << row.interval.high << ", p " << row.p_value;
      EXPECT_EQ(row.baseline.runs, c.baseline_runs) << c.what;
      EXPECT_EQ(row.candidate.runs, c.candidate_runs) << c.what;
      // One run a side says nothing of the configurations; the others judge them.
      EXPECT_EQ(std::isnan(row.p_holm), c.rule == Rule::one_run) << c.what;
    }
    EXPECT_EQ(nothing_judged(comparison), c.verdict == Verdict::inconclusive) << c.what;
  }
}

// Of many rows, the verdicts come after Holm's correction over all of them: a row whose
// interval alone lies beyond the threshold is the same beside a row that is the same.
TEST(Compare, VerdictsOfManyRowsAreCorrectedTogether) {
  const std::string dir = scratch_directory();
  // Copy 6.3 % slower, its runs 0.6 % apart: its interval lies below 0.95, with a p-value
  // from 0.025 to 0.05, which Holm's correction over two rows doubles.
  const MadeUpRun base_run{.trials = 3, .trial_spread = 0.006};
  MadeUpRun cand_run = base_run;
  cand_run.stretch = 1.0666;
  const Report base = written_and_read(dir, "base.json", base_run);
  Report cand = written_and_read(dir, "cand.json", cand_run);
  Settings settings;
  Comparison comparison;
  std::string error;
  // Copy alone: slower.
  Report base_copy = base, cand_copy = cand;
  base_copy.points[0].figures.pop_back();
  cand_copy.points[0].figures.pop_back();
  ASSERT_TRUE(compare({base_copy}, {cand_copy}, settings, comparison, error)) << error;
  ASSERT_EQ(comparison.rows.size(), 1u);
  const Row alone = comparison.rows.front();
  EXPECT_EQ(alone.p_holm, alone.p_value) << "one row: nothing to correct";
  EXPECT_EQ(verdict_name(alone.verdict), std::string("slower"));
  EXPECT_LT(alone.interval.high, 0.95);
  ASSERT_GT(alone.p_value, settings.alpha / 2) << "the case needs a p that doubling lifts";
  ASSERT_LT(alone.p_value, settings.alpha);
  // Beside triad, the same on both sides: copy's p doubled, and copy the same.
  cand.points[0].figures[1] = base.points[0].figures[1];
  ASSERT_TRUE(compare({base}, {cand}, settings, comparison, error)) << error;
  ASSERT_EQ(comparison.rows.size(), 2u);
  const Row& copy = comparison.rows[0];
  EXPECT_EQ(copy.p_value, alone.p_value);
  EXPECT_EQ(copy.p_holm, 2 * alone.p_value);
  EXPECT_EQ(comparison.rows[1].p_holm, 1.0);
  EXPECT_EQ(verdict_name(copy.verdict), std::string("same"));
  EXPECT_EQ(summary_line(comparison), "2 kernels: 2 same (after Holm's correction over 2 judged)");
  EXPECT_FALSE(comparison_fails(comparison));
}

TEST(Compare, WhatWasMeasuredDifferentIsRefusedUnlessAllowedAndTheMachineIsShown) {
  const std::string dir = scratch_directory();
  const Report base = written_and_read(dir, "base.json", {});
  const struct {
    const char* what;
    MadeUpRun candidate;
    std::vector<std::string> fields;  // the differences listed, in order
    bool refused;
  } cases[] = {
      {"threads", {.threads = 8}, {"threads"}, true},
      {"size", {.size_bytes = std::uint64_t{1} << 30}, {"size"}, true},
      {"stores", {.stores = kernels::Stores::cached}, {"stores"}, true},
      {"another machine",
       {.processor = "Other Processor", .host = "node2"},
       {"processor", "host"},
       false},
      {"fewer kernels", {.kernels = {"copy"}}, {"kernels"}, false},
  };
  for (const auto& c : cases) {
    const Report cand = written_and_read(dir, "cand.json", c.candidate);
    for (const bool allow : {false, true}) {
      Settings settings;
      settings.allow_different = allow;
      Comparison comparison;
      std::string error;
      const bool compared = compare({base}, {cand}, settings, comparison, error);
      EXPECT_EQ(compared, allow || !c.refused) << c.what << (allow ? ", allowed" : "");
      if (!compared) {
        EXPECT_NE(error.find(c.fields.front()), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("--allow-different"), std::string::npos) << c.what << ": " << error;
        continue;
      }
      std::vector<std::string> fields;
      for (const Difference& d : comparison.differences) fields.push_back(d.field);
      EXPECT_EQ(fields, c.fields) << c.what;
      for (const Difference& d : comparison.differences) {
        EXPECT_EQ(d.measured, c.refused) << c.what << ": " << d.field;
      }
    }
  }
  // A side pools runs of one configuration, whatever --allow-different says.
  const Report other_threads = written_and_read(dir, "eight.json", {.threads = 8});
  Settings allowed;
  allowed.allow_different = true;
  Comparison comparison;
  std::string error;
  EXPECT_FALSE(compare({base, other_threads}, {base}, allowed, comparison, error));
  EXPECT_NE(error.find("baseline's files differ in threads"), std::string::npos) << error;
}

// A made-up scaling run of 1, 2 and 3 threads at 16 KiB a point, from made_up_sweep().
report::Series made_up_scaling(const MadeUpRun& run) {
  report::Series series = testing::made_up_sweep(run);
  series.kind = report::SeriesKind::scaling;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    series.points[i].size_bytes = 16384;
    series.points[i].result.worker_pus.clear();
    for (unsigned t = 0; t <= i; ++t) series.points[i].result.worker_pus.push_back({t});
  }
  return series;
}

TEST(Compare, ASeriesThreadsOrSizeAreComparedAtEveryPoint) {
  const std::string dir = scratch_directory();
  report::Series sweep = testing::made_up_sweep({});
  report::Series scaling = made_up_scaling({});
  report::Series sweep_threads = sweep;
  sweep_threads.points[1].result.worker_pus = {{0}, {1}, {2}, {3}};
  report::Series scaling_size = scaling;
  scaling_size.points[1].size_bytes = 32768;
  const struct {
    const char* what;
    report::Series baseline, candidate;
    const char* refused;  // what the refusal says
    const char* field;    // the difference listed when allowed
  } cases[] = {
      {"a sweep of 4 threads at one size", sweep, sweep_threads, "threads 1 against 4 at 32 KiB",
       "threads at 32 KiB"},
      {"a scaling run of another size at one thread count", scaling, scaling_size,
       "size 16 KiB against 32 KiB at 2 threads", "size at 2 threads"},
  };
  for (const auto& c : cases) {
    testing::write_text(dir + "/base.json", testing::json_of(c.baseline));
    testing::write_text(dir + "/cand.json", testing::json_of(c.candidate));
    const Report base = read_back(dir + "/base.json");
    const Report cand = read_back(dir + "/cand.json");
    Comparison comparison;
    std::string error;
    EXPECT_FALSE(compare({base}, {cand}, Settings{}, comparison, error)) << c.what;
    EXPECT_NE(error.find(c.refused), std::string::npos) << c.what << ": " << error;
    Settings allowed;
    allowed.allow_different = true;
    ASSERT_TRUE(compare({base}, {cand}, allowed, comparison, error)) << c.what << ": " << error;
    std::vector<std::string> fields;
    for (const Difference& d : comparison.differences) {
      if (d.measured) fields.push_back(d.field);
    }
    EXPECT_EQ(fields, std::vector<std::string>{c.field}) << c.what;
    // A side pools runs of one configuration, whatever --allow-different says.
    EXPECT_FALSE(compare({base, cand}, {base}, allowed, comparison, error)) << c.what;
    EXPECT_NE(error.find("baseline's files differ in"), std::string::npos)
        << c.what << ": " << error;
  }
}

TEST(Compare, PointsAndKernelsOfOneSideOnlyAreLeftOutAndSaidSo) {
  const std::string dir = scratch_directory();
  report::Series fewer = testing::made_up_sweep({.kernels = {"copy", "triad", "read"}});
  fewer.points.pop_back();
  fewer.planned_points = fewer.points.size();
  testing::write_text(dir + "/fewer.json", testing::json_of(fewer));
  testing::write_text(dir + "/all.json", testing::json_of(testing::made_up_sweep({})));
  Report base, cand;
  std::string error;
  ASSERT_TRUE(read_report(dir + "/all.json", base, error)) << error;
  ASSERT_TRUE(read_report(dir + "/fewer.json", cand, error)) << error;
  Comparison comparison;
  ASSERT_TRUE(compare({base}, {cand}, Settings{}, comparison, error)) << error;
  std::vector<std::string> rows;
  for (const Row& row : comparison.rows) {
    rows.push_back(point_label(comparison, row) + " " + engine::kernel_name(row.kernel));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"16 KiB copy", "16 KiB triad", "32 KiB copy",
                                            "32 KiB triad"}));
  EXPECT_EQ(comparison.left_out,
            (std::vector<std::string>{"64 KiB: in the baseline only",
                                      "read at 16 KiB: in the candidate only",
                                      "read at 32 KiB: in the candidate only"}));
}

TEST(Compare, DamagedFilesAndOtherSchemasAreOneLineNamingTheFile) {
  const std::string dir = scratch_directory();
  const std::string good = testing::json_of(testing::made_up_run({}));
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  report::Json no_kernel = report::Json::parse(good);
  no_kernel["kernels"] = report::Json::array();
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } cases[] = {
      {"no kernel", no_kernel.dump(), "kernels: none"},
      {"truncated", good.substr(0, good.size() / 2), "not valid JSON"},
      {"empty", "", "empty"},
      {"another schema", replaced("\"memband/2\"", "\"memband/9\""), "memband/9"},
      {"no schema", "{\"kernels\": []}", "schema"},
      {"a negative time",
       replaced("\"samples_s\": [\n        0.001", "\"samples_s\": [\n        -0.001"),
       "samples_s"},
      {"NaN", replaced("\"samples_s\": [\n        0.001", "\"samples_s\": [\n        NaN"),
       "not valid JSON"},
      {"a null time", replaced("\"samples_s\": [\n        0.001", "\"samples_s\": [\n        null"),
       "samples_s"},
      {"a number beyond a double's range",
       replaced("\"samples_s\": [\n        0.001", "\"samples_s\": [\n        1e400"),
       ": a number out of range: not a report memband wrote"},
      {"a missing field", replaced("\"bind\"", "\"bound\""), "bind: missing"},
      {"an unknown kernel", replaced("\"kernel\": \"copy\"", "\"kernel\": \"nothing\""), "nothing"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/damaged.json";
    std::string error;
    EXPECT_FALSE(read_text(path, c.text, error)) << c.what;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
  }
}

// The JSON of a made-up run, changed by `change`.
std::string changed_run(const MadeUpRun& run, const std::function<void(report::Json&)>& change) {
  report::Json json = report::Json::parse(testing::json_of(testing::made_up_run(run)));
  change(json);
  return json.dump(1);
}

TEST(Compare, SamplesThatGiveNoRateAreRefusedNamingTheKernelAndSample) {
  const std::string dir = scratch_directory();
  const auto sample = [](const char* field, double value) {
    return [field, value](report::Json& json) { json["kernels"][1][field][3] = value; };
  };
  // Version 1 counted a sample's bytes as bytes_per_pass x passes_per_sample.
  const auto version_1 = [](std::uint64_t bytes_per_pass, std::uint64_t passes) {
    return [bytes_per_pass, passes](report::Json& json) {
      json["schema"] = "memband/1";
      json["array_bytes"] = json["size_bytes"];
      json["array_elements"] = json["elements"];
      json["stores"] = "non-temporal";
      for (report::Json& kernel : json["kernels"]) {
        kernel.erase("samples_bytes");
        kernel.erase("disturbed");
      }
      json["kernels"][1]["bytes_per_pass"] = bytes_per_pass;
      json["kernels"][1]["passes_per_sample"] = passes;
    };
  };
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* what;
    std::function<void(report::Json&)> change;
    const char* says;
  } cases[] = {
      {"the shortest time there is", sample("samples_s", 5e-324), "rate is not a finite"},
      {"1e308 bytes", sample("samples_bytes", 1e308), "bytes that are not a whole"},
      {"2^64 bytes", sample("samples_bytes", 0x1p64), "bytes that are not a whole"},
      {"half a byte more", sample("samples_bytes", 1000000.5), "bytes that are not a whole"},
      {"version 1, no bytes a pass", version_1(0, 1), "bytes that are not a whole"},
      {"version 1, no passes a sample", version_1(1 << 20, 0), "bytes that are not a whole"},
      {"version 1, a product beyond 2^64", version_1(most, most), "bytes that are not a whole"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/damaged.json";
    std::string error;
    EXPECT_FALSE(read_text(path, changed_run({}, c.change), error)) << c.what;
    EXPECT_EQ(error.rfind(path + ": triad", 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
  }
  // Version 1 as memband wrote it is read.
  testing::write_text(dir + "/v1.json", changed_run({}, version_1(1 << 20, 3)));
  Report report;
  std::string error;
  EXPECT_TRUE(read_report(dir + "/v1.json", report, error)) << error;
}

TEST(Compare, AKernelOrAPointTwiceInOneReportIsDamage) {
  // Counted twice, the same samples would pass for two runs.
  const std::string dir = scratch_directory();
  report::Run run = testing::made_up_run({});
  run.result.kernels[1] = run.result.kernels[0];
  report::Series sweep_kernel = testing::made_up_sweep({});
  sweep_kernel.points[1].result.kernels.push_back(sweep_kernel.points[1].result.kernels[0]);
  report::Series sweep_size = testing::made_up_sweep({});
  sweep_size.points[2].size_bytes = sweep_size.points[0].size_bytes;
  report::Series scaling_threads = made_up_scaling({});
  scaling_threads.points[2].result.worker_pus = scaling_threads.points[1].result.worker_pus;
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } cases[] = {
      {"a run's kernel twice", testing::json_of(run), ": copy: listed twice"},
      {"a sweep's kernel twice at a point", testing::json_of(sweep_kernel),
       ": copy at 32 KiB: listed twice"},
      {"a sweep's size twice", testing::json_of(sweep_size),
       ": 16 KiB: measured twice in one sweep"},
      {"a scaling run's thread count twice", testing::json_of(scaling_threads),
       ": 2 threads: measured twice in one scaling run"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/damaged.json";
    std::string error;
    EXPECT_FALSE(read_text(path, c.text, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

TEST(Compare, DistinctFilesAreSeparateFiles) {
  const std::string dir = scratch_directory();
  testing::write_text(dir + "/a.json", "");
  testing::write_text(dir + "/b.json", "");
  ASSERT_EQ(symlink((dir + "/a.json").c_str(), (dir + "/link.json").c_str()), 0);
  const std::string a = dir + "/a.json", b = dir + "/b.json", link = dir + "/link.json";
  const struct {
    std::vector<std::string> baseline, candidate;
    const char* says;  // "" for separate files
  } cases[] = {
      {{a}, {b}, ""},
      {{a, b}, {dir + "/absent.json"}, ""},
      {{a}, {a}, "is given twice, the baseline and the candidate"},
      {{a}, {link}, "are one file, the baseline and the candidate"},
      {{a, dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/a.json"}, {b}, "in the baseline"},
      {{b}, {a, link}, "are one file in the candidate"},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::string name = c.baseline.front() + " ... against " + c.candidate.front() + " ...";
    EXPECT_EQ(distinct_files(c.baseline, c.candidate, error), *c.says == '\0') << name;
    EXPECT_NE(error.find(c.says), std::string::npos) << name << ": " << error;
  }
}

// The JSON of a made-up job of two ranks, each a made-up run, changed by `change`.
std::string changed_job(const std::function<void(report::Json&)>& change) {
  const report::Run rank = testing::made_up_run({.threads = 2});
  report::Json json =
      report::to_json(report::make_job(rank, {{0, "node1", rank}, {1, "node2", rank}}));
  change(json);
  return json.dump(1);
}

TEST(Compare, DamagedRunsAndRunsThatFailedValidationAreRefused) {
  const std::string dir = scratch_directory();
  report::Run wrong = testing::made_up_run({});
  wrong.result.mismatch = engine::Mismatch{"copy", "c", 7, 2.0, -2.0};
  report::Series sweep_wrong = testing::made_up_sweep({});
  sweep_wrong.points[1].result.mismatch = engine::Mismatch{"triad", "a", 3, 1.0, 0.0};
  const auto set = [](const char* key, report::Json value) {
    return [key, value](report::Json& json) { json[key] = value; };
  };
  const auto passed = [](report::Json value) {
    return [value](report::Json& json) { json["validation"]["passed"] = value; };
  };
  const auto object = report::Json::object();
  const struct {
    const char* what;
    std::string text;
    const char* says;  // "" for a report that is read
  } cases[] = {
      {"validated true and passed true",
       changed_run(
           {}, [](report::Json& json) { json["validated"] = json["validation"]["passed"] = true; }),
       ""},
      {"validated \"false\"", changed_run({}, set("validated", "false")),
       ": validated: \"false\", neither true nor false; the report is damaged"},
      {"validated 0", changed_run({}, set("validated", 0)), ": validated: 0, neither true"},
      {"validated 1", changed_run({}, set("validated", 1)), ": validated: 1, neither true"},
      {"validated null", changed_run({}, set("validated", nullptr)),
       ": validated: null, neither true"},
      {"validated []", changed_run({}, set("validated", report::Json::array())),
       ": validated: [], neither true"},
      {"validated {}", changed_run({}, set("validated", object)), ": validated: {}, neither true"},
      {"passed \"false\"", changed_run({}, passed("false")),
       ": validation.passed: \"false\", neither true nor false; the report is damaged"},
      {"passed 0", changed_run({}, passed(0)), ": validation.passed: 0, neither true"},
      {"passed null", changed_run({}, passed(nullptr)), ": validation.passed: null, neither true"},
      {"passed []", changed_run({}, passed(report::Json::array())),
       ": validation.passed: [], neither true"},
      {"passed {}", changed_run({}, passed(object)), ": validation.passed: {}, neither true"},
      {"passed a long text", changed_run({}, passed(std::string(100, 'x'))),
       ": validation.passed: a string, neither true"},
      {"a mismatch", testing::json_of(wrong),
       ": its results failed validation (copy left c[7] = -2, expected 2)"},
      {"validated false", changed_run({}, set("validated", false)),
       ": its results failed validation (validated: false)"},
      {"validation not passed",
       changed_run({}, [](report::Json& json) { json["validation"]["passed"] = false; }),
       ": its results failed validation"},
      {"validation that did not run",
       changed_run({},
                   [](report::Json& json) {
                     json["validated"] = false;
                     json["validation"] = {{"ran", false}, {"passed", false}};
                   }),
       ""},
      {"a sweep's point that failed validation", testing::json_of(sweep_wrong),
       ": at 32 KiB: its results failed validation (triad left a[3] = 0, expected 1)"},
      {"threads against worker_pus", changed_run({}, set("threads", 3)),
       ": threads: 3, but worker_pus lists 4 workers"},
      {"no worker",
       changed_run({},
                   [](report::Json& json) {
                     json["threads"] = 0;
                     json["worker_pus"] = report::Json::array();
                   }),
       ": worker_pus: none"},
      {"no array", changed_run({}, set("size_bytes", 0)), ": size_bytes: 0"},
      {"a kernel without samples",
       changed_run({},
                   [](report::Json& json) {
                     for (const char* field : {"samples_s", "samples_bytes", "disturbed"}) {
                       json["kernels"][1][field] = report::Json::array();
                     }
                   }),
       ": triad: no samples"},
      {"a job", changed_job([](report::Json&) {}), ""},
      {"a job of no ranks", changed_job(set("per_rank", report::Json::array())),
       ": per_rank: none"},
      {"a job of more ranks than it holds", changed_job(set("ranks", 7)),
       ": ranks: 7, but per_rank holds 2"},
      {"a job's rank that failed validation", changed_job([](report::Json& json) {
         json["per_rank"][1]["validation"]["mismatch"] = {
             {"kernel", "copy"}, {"array", "c"}, {"index", 1}, {"expected", 2}, {"actual", 3}};
       }),
       ": per_rank[1]: its results failed validation"},
      {"a job's rank of fewer threads than workers",
       changed_job([](report::Json& json) { json["per_rank"][0]["threads"] = 1; }),
       ": per_rank[0]: threads: 1, but worker_pus lists 2 workers"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/damaged.json";
    std::string error;
    EXPECT_EQ(read_text(path, c.text, error), *c.says == '\0') << c.what << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
  }
}

TEST(Compare, HowTheSamplesWereTakenIsListedAndNotRefused) {
  const std::string dir = scratch_directory();
  const Report base = written_and_read(dir, "base.json", {});
  const struct {
    const char* what;
    std::function<void(report::Json&)> change;
    const char* field;
    const char* candidate;  // its value as listed
  } cases[] = {
      {"a time window", [](report::Json& json) { json["timing"] = "window"; }, "timing", "window"},
      {"another clock", [](report::Json& json) { json["clock"]["name"] = "other_clock"; }, "clock",
       "other clock"},
      {"a coarser clock", [](report::Json& json) { json["clock"]["resolution_s"] = 4e-8; },
       "clock resolution", "4e-08 s"},
      {"a bound on sampling", [](report::Json& json) { json["max_time_s"] = 3.0; }, "max time",
       "3 s"},
      {"shorter samples", [](report::Json& json) { json["resolutions_per_sample"] = 200; },
       "resolutions per sample", "200"},
      {"no validation",
       [](report::Json& json) {
         json["validated"] = false;
         json["validation"] = {{"ran", false}, {"passed", false}};
       },
       "validation", "not run"},
  };
  for (const auto& c : cases) {
    testing::write_text(dir + "/cand.json", changed_run({}, c.change));
    const Report cand = read_back(dir + "/cand.json");
    Comparison comparison;
    std::string error;
    ASSERT_TRUE(compare({base}, {cand}, Settings{}, comparison, error)) << c.what << ": " << error;
    ASSERT_EQ(comparison.differences.size(), 1u) << c.what;
    const Difference& d = comparison.differences.front();
    EXPECT_EQ(d.field, c.field) << c.what;
    EXPECT_EQ(d.candidate, c.candidate) << c.what;
    EXPECT_FALSE(d.measured) << c.what;
  }
}

TEST(Compare, TheBootstrapResamplesABoundedNumberOfSamples) {
  const struct {
    const char* what;
    std::vector<std::size_t> sides;
    std::size_t bound;
  } cases[] = {
      {"no side", {}, kMostResampled},
      {"small sides", {5, 40, 9000}, kMostResampled},
      {"sides beyond the bound", {50000, 3000000}, kMostResampled},
      {"100 sides of 10000", std::vector<std::size_t>(100, 10000), 4000},
      {"50 sides of 20000 and 100 small ones",
       [] {
         std::vector<std::size_t> sides(50, 20000);
         sides.insert(sides.end(), 100, 1000);
         return sides;
       }(),
       6000},
      {"10000 sides of a million", std::vector<std::size_t>(10000, 1000000), kFewestResampled},
  };
  for (const auto& c : cases) {
    const std::size_t bound = resample_bound(c.sides);
    EXPECT_EQ(bound, c.bound) << c.what;
    std::size_t total = 0;
    for (const std::size_t side : c.sides) total += std::min(side, bound);
    if (bound > kFewestResampled) {
      EXPECT_LE(total, kMostResampledInAll) << c.what;
    }
  }
  // A run of more samples than the bound (one run a side, whose samples are resampled):
  // its figures from all of them, its interval from fewer.
  const std::string dir = scratch_directory();
  const Report base = written_and_read(dir, "base.json", {.samples = 3 * kMostResampled});
  const Report cand = written_and_read(dir, "cand.json", {.samples = 30, .stretch = 1.2});
  Comparison comparison;
  std::string error;
  ASSERT_TRUE(compare({base}, {cand}, Settings{}, comparison, error)) << error;
  EXPECT_EQ(comparison.most_resampled, kMostResampled);
  for (const Row& row : comparison.rows) {
    EXPECT_EQ(row.baseline.samples, 3 * kMostResampled);
    EXPECT_EQ(row.baseline.resampled, kMostResampled);
    EXPECT_EQ(row.candidate.resampled, 30u);
    EXPECT_LT(row.interval.high, 0.95) << "its samples lie far apart";
    EXPECT_EQ(verdict_name(row.verdict), std::string("inconclusive (one run a side)"));
  }
  EXPECT_NE(write_comparison(comparison, Format::table, "1.0").find("Resampled: a side of more"),
            std::string::npos);
  // Rows of too few samples resample nothing, and say nothing of it.
  const Report few_base = written_and_read(dir, "few_base.json", {.samples = 3});
  const Report few_cand = written_and_read(dir, "few_cand.json", {.samples = 4, .stretch = 1.2});
  ASSERT_TRUE(compare({few_base}, {few_cand}, Settings{}, comparison, error)) << error;
  for (const Format format : {Format::table, Format::markdown}) {
    EXPECT_EQ(write_comparison(comparison, format, "1.0").find("Resampled"), std::string::npos)
        << write_comparison(comparison, format, "1.0");
  }
}

TEST(Compare, AFileLargerThanAnyReportIsRefusedBeforeItIsRead) {
  const std::string dir = scratch_directory();
  const std::string path = dir + "/large.json";
  testing::write_text(path, "");
  ASSERT_EQ(truncate(path.c_str(), off_t{257} << 20), 0);  // sparse: no disk taken
  Report report;
  std::string error;
  EXPECT_FALSE(read_report(path, report, error));
  EXPECT_EQ(error, path + ": 257 MiB, more than 256 MiB, larger than any report read");
}

TEST(Compare, AFifoIsReadOnceItsWriterHasWrittenAndClosed) {
  const std::string dir = scratch_directory();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // No writer at all: not an empty report, but a wait that ends.
  Report report;
  std::string error;
  EXPECT_FALSE(read_report(fifo, report, error, {.silent = std::chrono::milliseconds(100)}));
  EXPECT_EQ(error, fifo + ": no writer came within 100 ms, and nothing was read");
  // A writer that opens the FIFO once the reader has, writes and closes; the reader does not
  // take the moment before it came for the end. The writer tries to open for 10 s at most,
  // and a reader that left early fails its writes (no SIGPIPE), so nothing waits for ever.
  const std::string text = testing::json_of(testing::made_up_run({}));
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&fifo, &text] {
    int fd = -1;
    for (int tries = 0; tries < 10000 && fd < 0; ++tries) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO before a reader
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
  });
  const bool read = read_report(fifo, report, error);
  writer.join();
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(read) << error;
  EXPECT_EQ(report.points.size(), 1u);
}

TEST(Compare, NoVerdictRestsOnAFigureThatIsNotFinite) {
  // Each rate finite, but one side's so far below the other's that their ratio is not.
  const std::string dir = scratch_directory();
  testing::write_text(dir + "/slow.json", changed_run({}, [](report::Json& json) {
                        for (report::Json& kernel : json["kernels"]) {
                          for (report::Json& bytes : kernel["samples_bytes"]) bytes = 1.0;
                          for (report::Json& time : kernel["samples_s"]) time = 1e300;
                        }
                      }));
  const Report slow = read_back(dir + "/slow.json");
  const Report fast = written_and_read(dir, "fast.json", {});
  Comparison comparison;
  std::string error;
  EXPECT_FALSE(compare({slow}, {fast}, Settings{}, comparison, error));
  EXPECT_NE(error.find("copy: the ratio"), std::string::npos) << error;
  EXPECT_NE(error.find("not a finite number"), std::string::npos) << error;
  EXPECT_TRUE(comparison.rows.empty());
}

TEST(Compare, MarkdownIsAGitHubTableWithARowPerKernel) {
  const std::string dir = scratch_directory();
  const Report base =
      written_and_read(dir, "base|1.json", {.kernels = {"copy", "scale", "triad"}, .trials = 3});
  const Report cand = written_and_read(
      dir, "cand.json",
      {.stretch = 1.2, .host = "node|2", .kernels = {"copy", "scale", "triad"}, .trials = 3});
  Comparison comparison;
  std::string error;
  ASSERT_TRUE(compare({base}, {cand}, Settings{}, comparison, error)) << error;
  const std::string text = write_comparison(comparison, Format::markdown, "1.0");
  std::vector<std::string> table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '|') table.push_back(line);
  }
  // Cells split at every '|' that is not escaped.
  const auto cells = [](const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        cell += line.substr(i, 2);
        ++i;
      } else if (line[i] == '|') {
        out.push_back(cell);
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    return out;
  };
  ASSERT_EQ(table.size(), 5u) << text;
  const std::vector<std::string> header = cells(table[0]);
  EXPECT_EQ(header.front(), " Kernel ") << table[0];
  const std::regex separator(" *:?-{3,}:? *");
  for (const std::string& cell : cells(table[1])) {
    EXPECT_TRUE(std::regex_match(cell, separator)) << "'" << cell << "' in " << table[1];
  }
  EXPECT_EQ(cells(table[1]).size(), header.size()) << table[1];
  const char* kernels[] = {"copy", "scale", "triad"};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::vector<std::string> row = cells(table[2 + k]);
    EXPECT_EQ(row.size(), header.size()) << table[2 + k];
    EXPECT_EQ(row.front(), std::string(" ") + kernels[k] + " ") << table[2 + k];
    EXPECT_EQ(row.back(), " **slower** ") << table[2 + k];
  }
  EXPECT_NE(text.find("node\\|2"), std::string::npos) << "a | in a host name is escaped";

  // A control that would turn the text around is shown, not obeyed, in the table too.
  const Report turned = written_and_read(dir, "turned.json",
                                         {.host = "node\xe2\x80\xae"
                                                  "3",
                                          .kernels = {"copy", "scale", "triad"},
                                          .trials = 3});
  ASSERT_TRUE(compare({base}, {turned}, Settings{}, comparison, error)) << error;
  const std::string shown = write_comparison(comparison, Format::table, "1.0");
  EXPECT_NE(shown.find("node\\u202e3"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos) << shown;
}

// Significance is p below alpha, not near it: the verdict turns exactly there.
TEST(Compare, AVerdictNeedsPBelowAlpha) {
  const std::string dir = scratch_directory();
  const Report base = written_and_read(dir, "base.json", {.trials = 3, .trial_spread = 0.05});
  const Report cand =
      written_and_read(dir, "cand.json", {.stretch = 1.2, .trials = 3, .trial_spread = 0.05});
  Comparison comparison;
  std::string error;
  ASSERT_TRUE(compare({base}, {cand}, Settings{}, comparison, error)) << error;
  const double p = comparison.rows.front().p_holm;
  ASSERT_GT(p, 0.0);
  const struct {
    const char* what;
    double alpha;
    Verdict verdict;
  } cases[] = {
      {"alpha at p", p, Verdict::same},
      {"alpha just above p", std::nextafter(p, 1.0), Verdict::slower},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.alpha = c.alpha;
    ASSERT_TRUE(compare({base}, {cand}, settings, comparison, error)) << c.what << ": " << error;
    EXPECT_EQ(verdict_name(comparison.rows.front().verdict), std::string(verdict_name(c.verdict)))
        << c.what << ": p " << comparison.rows.front().p_holm;
  }
}

// A kernel with too few samples beside one that was compared: something was compared.
TEST(Compare, OneKernelShortOfSamplesIsNotNothingJudged) {
  const std::string dir = scratch_directory();
  const Report base = written_and_read(dir, "base.json", {.trials = 3});
  testing::write_text(dir + "/short.json", changed_run({.trials = 3}, [](report::Json& json) {
                        for (const char* field : {"samples_s", "samples_bytes", "disturbed"}) {
                          report::Json& samples = json["kernels"][1][field];
                          samples.erase(samples.begin() + 3, samples.end());
                        }
                        json["kernels"][1]["trial_samples"] = {1, 1, 1};
                      }));
  const Report cand = read_back(dir + "/short.json");
  Settings settings;
  settings.fail_on = FailOn::any;
  Comparison comparison;
  std::string error;
  ASSERT_TRUE(compare({base}, {cand}, settings, comparison, error)) << error;
  ASSERT_EQ(comparison.rows.size(), 2u);
  EXPECT_EQ(verdict_name(comparison.rows[0].verdict), std::string("same"));
  EXPECT_EQ(verdict_name(comparison.rows[1].verdict), std::string("too few samples"));
  EXPECT_FALSE(nothing_judged(comparison));
  EXPECT_FALSE(comparison_fails(comparison));
  EXPECT_FALSE(unjudged_fails(comparison));
  EXPECT_EQ(summary_line(comparison),
            "2 kernels: 1 same, 1 too few samples (one row judged: "
            "nothing to correct)");
}

// The fields of the CSV's one data row, or of the plot data's lines, split at `separator`.
std::vector<std::string> fields_of(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, separator);) {
    if (!field.empty() || separator == ',') fields.push_back(field);
  }
  if (separator == ',' && !line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

TEST(Compare, EachWriterAndThePlotCarryEachSidesOwnFigures) {
  const std::string dir = scratch_directory();
  // The candidate's first 24 samples disturbed: its count differs from the baseline's.
  const Report base = written_and_read(dir, "base.json", {});
  const Report cand = written_and_read(dir, "cand.json", {.stretch = 1.2, .disturbed = 24});
  Comparison comparison;
  std::string error;
  ASSERT_TRUE(compare({base}, {cand}, Settings{}, comparison, error)) << error;
  const Row& row = comparison.rows.front();
  ASSERT_LT(row.interval.low, row.interval.high);

  std::istringstream csv(write_comparison(comparison, Format::csv, "1.0"));
  std::string header, line;
  std::getline(csv, header);
  std::getline(csv, line);
  const std::vector<std::string> names = fields_of(header, ',');
  const std::vector<std::string> values = fields_of(line, ',');
  ASSERT_EQ(names.size(), values.size()) << line;
  const struct {
    const char* column;
    std::string value;
  } columns[] = {
      {"baseline_disturbed", "0"},
      {"candidate_disturbed", "24"},
      {"ratio", report::shortest_number(row.ratio)},
      {"ratio_low", report::shortest_number(row.interval.low)},
      {"ratio_high", report::shortest_number(row.interval.high)},
  };
  for (const auto& c : columns) {
    const auto at = std::find(names.begin(), names.end(), c.column);
    ASSERT_NE(at, names.end()) << c.column;
    EXPECT_EQ(values[static_cast<std::size_t>(at - names.begin())], c.value) << c.column;
  }

  const report::Json json = report::Json::parse(write_comparison(comparison, Format::json, "1.0"));
  const report::Json& first = json.at("comparisons").at(0);
  EXPECT_EQ(first.at("ratio").get<double>(), row.ratio);
  EXPECT_EQ(first.at("interval").at(0).get<double>(), row.interval.low);
  EXPECT_EQ(first.at("interval").at(1).get<double>(), row.interval.high);
  EXPECT_EQ(first.at("candidate").at("disturbed_left_out"), 24);
  EXPECT_EQ(first.at("baseline").at("disturbed_left_out"), 0);

  // A sweep's plot: per kernel its ratio, low and high columns, the band between the two.
  testing::write_text(dir + "/sweep.json", testing::json_of(testing::made_up_sweep({})));
  testing::write_text(dir + "/longer.json",
                      testing::json_of(testing::made_up_sweep({.stretch = 1.2})));
  const Report sweep = read_back(dir + "/sweep.json");
  const Report longer = read_back(dir + "/longer.json");
  ASSERT_TRUE(compare({sweep}, {longer}, Settings{}, comparison, error)) << error;
  std::istringstream data(plot_data(comparison));
  std::getline(data, line);
  EXPECT_EQ(
      line.rfind("# size_bytes copy_ratio copy_low copy_high triad_ratio triad_low triad_high", 0),
      0u)
      << line;
  std::getline(data, line);
  const std::vector<std::string> numbers = fields_of(line, ' ');
  ASSERT_EQ(numbers.size(), 7u) << line;
  const Row& copy = comparison.rows.front();
  EXPECT_EQ(numbers[1], report::shortest_number(copy.ratio)) << line;
  EXPECT_EQ(numbers[2], report::shortest_number(copy.interval.low)) << line;
  EXPECT_EQ(numbers[3], report::shortest_number(copy.interval.high)) << line;
  const std::string script = gnuplot_script(comparison, plot::plot_files(dir + "/ratio.svg"));
  for (const char* part : {"using 1:3:4 with filledcurves", "using 1:2 with linespoints",
                           "using 1:6:7 with filledcurves", "using 1:5 with linespoints"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part << "\n" << script;
  }
}

// Many files a side are told apart by one look at each, not by every pair: a side of
// 20000 names (none there) is checked at once, a pair of them still found.
TEST(Compare, ASideOfManyFilesIsCheckedForOneFileTwice) {
  const std::string dir = scratch_directory();
  std::vector<std::string> baseline, candidate;
  for (int i = 0; i < 10000; ++i) {
    baseline.push_back(dir + "/base" + std::to_string(i) + ".json");
    candidate.push_back(dir + "/cand" + std::to_string(i) + ".json");
  }
  std::string error;
  EXPECT_TRUE(distinct_files(baseline, candidate, error)) << error;
  candidate.push_back(dir + "/sub/../base0.json");
  EXPECT_FALSE(distinct_files(baseline, candidate, error));
  EXPECT_NE(error.find("base0.json and " + dir +
                       "/sub/../base0.json are one file, the baseline "
                       "and the candidate"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace memband::compare

namespace memband::compare {
namespace {

using testing::MadeUpChase;

Report parsed_chase(const std::string& path, const std::string& json) {
  Report report;
  std::string error;
  EXPECT_TRUE(parse_report(path, json, report, error)) << error;
  return report;
}

// A latency sweep and a loaded run, each against itself longer or shorter: ns per load,
// point by point, lower is faster.
TEST(Compare, LatencyAndLoadedRunsArePointByPointAndLowerIsFaster) {
  const struct {
    const char* what;
    double stretch;
    Verdict verdict;  // of every row
    bool fails;       // under --fail-on slower
  } cases[] = {
      {"identical samples", 1.0, Verdict::same, false},
      {"every load 20 % longer", 1.2, Verdict::slower, true},
      {"every load 20 % shorter", 1 / 1.2, Verdict::faster, false},
      {"2 % longer, within the threshold", 1.02, Verdict::same, false},
  };
  for (const auto& c : cases) {
    const MadeUpChase candidate{.stretch = c.stretch, .trials = 3};
    const MadeUpChase baseline{.trials = 3};
    const struct {
      const char* kind;
      Report base, cand;
      std::vector<std::string> rows;  // point and name
    } kinds[] = {
        {"latency",
         parsed_chase("base.json", testing::json_of(testing::made_up_latency_sweep(baseline))),
         parsed_chase("cand.json", testing::json_of(testing::made_up_latency_sweep(candidate))),
         {"16 KiB 4 chains", "16 KiB 1 chain", "1 MiB 4 chains", "1 MiB 1 chain"}},
        {"loaded",
         parsed_chase("base.json", testing::json_of(testing::made_up_loaded_run(baseline))),
         parsed_chase("cand.json", testing::json_of(testing::made_up_loaded_run(candidate))),
         {"delay 0 read", "delay 64 read", "delay 4096 read"}},
    };
    for (const auto& k : kinds) {
      Comparison comparison;
      std::string error;
      ASSERT_TRUE(compare({k.base}, {k.cand}, Settings{}, comparison, error))
          << k.kind << ", " << c.what << ": " << error;
      EXPECT_EQ(comparison.quantity, Quantity::latency) << k.kind;
      std::vector<std::string> rows;
      for (const Row& row : comparison.rows) {
        rows.push_back(point_label(comparison, row) + " " + row.name);
        EXPECT_EQ(verdict_name(row.verdict), std::string(verdict_name(c.verdict)))
            << k.kind << ", " << c.what << ", " << row.name << ": ratio " << row.ratio;
        EXPECT_NEAR(row.ratio, c.stretch, 1e-9) << k.kind << ", " << c.what << ": of ns a load";
        EXPECT_EQ(row.rule, Rule::runs) << k.kind << ": three trials a side";
        EXPECT_NEAR(row.baseline.median, 100.0, 1.0) << k.kind << ": ns per load";
      }
      EXPECT_EQ(rows, k.rows) << k.kind;
      EXPECT_EQ(!failing_rows(comparison).empty(), c.fails) << k.kind << ", " << c.what;
    }
  }
}

TEST(Compare, DamagedOrDifferentLatencyAndLoadedReportsAreRefusedInOneLine) {
  const report::Json latency =
      report::Json::parse(testing::json_of(testing::made_up_latency_sweep({})));
  const report::Json loaded =
      report::Json::parse(testing::json_of(testing::made_up_loaded_run({})));
  const auto changed = [](report::Json json, const char* pointer, const report::Json& value) {
    json.at(report::Json::json_pointer(pointer)) = value;
    return json.dump();
  };
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } damaged[] = {
      {"a chain's sample of no loads",
       changed(latency, "/points/1/chains/0/samples_chain_loads/2", 0), "4 chains at 1 MiB"},
      {"a missing field", changed(latency, "/chase", nullptr), "chase"},
      {"a chase that was not one whole cycle", changed(latency, "/points/0/cycle/whole", false),
       "failed validation"},
      {"no points", changed(latency, "/points", report::Json::array()), "measured nothing"},
      {"a size twice", changed(latency, "/points/1/size_bytes", 16384), "measured twice"},
      {"a loaded chase that was not whole", changed(loaded, "/latency_worker/cycle/whole", false),
       "failed validation"},
      {"a loaded window's negative loads", changed(loaded, "/points/2/samples_loads/0", -1.0),
       "samples_loads"},
      {"another version", changed(loaded, "/schema", "memband-loaded/2"), "memband-loaded/2"},
  };
  for (const auto& c : damaged) {
    Report report;
    std::string error;
    EXPECT_FALSE(parse_report("damaged.json", c.text, report, error)) << c.what;
    EXPECT_EQ(error.rfind("damaged.json: ", 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
  }
  const Report base = parsed_chase("base.json", latency.dump());
  const struct {
    const char* what;
    Report cand;
    const char* says;
  } refused[] = {
      {"a loaded run against a latency sweep", parsed_chase("cand.json", loaded.dump()),
       "cand.json is a loaded run, base.json a latency sweep: both sides must be of one kind"},
      {"another pattern",
       parsed_chase("cand.json", testing::json_of(testing::made_up_latency_sweep(
                                     {.pattern = "random-in-page"}))),
       "chase random, 64-byte lines against random-in-page, 64-byte lines"},
  };
  for (const auto& c : refused) {
    Comparison comparison;
    std::string error;
    EXPECT_FALSE(compare({base}, {c.cand}, Settings{}, comparison, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
  const Report loaded_base = parsed_chase("base.json", loaded.dump());
  const Report fewer =
      parsed_chase("cand.json", testing::json_of(testing::made_up_loaded_run({.threads = 3})));
  Comparison comparison;
  std::string error;
  EXPECT_FALSE(compare({loaded_base}, {fewer}, Settings{}, comparison, error));
  EXPECT_NE(error.find("threads 4 against 3"), std::string::npos) << error;
}

TEST(Compare, MatricesAreComparedCellByCellEachRowInItsOwnUnit) {
  const report::Json base = report::Json::parse(testing::json_of(testing::made_up_matrix({}, {})));
  // Every kernel 20 % slower, every load 20 % longer, three runs a side: slower both ways.
  const Report before = parsed_chase("before.json", base.dump());
  std::vector<Report> befores = {before}, afters;
  for (const double run : {0.99, 1.01}) {
    befores.push_back(parsed_chase(
        "before" + std::to_string(befores.size()) + ".json",
        testing::json_of(testing::made_up_matrix({.stretch = run}, {.stretch = run}))));
  }
  for (const double run : {1.0, 0.99, 1.01}) {
    afters.push_back(parsed_chase("after" + std::to_string(afters.size()) + ".json",
                                  testing::json_of(testing::made_up_matrix(
                                      {.stretch = 1.25 * run}, {.stretch = 1.2 * run}))));
  }
  Comparison comparison;
  std::string error;
  ASSERT_TRUE(compare(befores, afters, Settings{}, comparison, error)) << error;
  EXPECT_EQ(comparison.shape, Shape::matrix);
  std::vector<std::string> rows;
  for (const Row& row : comparison.rows) {
    rows.push_back(point_label(comparison, row) + " " + row.name);
    EXPECT_EQ(row.verdict, Verdict::slower) << row.name << ": ratio " << row.ratio;
    const bool latency = row.name == "latency";
    EXPECT_EQ(row.quantity, latency ? Quantity::latency : Quantity::bandwidth) << row.name;
    EXPECT_NEAR(row.ratio, latency ? 1.2 : 0.8, 1e-3) << row.name;
    EXPECT_EQ(row.rule, Rule::runs) << row.name;
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "CPU 0, memory 0 copy", "CPU 0, memory 0 triad", "CPU 0, memory 0 latency",
                      "CPU 0, memory 1 copy", "CPU 0, memory 1 triad", "CPU 0, memory 1 latency",
                      "CPU 1, memory 0 copy", "CPU 1, memory 0 triad", "CPU 1, memory 0 latency",
                      "CPU 1, memory 1 copy", "CPU 1, memory 1 triad", "CPU 1, memory 1 latency"}));
  // A cell on one side only is left out; a cell's workers are what was measured.
  report::Json three = base;
  three.at("cells").erase(3);
  report::Json fewer = base;
  fewer.at(report::Json::json_pointer("/cells/1/bandwidth/worker_pus")).erase(1);
  fewer.at(report::Json::json_pointer("/cells/1/bandwidth/threads")) = 1u;
  ASSERT_TRUE(
      compare({before}, {parsed_chase("three.json", three.dump())}, Settings{}, comparison, error))
      << error;
  EXPECT_EQ(comparison.left_out, std::vector<std::string>{"CPU 1, memory 1: in the baseline only"});
  EXPECT_FALSE(
      compare({before}, {parsed_chase("fewer.json", fewer.dump())}, Settings{}, comparison, error));
  EXPECT_NE(error.find("threads 2 against 1 at CPU 0, memory 1"), std::string::npos) << error;
  // A matrix is not a run; a wrong value or a broken chase is not compared.
  const Report run = parsed_chase("run.json", testing::json_of(testing::made_up_run({})));
  EXPECT_FALSE(compare({before}, {run}, Settings{}, comparison, error));
  EXPECT_NE(error.find("run.json is a run, before.json a matrix"), std::string::npos) << error;
  const struct {
    const char* pointer;
    report::Json value;
    const char* says;
  } damaged[] = {
      {"/cells/2/latency/cycle/whole", false,
       "at CPU node 1, memory node 0: its results failed validation (the chase was back"},
      {"/cells/1/bandwidth/validation/passed", false,
       "at CPU node 0, memory node 1: its results failed validation (validation.passed: false)"},
      {"/cells", report::Json::array(), "cells: none; the matrix measured nothing"},
  };
  for (const auto& d : damaged) {
    report::Json json = base;
    json.at(report::Json::json_pointer(d.pointer)) = d.value;
    Report report;
    EXPECT_FALSE(parse_report("damaged.json", json.dump(), report, error)) << d.pointer;
    EXPECT_NE(error.find(d.says), std::string::npos) << d.pointer << ": " << error;
  }
}

}  // namespace
}  // namespace memband::compare
