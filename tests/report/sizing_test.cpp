// What the reports say of how a run was sized: the residency check's warning and figures,
// a size found by measurement and its warning, each kernel's own stores, in every format and
// read back from the JSON; a job's check per machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "tests/support/made_up_documents.hpp"

namespace memband::report {
namespace {

// Says whether some line contains the part, wherever it stands in the line. An empty list gives
// false, which is what the checks for no warning rely on.
bool has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(MembandResidency, AQuarterFasterBeyondTheThresholdWarnsWithBothFiguresWithinItNot) {
  // The pairs lie on both sides of the threshold: 340 / 300 is 13 % faster and warns, 320 / 300 is
  // 7 % faster and does not. A quarter that is equal or slower does not warn either.
  const struct {
    double quarter, whole;
    bool warns;
  } cases[] = {
      {400, 300, true}, {340, 300, true}, {320, 300, false}, {300, 300, false}, {280, 300, false}};
  for (const auto& c : cases) {
    report::Run run = testing::made_up_document_run();
    // The byte counts cover all three arrays: with 64 MiB each, the quarter reads 3 x 16 = 48 MiB
    // and the whole 192 MiB. The warning divides them back to sizes per array.
    run.result.residency =
        engine::ReadCheck{testing::made_up_quick_read(3 * run.size_bytes / 4, c.quarter),
                          testing::made_up_quick_read(3 * run.size_bytes, c.whole)};
    const std::optional<sizing::Residency> residency = residency_of(run);
    ASSERT_TRUE(residency.has_value());
    // The expected texts are made from the computed figures, not from the table of cases, so
    // rounding in the made-up reads cannot make the comparison fail.
    const std::string quarter = sizing::figure_text(residency->quarter_gbps);
    const std::string whole = sizing::figure_text(residency->whole_gbps);
    EXPECT_EQ(residency->partly_cached, c.warns) << c.quarter;
    const std::vector<std::string> warnings = run_warnings(run);
    // Comparing the result with c.warns checks both directions at once: the warning is there when
    // it should be and absent when not.
    EXPECT_EQ(has(warnings, "arrays partly held in caches: read " + quarter +
                                " GB/s over a quarter of the arrays (16 MiB each), " + whole +
                                " GB/s over the whole (64 MiB each)"),
              c.warns)
        << c.quarter;
    // The JSON records both figures whatever the verdict.
    const Json json = to_json(run);
    ASSERT_TRUE(json.contains("residency")) << c.quarter;
    EXPECT_DOUBLE_EQ(json["residency"]["quarter_gbps"].get<double>(), residency->quarter_gbps);
    EXPECT_DOUBLE_EQ(json["residency"]["whole_gbps"].get<double>(), residency->whole_gbps);
    EXPECT_EQ(json["residency"]["partly_cached"].get<bool>(), c.warns);
    const std::string table = text(run, Format::table);
    // The table gives the figures in every case, with or without a warning.
    EXPECT_NE(table.find("Residency:      read " + quarter), std::string::npos) << table;
  }
  // Not checked: nothing said.
  const report::Run unchecked = testing::made_up_document_run();
  // A run without the check must differ from one that passed it: no residency value, no key in the
  // JSON and no line about caches.
  EXPECT_FALSE(residency_of(unchecked).has_value());
  EXPECT_FALSE(to_json(unchecked).contains("residency"));
  EXPECT_FALSE(has(run_warnings(unchecked), "caches"));
}

TEST(MembandResidency, ItsFiguresAndTheSizeFoundReadBackFromTheJson) {
  for (const report::Run& run : {testing::made_up_checked_run(), testing::made_up_sized_run()}) {
    const Json written = to_json(run);
    report::Run read;
    std::string error;
    ASSERT_TRUE(from_json(Json::parse(written.dump()), read, error)) << error;
    EXPECT_EQ(to_json(read), written);
    EXPECT_EQ(read.size_found.has_value(), run.size_found.has_value());
    EXPECT_EQ(read.kernel_sets.size(), run.kernel_sets.size());
    // Warnings and table are worked out again from what was read, so equal texts show that nothing
    // they depend on was lost in the JSON.
    EXPECT_EQ(run_warnings(read), run_warnings(run));
    EXPECT_EQ(text(read, Format::table), text(run, Format::table));
  }
  // A size found whose bound is unknown is refused, naming the field.
  Json damaged = to_json(testing::made_up_sized_run());
  // The bound is written as a word, so a word the reader does not know has to be refused rather
  // than taken for some default.
  damaged["size_found"]["bound"] = "luck";
  report::Run read;
  std::string error;
  EXPECT_FALSE(from_json(damaged, read, error));
  EXPECT_NE(error.find("size_found.bound"), std::string::npos) << error;
}

TEST(MembandSizeFound, ABoundThatStoppedTheGrowthWarnsAndTheCsvSaysHowTheSizeWasChosen) {
  report::Run run = testing::made_up_sized_run();
  EXPECT_FALSE(has(run_warnings(run), "default size")) << "settled past the memory bound";
  // The same measurements, now said to have been stopped by memory. The read past the bound is
  // lowered to 230 GB/s, well under the 267 at the chosen size, so the rate had not levelled off.
  run.size_found->bound = sizing::Bound::memory;
  run.size_found->past->gbps = 230;
  // 398 / 267 is 1.491, hence 49.1 % apart. The size is 2101346304 bytes, 1.96 GiB, and is shown
  // as "2.0 GiB" with its decimal because it is rounded, while an exact size is shown as "1 GiB".
  EXPECT_TRUE(has(run_warnings(run),
                  "warning: the default size (2.0 GiB per array): limited by memory: figures may "
                  "include cache hits (read 398 GB/s at 512 MiB, 280 at 1 GiB, 267 at 2.0 GiB, "
                  "still 49.1 % apart; 230 at 3.9 GiB, one array past the memory bound)"));
  const std::string csv = text(run, Format::csv);
  // The two columns are added after the usual ones, so the earlier columns keep their places.
  EXPECT_NE(csv.find(",validated,size_found,size_warning\n"), std::string::npos) << csv;
  // The description contains commas, so the field has to be in quotes to stay one column.
  EXPECT_NE(csv.find(",true,\"2.0 GiB per array, found by measurement: read 398 GB/s"),
            std::string::npos)
      << csv;
  // A size given: no such columns.
  const std::string given = text(testing::made_up_document_run(), Format::csv);
  EXPECT_EQ(given.find("size_found"), std::string::npos);
  // Each kernel's own set in the CSV and the JSON.
  EXPECT_NE(csv.find("\nwrite,2,2101346304,avx-cached,cached,"), std::string::npos) << csv;
  // A kernel states its own stores only when the run holds a set for each kernel. Otherwise the
  // run's single value covers them all, as the next line checks.
  EXPECT_EQ(to_json(run)["kernels"][2]["stores"], "cached");
  EXPECT_FALSE(to_json(testing::made_up_document_run())["kernels"][0].contains("stores"));
}

// A job's aggregate holds the arrays of every rank, each of the size found: the warning
// names the size each rank chose.
TEST(MembandSizeFound, AJobsWarningNamesTheSizeOfEachRank) {
  report::Run run = testing::made_up_sized_run();
  run.size_found->bound = sizing::Bound::time;
  // There is no read past the bound here, so the warning must do without that figure.
  run.size_found->past.reset();
  // Doubling only size_bytes makes this look like the aggregate of two ranks, since size_found
  // still holds the 2.0 GiB of one. The warning must name that one and not the sum.
  run.size_bytes *= 2;
  EXPECT_TRUE(has(sizing_warnings(run),
                  "warning: the default size (2.0 GiB per array on each rank): limited by the "
                  "time budget"));
  EXPECT_NE(text(run, Format::table).find("per array over all ranks, each rank 2.0 GiB per array"),
            std::string::npos);
}

TEST(MembandResidency, AJobIsCheckedPerMachineOverAllItsRanksArrays) {
  const Job job = testing::made_up_checked_job();
  const std::vector<HostResidency> hosts = host_residency(job);
  // Both ranks are on node1, so they form one entry. They share its caches, so their sizes and
  // read rates are added before the verdict is made.
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].host, "node1");
  EXPECT_EQ(hosts[0].ranks, 2u);
  EXPECT_EQ(hosts[0].size_bytes, 2 * job.ranks[0].run.size_bytes);
  // The rates are sums of floating-point values, so a small tolerance stands in for exact
  // equality.
  EXPECT_NEAR(hosts[0].residency.quarter_gbps,
              engine::quick_read_gbps(job.ranks[0].run.result.residency->quarter) +
                  engine::quick_read_gbps(job.ranks[1].run.result.residency->quarter),
              1e-9);
  EXPECT_TRUE(hosts[0].residency.partly_cached);
  // Caches belong to a machine, so the aggregate of a job has no residency of its own, and the
  // figures are found under each host.
  EXPECT_FALSE(job.aggregate.result.residency.has_value()) << "per machine, not over the job";
  const std::vector<std::string> warnings = host_residency_warnings(job);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("warning: on node1 (2 ranks): arrays partly held in caches: ", 0), 0u)
      << warnings[0];
  // Two machines, each its own.
  Job two = job;
  // Ranks are grouped by host name, so renaming one splits the entry in two, in the JSON as well.
  two.ranks[1].host = "node2";
  EXPECT_EQ(host_residency(two).size(), 2u);
  EXPECT_EQ(to_json(two)["residency_by_host"].size(), 2u);
}

TEST(MembandResidency, AScalingRunSaysItsOneSizeAndCheckOnce) {
  const Series series = testing::made_up_sized_scaling();
  const Json json = to_json(series);
  ASSERT_TRUE(json.contains("size_found"));
  // All points of a scaling run use the one size found, so it is written at the top only. The
  // check, in contrast, is kept with the last point.
  for (const Json& point : json["points"]) EXPECT_FALSE(point.contains("size_found"));
  EXPECT_TRUE(json["points"].back().contains("residency"));
  Series read;
  std::string error;
  ASSERT_TRUE(from_json(Json::parse(json.dump()), read, error)) << error;
  EXPECT_EQ(to_json(read), json);
}

TEST(MembandResidency, ALoadedRunSaysHowItsLoadWasSized) {
  Loaded loaded = testing::made_up_sized_loaded();
  // 500 against 300 GB/s is 67 % faster over the quarter, far past the threshold, so the load must
  // be reported as partly cached.
  loaded.residency = engine::ReadCheck{testing::made_up_quick_read(1 << 20, 500),
                                       testing::made_up_quick_read(4 << 20, 300)};
  const Json json = to_json(loaded);
  EXPECT_TRUE(json["load"].contains("size_found"));
  EXPECT_TRUE(json["load"]["residency"]["partly_cached"].get<bool>());
  EXPECT_TRUE(has(loaded_warnings(loaded), "arrays partly held in caches"));
  Loaded read;
  std::string error;
  ASSERT_TRUE(from_json(Json::parse(json.dump()), read, error)) << error;
  EXPECT_EQ(to_json(read), json);
}

// The made-up curves fall (or rise) at 32 KiB, 512 KiB and 8 MiB of each worker's share;
// the topology reports L1d 32 KiB, L2 512 KiB per core and one L3 of 32 MiB.
TEST(MembandCachesMeasured, EachLevelGetsItsKneeAndOneUnlikeItsReportWarns) {
  constexpr std::uint64_t kKiB = 1024;
  // The expected L3 differs by case because the knee is found per worker and then scaled to an
  // instance. One worker's 8 MiB is the whole knee, while four workers on one L3 have 4 x 8 = 32
  // MiB, just what is reported. The warnings are filled in and checked for latency only.
  const struct {
    const char* what;
    std::vector<MeasuredLevel> levels;
    std::string table;
    std::vector<std::string> warnings;
    unsigned workers;
    std::uint64_t l3;  // the L3's knee per instance
  } cases[] = {
      {"latency", caches_as_measured(testing::made_up_kneed_latency()),
       text(testing::made_up_kneed_latency(), Format::table),
       latency_warnings(testing::made_up_kneed_latency()), 1, 8 << 20},
      {"sweep, 1 worker",
       caches_as_measured(testing::made_up_kneed_sweep()),
       text(testing::made_up_kneed_sweep(), Format::table),
       {},
       1,
       8 << 20},
      // Four workers, one core each: four L1d and L2 instances but the one L3.
      {"sweep, 4 workers",
       caches_as_measured(testing::made_up_kneed_sweep(4)),
       text(testing::made_up_kneed_sweep(4), Format::table),
       {},
       4,
       32 << 20},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.levels.size(), 3u) << c.what;
    const std::uint64_t reported[] = {32 * kKiB, 512 * kKiB, 32 << 20};
    const std::uint64_t measured[] = {32 * kKiB, 512 * kKiB, c.l3};
    for (std::size_t i = 0; i < 3; ++i) {
      const MeasuredLevel& level = c.levels[i];
      EXPECT_EQ(level.level.reported_bytes, reported[i]) << c.what << " " << level.level.name;
      ASSERT_TRUE(level.level.measured.has_value()) << c.what << " " << level.level.name;
      EXPECT_EQ(*level.level.measured, measured[i]) << c.what << " " << level.level.name;
      // L1d and L2 belong to a core, so as many instances are reached as there are workers. The L3
      // is shared, so it counts once however many there are.
      EXPECT_EQ(level.reached, i < 2 ? c.workers : 1u) << c.what << " " << level.level.name;
      // beyond_bytes is the size at which the fall already shows, twice the knee on these curves.
      EXPECT_EQ(level.beyond_bytes, 2 * level.knee_bytes) << c.what << " " << level.level.name;
    }
    // Only a knee unlike the report calls for a warning: 8 MiB against 32 MiB does, and the four
    // workers' 32 MiB does not. The check below covers its presence and its absence.
    const bool differs = c.l3 != (32u << 20);
    EXPECT_EQ(c.table.find("Warning:        L3: 32 MiB reported, behaves as about 8 MiB") !=
                  std::string::npos,
              differs)
        << c.what << "\n"
        << c.table;
    EXPECT_NE(c.table.find("As measured:    L1d about 32 KiB (32 KiB reported), L2 about 512 KiB"),
              std::string::npos)
        << c.what << "\n"
        << c.table;
    if (std::string(c.what) == "latency") {
      EXPECT_TRUE(has(c.warnings, "warning: L3: 32 MiB reported, behaves as about 8 MiB"));
    }
  }
}

// The instruction cache holds none of the arrays: no level of its own, no knee taken from another.
TEST(MembandCachesMeasured, TheInstructionCacheIsLeftOut) {
  Series sweep = testing::made_up_kneed_sweep();
  // Taken before the cache is added, so the two texts compare the same sweep with and without it.
  const std::string expected = measured_levels_text(caches_as_measured(sweep));
  topology::Cache l1i;
  l1i.name = "L1i";
  // The same 32 KiB as the L1d, and placed ahead of it, so it would claim the L1d's knee if it
  // were treated as a data cache.
  l1i.bytes = 32 * 1024;
  l1i.instances = 1;
  sweep.machine.caches.insert(sweep.machine.caches.begin(), l1i);
  EXPECT_EQ(measured_levels_text(caches_as_measured(sweep)), expected);
}

// A report read back may hold its points in any order, or one twice.
TEST(MembandCachesMeasured, PointsOutOfOrderOrTwiceGiveTheSameLevels) {
  const Series sweep = testing::made_up_kneed_sweep();
  Series shuffled = sweep;
  std::reverse(shuffled.points.begin(), shuffled.points.end());
  // One point now appears twice, on top of the reversed order, so finding the knees must not
  // depend on neighbours in the list being different sizes.
  shuffled.points.push_back(shuffled.points[3]);
  Latency latency = testing::made_up_kneed_latency();
  const std::string expected = measured_levels_text(caches_as_measured(latency));
  std::reverse(latency.points.begin(), latency.points.end());
  EXPECT_EQ(measured_levels_text(caches_as_measured(shuffled)),
            measured_levels_text(caches_as_measured(sweep)));
  EXPECT_EQ(measured_levels_text(caches_as_measured(latency)), expected);
  // The literal text makes sure that the comparisons above are not between two results that are
  // equally empty or wrong.
  EXPECT_EQ(expected,
            "L1d about 32 KiB (32 KiB reported), L2 about 512 KiB (512 KiB reported), L3 about 8 "
            "MiB (32 MiB reported)");
}

TEST(MembandCachesMeasured, TheJsonAndCsvOfASweepCarryThemAndAScalingRunHasNone) {
  const Series sweep = testing::made_up_kneed_sweep();
  const Json json = to_json(sweep);
  // The sweep has several kernels, and the levels are taken from read, which the JSON names so
  // that the source is known.
  EXPECT_EQ(json["caches_measured"]["from"], "read");
  EXPECT_EQ(json["caches_measured"]["levels"][2]["measured_bytes"], 8 << 20);
  EXPECT_EQ(json["caches_measured"]["levels"][2]["warning"],
            "L3: 32 MiB reported, behaves as about 8 MiB");
  const std::string csv = text(sweep, Format::csv);
  EXPECT_NE(csv.find(",caches_measured,complete,bytes_touched\n"), std::string::npos);
  // In the CSV the levels are joined by semicolons where the table uses commas, and the field
  // needs no quotes.
  EXPECT_NE(csv.find(",true,L1d about 32 KiB (32 KiB reported); L2 about 512 KiB (512 KiB "
                     "reported); L3 about 8 MiB (32 MiB reported),true,4096\n"),
            std::string::npos)
      << csv;
  const Series scaling = testing::made_up_document_scaling();
  // A scaling run varies the workers and not the size, so it has no knees. The key and the column
  // are left out altogether instead of being written empty.
  EXPECT_TRUE(caches_as_measured(scaling).empty());
  EXPECT_FALSE(to_json(scaling).contains("caches_measured"));
  EXPECT_EQ(text(scaling, Format::csv).find("caches_measured"), std::string::npos);
}

}  // namespace
}  // namespace memband::report
