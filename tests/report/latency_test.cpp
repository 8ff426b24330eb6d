// The latency and loaded reports of runs made up by hand: their arithmetic, their JSON read
// back as written, and CSV of constant columns.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "tests/support/chase_samples.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::report {
namespace {

using testing::chase_samples;

// Checks the latency and loaded reports on documents built in memory, so that every expected
// figure can be worked out by hand. Two builders give a stopped chase sweep and a complete loaded
// run; the tests take a fresh copy, change a field or two where needed, and look at the JSON, the
// table, the CSV or the warnings. The later tests build their own sweeps with chosen cache sizes
// to pin how sizes are sorted into memory levels and how that summary is laid out. Because many
// expectations quote the builders' numbers, a change in a builder reaches most of them.
Latency made_up_latency() {
  Latency latency;
  latency.version = "1.0";
  latency.date = "2026-12-22";
  latency.machine =
      machine_of(testing::made_up_topology(1, 2, 1, 32 << 20, std::uint64_t{24} << 30));
  latency.placement.bind = "core";
  latency.worker_pus = {{0}};
  latency.chase = {"random-in-page", 42, 128, true};
  latency.chains = 2;
  latency.sampling = {0.1, 3, 0.4, 1000, engine::Timing::step};
  latency.timekeeping = {"steady_clock", 3e-8, {true, true, false}};
  for (const std::uint64_t size : {std::uint64_t{4096}, std::uint64_t{8192}}) {
    LatencyPoint point;
    point.size_bytes = size;
    // With 128-byte lines, 4096 bytes make 32 lines and 8192 make 64; the cycle below is said to
    // cover that same count.
    point.lines = size / 128;
    point.cycle = {true, true, point.lines};
    // The first size has no value and the second has a zero, so the round trip must keep "not
    // known" apart from "none".
    point.huge_page_bytes = size == 4096 ? std::optional<std::uint64_t>{} : 0;
    // Of the two samples of 2 chains the second is flagged and left out of the figures: the CSV
    // test expects 0.977 ns, which is 1 us over 1024 loads, with 1 clean sample of 2.
    point.chains = {{2, chase_samples(1024, {1e-6, 3e-6}, {false, true})},
                    {1, chase_samples(1024, {2e-6, 2.5e-6})}};
    point.chains[0].samples.unreliable = true;
    point.chains[0].samples.unreliable_cause = "hypervisor steal";
    point.chains[0].samples.seen = {3, 0.25, 0.5};
    latency.points.push_back(point);
  }
  // Two points are made and three planned, which is what the table's "2 of 3 sizes measured" comes
  // from.
  latency.planned_points = 3;
  latency.incomplete = "at 16 KiB: cannot allocate";
  return latency;
}

// The chase runs on the first worker and the load on the other two. Each delay gets two sampling
// windows, in which the chase's loads and the load's bytes are counted separately. Unlike the
// latency sweep this run has no incomplete text, so it stands for a finished one.
Loaded made_up_loaded() {
  Loaded loaded;
  loaded.version = "1.0";
  loaded.date = "2026-12-22";
  loaded.machine =
      machine_of(testing::made_up_topology(1, 3, 1, 32 << 20, std::uint64_t{24} << 30));
  loaded.placement.bind = "core";
  loaded.worker_pus = {{0}, {1}, {2}};
  loaded.chase_bytes = 1 << 20;
  // 1 MiB in lines of 64 bytes is 16384 lines.
  loaded.lines = loaded.chase_bytes / 64;
  loaded.cycle = {true, true, loaded.lines};
  loaded.huge_page_bytes = 1 << 20;
  loaded.load_kernel = "triad";
  loaded.kernel_set = kernel_set_of(&kernels::plain_kernels());
  loaded.load_size_bytes = 3 << 20;
  // 3 MiB of 8-byte elements is 393216 elements.
  loaded.load_elements = loaded.load_size_bytes / 8;
  loaded.block_elements = 1024;
  loaded.delays = {512, 0};
  loaded.sampling = {0.5, 2, 2.0, 1000, engine::Timing::window};
  loaded.timekeeping = {"steady_clock", 3e-8, {true, true, true}};
  for (const std::uint64_t delay : loaded.delays) {
    LoadedPoint point;
    point.delay = delay;
    point.latency = chase_samples(1, {1e-3, 2e-3});
    point.latency.kernel = engine::kernel_named("triad");
    // For the chase the bytes field holds a count of loads: the best figure expected below, 80 ns,
    // is 0.8 ms over these 10000.
    point.latency.samples[0].bytes = 10000;
    point.latency.samples[1].bytes = 12000;
    // The copy must come before the chase gets its own seconds. It keeps the windows' 1 ms and 2
    // ms for the bandwidth; copied later, it would divide the load's bytes by the chase's shorter
    // times.
    point.bandwidth = point.latency;
    point.bandwidth.samples[0].bytes = 5e6;
    point.bandwidth.samples[1].bytes = 9e6;
    // The chase's own seconds: the windows' without the wait for the load's last blocks.
    point.latency.samples[0].seconds = 0.8e-3;
    point.latency.samples[1].seconds = 1.8e-3;
    loaded.points.push_back(point);
  }
  return loaded;
}

// Compares the JSON of the document read back with the JSON first written, so a field that the
// reader drops or alters shows without an equality operator on the reports. The ASSERT leaves only
// this helper, and the calling test goes on.
template <class Report>
void expect_round_trip(const Report& made, const char* what) {
  const Json json = to_json(made);
  Report read;
  std::string error;
  ASSERT_TRUE(from_json(json, read, error)) << what << ": " << error;
  EXPECT_EQ(to_json(read).dump(), json.dump()) << what << ": read back as written";
}

TEST(MembandLatencyReport, JsonReadsBackAsWrittenAndAMissingFieldIsNamed) {
  expect_round_trip(made_up_latency(), "latency");
  expect_round_trip(made_up_loaded(), "loaded");
  EXPECT_EQ(to_json(made_up_latency()).at("schema"), "memband-latency/1");
  EXPECT_EQ(to_json(made_up_loaded()).at("schema"), "memband-loaded/1");
  // Two chains cannot have more than 2 loads in flight, so the 4.5 of the made-up counters has to
  // be marked as implausible.
  EXPECT_EQ(to_json(made_up_latency()).at("points").at(0).at("loads_in_flight_implausible"), true)
      << "4.5 in flight with 2 chains";
  // Each case removes one field and gives the full path the reader must report, indices included.
  // The first takes it from the second point, so a reader that always named index 0 would fail.
  const struct {
    const char* what;
    bool latency;
    Json::json_pointer field;
    const char* named;
  } cases[] = {
      {"a sample's loads", true, Json::json_pointer("/points/1/chains/0/samples_chain_loads"),
       "points[1].chains[0].samples_chain_loads: missing"},
      {"the seed", true, Json::json_pointer("/chase/seed"), "chase.seed: missing"},
      {"the load's bytes", false, Json::json_pointer("/points/0/samples_bytes"),
       "points[0].samples_bytes: missing"},
      {"the cycle", false, Json::json_pointer("/latency_worker/cycle/whole"),
       "latency_worker.cycle.whole: missing"},
  };
  for (const auto& c : cases) {
    Json json = c.latency ? to_json(made_up_latency()) : to_json(made_up_loaded());
    // The pointer is split into its parent and its last key because erase works on the object that
    // holds the key. Were the key not there, nothing would be erased, the document would read well
    // and the check below would fail.
    json.at(c.field.parent_pointer()).erase(c.field.back());
    std::string error;
    bool read = false;
    if (c.latency) {
      Latency latency;
      read = from_json(json, latency, error);
    } else {
      Loaded loaded;
      read = from_json(json, loaded, error);
    }
    EXPECT_FALSE(read) << c.what;
    EXPECT_EQ(error, c.named) << c.what;
  }
  Latency latency;
  std::string error;
  // A well-formed document of another kind is refused too, and the message gives the schema that
  // was expected.
  EXPECT_FALSE(from_json(to_json(made_up_loaded()), latency, error)) << "another schema";
  EXPECT_NE(error.find("memband-latency/1"), std::string::npos) << error;
}

TEST(MembandLatencyReport, TheLoadedChasesNanosecondsAreItsOwnSecondsOverItsLoads) {
  const Json json = to_json(made_up_loaded());
  // A reference into the named json above, which must outlive it.
  const Json& point = json.at("points").at(0);
  EXPECT_EQ(point.at("samples_s"), Json::array({1e-3, 2e-3})) << "the windows'";
  EXPECT_EQ(point.at("samples_chase_s"), Json::array({0.8e-3, 1.8e-3}));
  EXPECT_DOUBLE_EQ(point.at("best_ns").get<double>(), 80.0) << "0.8 ms over 10000 loads";
  EXPECT_DOUBLE_EQ(point.at("worst_ns").get<double>(), 150.0) << "1.8 ms over 12000 loads";
  // A report of the chase without seconds of its own: the windows' are all there is.
  Json older = json;
  // Only the chase's own seconds are removed; samples_s stays, and the reader falls back on it.
  for (Json& entry : older.at("points")) entry.erase("samples_chase_s");
  Loaded read;
  std::string error;
  ASSERT_TRUE(from_json(older, read, error)) << error;
  // Latency and bandwidth now share the window's 1 ms, where the chase had 0.8 ms before.
  EXPECT_EQ(read.points.at(0).latency.samples.at(0).seconds, 1e-3);
  EXPECT_EQ(read.points.at(0).bandwidth.samples.at(0).seconds, 1e-3);
}

TEST(MembandLatencyReport, JsonOfANameThatIsNotUtf8IsWhole) {
  Latency latency = made_up_latency();
  Loaded loaded = made_up_loaded();
  // The byte 0xff can occur nowhere in UTF-8, yet a command line may hold it, and JSON text must
  // be valid UTF-8.
  latency.context.command_line = {"memband", "latency", "--output", "l\xff.json"};
  loaded.context.command_line = latency.context.command_line;
  // The calls to text() are evaluated before the loop variable of the same name comes into scope,
  // so they still mean the function.
  for (const std::string& text : {text(latency, Format::json), text(loaded, Format::json)}) {
    // The bad byte alone becomes U+FFFD, the three bytes ef bf bd; the letters around it stay.
    EXPECT_EQ(Json::parse(text).at("context").at("command_line").at(3), "l\xef\xbf\xbd.json");
  }
}

TEST(MembandLatencyReport, SecondsAreGivenWithTheDigitsTheyHave) {
  // The small times are the point: with one fixed decimal 0.005 s would read as 0.0 s. The same
  // limit has to appear in the table and in the warning, so both are looked at for each pair.
  const struct {
    double min_time_s, max_time_s;
    const char* samples;  // in the table
    const char* within;   // in the warning of unreliable figures
  } cases[] = {
      {0.1, 0.4, "0.1 s per chain count and size after a warm-up; up to 0.4 s", "within 0.4 s"},
      {0.005, 0.02, "0.005 s per chain count and size after a warm-up; up to 0.02 s",
       "within 0.02 s"},
      // No time to bound sampling: a count of samples, 4 x the 3 repetitions.
      {0.0, 0.0, "0 s per chain count and size after a warm-up; up to 12 samples",
       "within 12 samples"},
      {0.25, 3.0, "0.25 s per chain count and size after a warm-up; up to 3 s", "within 3 s"},
  };
  for (const auto& c : cases) {
    Latency latency = made_up_latency();
    latency.sampling.min_time_s = c.min_time_s;
    latency.sampling.max_time_s = c.max_time_s;
    const std::string table = text(latency, Format::table);
    EXPECT_NE(table.find(c.samples), std::string::npos)
        << c.min_time_s << ", " << c.max_time_s << ":\n"
        << table;
    // The first warning is taken to be the one on unreliable figures, which the builder provokes
    // by marking the 2-chain samples of each size.
    const std::vector<std::string> warnings = latency_warnings(latency);
    ASSERT_FALSE(warnings.empty()) << "the made-up sweep has unreliable figures";
    EXPECT_NE(warnings.front().find(c.within), std::string::npos) << warnings.front();
  }
}

TEST(MembandLatencyReport, ALoadThatOnlyReadsHasNoStores) {
  // Only the kernel's name differs between the cases. What is said about stores has to follow from
  // it, as the kernel set stays the same.
  const struct {
    const char* kernel;
    const char* stores;  // in the JSON
    const char* load;    // in the table
  } cases[] = {
      {"read", "none", "Load:           read (plain, no stores) over"},
      {"triad", "cached", "Load:           triad (plain, stores cached (cached)) over"},
  };
  for (const auto& c : cases) {
    Loaded loaded = made_up_loaded();
    loaded.load_kernel = c.kernel;
    const Json json = to_json(loaded);
    EXPECT_EQ(json.at("load").at("stores"), c.stores) << c.kernel;
    const std::string table = text(loaded, Format::table);
    EXPECT_NE(table.find(c.load), std::string::npos) << c.kernel << ":\n" << table;
    // A load without stores must survive being read back as well, not just being written.
    expect_round_trip(loaded, c.kernel);
  }
}

// The number of fields of every line, which must be the same on each.
std::vector<std::size_t> field_counts(const std::string& csv) {
  std::vector<std::size_t> counts;
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    // Starts at one, since a line has one field more than it has commas; an empty line counts as
    // one field.
    std::size_t fields = 1;
    // The comparison adds 1 or 0. Quotes are not understood, so a comma inside a field would count
    // as a separator; the notes on missing caches are joined with semicolons.
    for (char ch : line) fields += ch == ',';
    counts.push_back(fields);
  }
  return counts;
}

// Rows are the header and one for each measured combination: two sizes by two chain counts make 1
// + 4, two delays make 1 + 2. A constant number of columns lets a reader of the CSV address fields
// by position even when a run stopped early.
TEST(MembandLatencyReport, CsvHasOneRowPerPointAndConstantColumns) {
  // In the loaded row 115 ns is the middle of 80 and 150. The bandwidth's windows give 5 and 4.5
  // GB/s, and 4.737 is their middle taken in time per byte: 2 / (1/5 + 1/4.5). The 0.4870 is 0.8 x
  // 70 / 115, the interpolated range from the 10th to the 90th percentile over the median.
  const struct {
    const char* what;
    std::string csv;
    std::size_t rows, columns;
    const char* row;  // worked by hand: 1 us over 1024 loads is 0.977 ns
  } cases[] = {
      {"latency",
       [] {
         const std::string sink = text(made_up_latency(), Format::csv);
         return sink;
       }(),
       1 + 2 * 2, 15,
       "4096,2,0.977,0.977,0.977,0.0000,2048,2,1,true,4.500,true,true,L1d not found (32 KiB "
       "reported); L2 not found (512 KiB reported); L3 not found (32 MiB reported),false"},
      {"loaded",
       [] {
         const std::string sink = text(made_up_loaded(), Format::csv);
         return sink;
       }(),
       1 + 2, 12, "0,triad,2,4.737,115.000,80.000,150.000,0.4870,2,2,false,true"},
  };
  for (const auto& c : cases) {
    const std::vector<std::size_t> counts = field_counts(c.csv);
    EXPECT_EQ(counts.size(), c.rows) << c.what << ":\n" << c.csv;
    for (const std::size_t count : counts) EXPECT_EQ(count, c.columns) << c.what << ":\n" << c.csv;
    // With a line break on both sides the row must match a complete line, and one that is not the
    // header.
    EXPECT_NE(c.csv.find(std::string("\n") + c.row + "\n"), std::string::npos) << c.what << ":\n"
                                                                               << c.csv;
  }
}

TEST(MembandLatencyReport, TablesSayWhatWasMeasuredAndWhenARunStoppedEarly) {
  const std::string latency = text(made_up_latency(), Format::table);
  const std::string loaded = text(made_up_loaded(), Format::table);
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> parts;
  } cases[] = {
      {"latency",
       latency,
       {"random-in-page: one cycle through every line of each 4 KiB page", "128-byte line",
        "line size from the topology", "seed 42", "2 chains, and 1 chain at each size",
        "INCOMPLETE:     2 of 3 sizes measured, then: at 16 KiB: cannot allocate",
        "Cycle check:    passed at every size", "? unreliable", "4.50!",
        "! not loads in flight: outside 1 to 2"}},
      {"loaded",
       loaded,
       {"3 (core): the chase on PU 0, 2 loading (triad) on PUs 1,2", "Delays:         512, 0",
        "Cycle check:    passed", "window"}},
  };
  for (const auto& c : cases) {
    for (const std::string& part : c.parts) {
      EXPECT_NE(c.text.find(part), std::string::npos) << c.what << ": " << part << "\n" << c.text;
    }
  }
  // The first list of processing units belongs to the chase and the rest to the load. An empty
  // list is a worker that is not pinned, and the table must say so for the chase and the load
  // separately.
  const struct {
    std::vector<std::vector<unsigned>> pus;
    const char* bind;
    const char* threads;
  } pinnings[] = {
      {{{}, {}, {}}, "none", "3 (none), not pinned: the chase and 2 loading (triad)\n"},
      {{{0}, {}, {}}, "core", "3 (core): the chase on PU 0, 2 loading (triad), not pinned\n"},
      {{{}, {1}, {2}}, "core", "3 (core): the chase not pinned, 2 loading (triad) on PUs 1,2\n"},
  };
  for (const auto& p : pinnings) {
    Loaded made = made_up_loaded();
    made.worker_pus = p.pus;
    made.placement.bind = p.bind;
    const std::string table = text(made, Format::table);
    EXPECT_NE(table.find(p.threads), std::string::npos) << p.threads << table;
  }
}

}  // namespace
}  // namespace memband::report

namespace memband::report {
namespace {

// The per-level summary: each size in the level whose bytes it does not exceed and that the
// level before does not hold, of 1 chain, the median of the medians.
TEST(MembandLatencyLevels, EachSizeIsSummedUpInTheLevelThatHoldsIt) {
  // The sizes are chosen at the borders: a size equal to a cache's bytes belongs to that cache,
  // and one line of 64 bytes more belongs to the next level.
  Latency latency;
  latency.machine.caches = {
      {"L1d", 32 << 10, 4, 64}, {"L2", 1 << 20, 4, 64}, {"L3", 32 << 20, 1, 64}};
  latency.chains = 4;
  // Size, then the 1-chain ns per load (one sample of 1000 loads), unreliable or not.
  const struct {
    std::uint64_t size;
    double ns;
    bool unreliable;
  } points[] = {
      {4 << 10, 1.0, false},  {32 << 10, 1.5, false},        {(32 << 10) + 64, 4.0, true},
      {1 << 20, 6.0, false},  {(1 << 20) + 64, 20.0, false}, {3 << 20, 10.0, false},
      {5 << 20, 12.0, false}, {7 << 20, 40.0, true},         {(32 << 20) + 64, 100.0, false}};
  for (const auto& p : points) {
    // One chain's time is ns x 1e-6 s over 1000 loads, which gives back the ns of the table above.
    LatencyPoint point;
    point.size_bytes = p.size;
    // The 4 chains' figure would be a quarter; only the 1 chain's counts.
    point.chains = {{4, chase_samples(1000, {p.ns * 1e-6 / 4})},
                    {1, chase_samples(1000, {p.ns * 1e-6})}};
    point.chains[1].samples.unreliable = p.unreliable;
    latency.points.push_back(point);
  }
  const std::vector<LevelSummary> levels = latency_levels(latency);
  // An ASSERT, since the loop below indexes the four expected entries by the number of levels
  // returned.
  ASSERT_EQ(levels.size(), 4u);
  // For the L3 the four figures in order are 10, 12, 20 and 40, so the median is (12 + 20) / 2 =
  // 16. Unreliable sizes are counted separately but still take part: the 40 is one of them, and it
  // is also the highest.
  const struct {
    const char* name;
    std::uint64_t below, first, last;
    std::size_t sizes, unreliable;
    double median, lowest, highest;
  } expected[] = {
      {"L1d", 0, 4 << 10, 32 << 10, 2, 0, 1.25, 1.0, 1.5},
      {"L2", 32 << 10, (32 << 10) + 64, 1 << 20, 2, 1, 5.0, 4.0, 6.0},
      {"L3", 1 << 20, (1 << 20) + 64, 7 << 20, 4, 1, 16.0, 10.0, 40.0},
      {"memory", 32 << 20, (32 << 20) + 64, (32 << 20) + 64, 1, 0, 100.0, 100.0, 100.0},
  };
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const LevelSummary& got = levels[i];
    const auto& want = expected[i];
    EXPECT_EQ(got.level.name, want.name);
    EXPECT_EQ(got.below, want.below) << want.name;
    EXPECT_EQ(got.first, want.first) << want.name;
    EXPECT_EQ(got.last, want.last) << want.name;
    EXPECT_EQ(got.sizes, want.sizes) << want.name;
    EXPECT_EQ(got.unreliable, want.unreliable) << want.name;
    // Near rather than equal, because the figures went through seconds and back and carry
    // rounding.
    EXPECT_NEAR(got.median_ns, want.median, 1e-9) << want.name;
    EXPECT_NEAR(got.lowest_ns, want.lowest, 1e-9) << want.name;
    EXPECT_NEAR(got.highest_ns, want.highest, 1e-9) << want.name;
  }
  const std::string table = text(latency, Format::table);
  // One line above 1 MiB prints as "1.0 MiB" and exactly 7 MiB as "7 MiB": the decimal shows that
  // the size is not a whole number of units.
  EXPECT_NE(table.find("  L3      1 MiB to 32 MiB       1.0 MiB to 7 MiB, 4 sizes   16.00 ns "
                       "(10.00 to 40.00), 1 unreliable\n"),
            std::string::npos)
      << table;
  // With one size there is no range to give, neither of sizes nor of figures.
  EXPECT_NE(table.find("  memory  beyond 32 MiB         32.0 MiB, 1 size            100.00 ns\n"),
            std::string::npos)
      << "a size of 32 MiB and a line is beyond the L3:\n"
      << table;
}

// A level's sizes whose text outgrows its column ("38.1 MiB to 512 MiB, 16 sizes") widen the
// column for every level, so that no figure runs into the text before it.
TEST(MembandLatencyLevels, ALongEntryWidensItsColumnForEveryLevel) {
  Latency latency;
  // No L2 is given and no size falls between 48 KiB and 32 MiB, so the L3 is left empty; its line
  // must stay in the summary and say so.
  latency.machine.caches = {{"L1d", 48 << 10, 15, 64}, {"L3", 32ull << 20, 1, 64}};
  latency.chains = 1;
  // 2^17 bytes are 0.125 MiB, so the third size prints as 38.1 MiB. It makes the longest entry,
  // and the shorter lines are expected padded to it.
  const std::uint64_t sizes[] = {4 << 10, 40 << 10, (38ull << 20) + (1ull << 17), 512ull << 20};
  for (const std::uint64_t size : sizes) {
    LatencyPoint point;
    point.size_bytes = size;
    point.chains = {{1, chase_samples(1000, {100e-6})}};
    latency.points.push_back(point);
  }
  const std::string table = text(latency, Format::table);
  // Both sizes of a level have the same 100 ns here and the range is still printed: it depends on
  // the number of sizes, not on whether the figures differ.
  for (const char* line :
       {"  L1d     up to 48 KiB          4 KiB to 40 KiB, 2 sizes      100.00 ns (100.00 to "
        "100.00)\n",
        "  L3      48 KiB to 32 MiB      no size measured\n",
        "  memory  beyond 32 MiB         38.1 MiB to 512 MiB, 2 sizes  100.00 ns (100.00 to "
        "100.00)\n"}) {
    EXPECT_NE(table.find(line), std::string::npos) << line << "in\n" << table;
  }
}

TEST(MembandLatencyLevels, TheLevelsAreTheCachesThatGrowThenMemory) {
  Machine machine;
  EXPECT_EQ(memory_levels(machine).size(), 1u) << "no cache known: memory alone";
  // A level is kept only if it is larger than the one kept before it. The L2 of 0 bytes and the L3
  // equal to the L2 both drop out, as no size could fall into them.
  machine.caches = {{"L1d", 48 << 10, 15, 64},
                    {"L2", 0, 15, 64},  // a figure left out
                    {"L2", 1 << 20, 15, 64},
                    {"L3", 1 << 20, 1, 64},  // no larger than the L2: nothing of its own
                    {"L4", 64 << 20, 1, 64}};
  std::vector<std::string> names;
  for (const MemoryLevel& level : memory_levels(machine)) {
    // Name and bytes together show which of the two L2 entries was kept. Memory closes the list
    // with 0 bytes, so that 0 must not be read as a capacity to compare sizes with.
    names.push_back(level.name + " " + std::to_string(level.bytes));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"L1d 49152", "L2 1048576", "L4 67108864", "memory 0"}));
}

}  // namespace
}  // namespace memband::report
