// Every format of a comparison of runs and of sweeps made up by hand, and the plot of the
// sweeps', held to the bytes in tests/compare/formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/compare.hpp"
#include "tests/support/expected_bytes.hpp"
#include "tests/support/made_up_reports.hpp"

namespace memband::compare {
namespace {

using testing::MadeUpRun;

Report parsed(const std::string& path, const std::string& json) {
  Report report;
  std::string error;
  EXPECT_TRUE(parse_report(path, json, report, error)) << error;
  return report;
}

void expect_formats(const std::string& name, const std::vector<Report>& baseline,
                    const std::vector<Report>& candidate) {
  Comparison comparison;
  std::string error;
  Settings settings;
  settings.allow_different = true;
  ASSERT_TRUE(compare(baseline, candidate, settings, comparison, error)) << name << ": " << error;
  const struct {
    const char* extension;
    Format format;
  } formats[] = {{".table", Format::table},
                 {".json", Format::json},
                 {".csv", Format::csv},
                 {".md", Format::markdown}};
  for (const auto& f : formats) {
    testing::expect_bytes(MEMBAND_FORMATS_DIR, name + f.extension,
                          write_comparison(comparison, f.format, "1.0"));
  }
  if (comparison.shape == Shape::run || comparison.shape == Shape::loaded ||
      comparison.shape == Shape::matrix) {
    return;
  }
  testing::expect_bytes(MEMBAND_FORMATS_DIR, name + ".dat", plot_data(comparison));
  testing::expect_bytes(MEMBAND_FORMATS_DIR, name + ".gp",
                        gnuplot_script(comparison, plot::plot_files("out/" + name + ".svg")));
}

// Runs: two files against one, by the runs' spread; latency: three trials a side, by runs;
// loaded: one run a side, inconclusive; sweeps: too few samples.
TEST(CompareFormats, EveryFormatOfAComparisonIsTheBytesItWas) {
  const auto run = [](const MadeUpRun& m) { return testing::json_of(testing::made_up_run(m)); };
  expect_formats("runs", {parsed("mon.json", run({})), parsed("tue.json", run({.stretch = 1.01}))},
                 {parsed("today.json",
                         run({.stretch = 1.25, .threads = 2, .host = "node2", .disturbed = 3}))});
  const auto sweep = [](const MadeUpRun& m) { return testing::json_of(testing::made_up_sweep(m)); };
  // Three trials a side: judged by runs.
  expect_formats(
      "latency",
      {parsed("before.json", testing::json_of(testing::made_up_latency_sweep({.trials = 3})))},
      {parsed("after.json", testing::json_of(testing::made_up_latency_sweep(
                                {.stretch = 1.25, .trials = 3, .trial_spread = 0.01})))});
  expect_formats(
      "loaded", {parsed("before.json", testing::json_of(testing::made_up_loaded_run({})))},
      {parsed("after.json", testing::json_of(testing::made_up_loaded_run({.stretch = 0.9})))});
  expect_formats("matrices",
                 {parsed("before.json", testing::json_of(testing::made_up_matrix({}, {})))},
                 {parsed("after.json", testing::json_of(testing::made_up_matrix(
                                           {.stretch = 1.25}, {.stretch = 0.9}, 2.0)))});
  expect_formats(
      "sweeps", {parsed("before.json", sweep({.samples = 4}))},
      {parsed("after.json",
              sweep({.samples = 30, .stretch = 0.8, .kernels = {"copy", "triad", "read"}}))});
}

}  // namespace
}  // namespace memband::compare
