// Every plot marks its unsure points where the document has them: the unreliable figures and
// the incomplete points, each with its own open mark and one entry in the key; the loaded
// run's data runs by load; the colours and the key are readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plot/plot.hpp"
#include "tests/support/made_up_documents.hpp"
#include "tests/support/plot_columns.hpp"

namespace memband::plot {
namespace {

using Cells = std::set<std::pair<std::size_t, std::string>>;
using testing::flagged;
using testing::header_words;
using testing::Mark;
using testing::marks_of;

// What the script draws for the flag columns named "..._`suffix`": one mark per drawn line,
// at that line's x and y, the first with `title` and the others without; none when no cell
// is flagged.
void expect_marks(const std::string& what, const std::string& data, const std::string& script,
                  const std::string& suffix, const std::string& title, std::size_t lines) {
  // Columns are looked up by name through the header, and at() throws for a flag column beyond the
  // header, which fails the test instead of reading past the words.
  const std::vector<std::string> header = header_words(data);
  std::vector<Mark> marks;
  for (const Mark& mark : marks_of(script)) {
    const std::string& name = header.at(static_cast<std::size_t>(mark.flag));
    // A script can hold marks of both kinds, so those with the other suffix are passed over. The
    // lengths are compared first because a name shorter than the suffix would wrap the unsigned
    // subtraction. Equal lengths count, as the loaded run's column is plainly "unreliable".
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      marks.push_back(mark);
    }
  }
  // With no flagged cell the title must be missing too, or the key would explain a mark that is
  // nowhere in the picture.
  if (flagged(data, suffix).empty()) {
    EXPECT_TRUE(marks.empty()) << what << ": no " << suffix << " point, no mark\n" << script;
    EXPECT_EQ(script.find(title), std::string::npos) << what << ": nothing to key\n" << script;
    return;
  }
  // The count is one mark per drawn line, not per flagged line: the made-up sweep flags read
  // alone, yet copy has its mark as well, which makes 2. A failed assertion leaves just this
  // helper, so the caller goes on to its next check.
  ASSERT_EQ(marks.size(), lines) << what << ": " << suffix << "\n" << script;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    EXPECT_EQ(marks[k].title, k == 0 ? title : "") << what << ": " << suffix;
    EXPECT_EQ(marks[k].test, "> 0") << what;
    // The mark's column names the same line as its y: "copy_unreliable" with
    // "copy_median_gbps".
    const std::string flag = header.at(static_cast<std::size_t>(marks[k].flag));
    const std::string y = header.at(static_cast<std::size_t>(marks[k].y));
    // Cutting the suffix leaves the line's prefix: "read_unreliable" gives "read_", with which
    // "read_median_gbps" begins. The loaded run's bare "unreliable" gives an empty prefix, with
    // which any name begins.
    const std::string line = flag.substr(0, flag.size() - suffix.size());
    EXPECT_EQ(y.rfind(line, 0), 0u) << what << ": " << flag << " drawn at " << y;
  }
}

TEST(MembandPlotMarks, UnreliableAndIncompletePointsAreMarkedExactlyWhereTheDocumentHasThem) {
  report::Series sweep = testing::made_up_document_sweep();
  report::Series scaling = testing::made_up_document_scaling();
  report::Series failed = sweep;  // the last point's validation found a wrong value
  // A wrong value belongs to the whole point, so it must flag both kernels of row 2 as incomplete.
  // The unreliable flag set next belongs to one kernel and flags copy alone in row 0.
  failed.points[2].result.mismatch = engine::Mismatch{"copy", "c", 1, 0.0, 1.0};
  failed.points[0].result.kernels[0].unreliable = true;
  report::Latency latency = testing::made_up_document_latency();
  report::Latency whole = latency;
  // With every chase whole the incomplete marks must vanish while the unreliable one at 4 chains
  // stays, so the two flags are shown to be independent.
  for (report::LatencyPoint& point : whole.points) point.cycle.whole = true;
  report::Loaded loaded = testing::made_up_document_loaded();
  report::Loaded broken = loaded;
  // A latency sweep keeps a cycle for each size, but the loaded run has one for the whole
  // document, so breaking it must flag both rows.
  broken.cycle.whole = false;
  const PlotFiles files = plot_files("p.svg");
  // A cell is a data row, counted from 0, with a column name. `lines` is the number of curves, and
  // so the number of marks due for a kind once one of its cells is flagged.
  const struct {
    const char* what;
    std::string data, script;
    std::size_t lines;
    Cells unreliable, incomplete;
    const char* incomplete_title;
  } cases[] = {
      {"sweep",
       plot_data(sweep),
       gnuplot_script(sweep, files),
       2,
       {{1, "read_unreliable"}},
       {},
       "incomplete (not validated)"},
      {"sweep with a wrong value",
       plot_data(failed),
       gnuplot_script(failed, files),
       2,
       {{0, "copy_unreliable"}, {1, "read_unreliable"}},
       {{2, "copy_incomplete"}, {2, "read_incomplete"}},
       "incomplete (not validated)"},
      {"scaling",
       plot_data(scaling),
       gnuplot_script(scaling, files),
       2,
       {},
       {},
       "incomplete (not validated)"},
      {"latency",
       plot_data(latency),
       gnuplot_script(latency, files),
       2,
       {{1, "4_chains_unreliable"}},
       {{2, "4_chains_incomplete"}, {2, "1_chain_incomplete"}},
       "incomplete (chase not one cycle)"},
      {"latency, every cycle whole",
       plot_data(whole),
       gnuplot_script(whole, files),
       2,
       {{1, "4_chains_unreliable"}},
       {},
       "incomplete (chase not one cycle)"},
      {"loaded",
       plot_data(loaded),
       gnuplot_script(loaded, files),
       1,
       {{1, "unreliable"}},
       {},
       "incomplete (chase not one cycle)"},
      {"loaded, its chase broken",
       plot_data(broken),
       gnuplot_script(broken, files),
       1,
       {{1, "unreliable"}},
       {{0, "incomplete"}, {1, "incomplete"}},
       "incomplete (chase not one cycle)"},
  };
  for (const auto& c : cases) {
    // Whole sets are compared, so a cell flagged without cause fails as surely as a missing one.
    // The data is checked before the script because expect_marks takes from the data whether marks
    // are due.
    EXPECT_EQ(flagged(c.data, "unreliable"), c.unreliable) << c.what << "\n" << c.data;
    EXPECT_EQ(flagged(c.data, "incomplete"), c.incomplete) << c.what << "\n" << c.data;
    expect_marks(c.what, c.data, c.script, "unreliable", kUnreliableTitle, c.lines);
    expect_marks(c.what, c.data, c.script, "incomplete", c.incomplete_title, c.lines);
    // Their own marks, open, apart from each other and from the points.
    if (!c.unreliable.empty()) {
      EXPECT_NE(c.script.find(kUnreliableStyle), std::string::npos) << c.what;
    }
    if (!c.incomplete.empty()) {
      EXPECT_NE(c.script.find(kIncompleteStyle), std::string::npos) << c.what;
    }
  }
  // The loop merely looks for each style in the script, so two equal styles would have passed it.
  EXPECT_NE(std::string(kUnreliableStyle), kIncompleteStyle);
}

TEST(MembandPlotMarks, TheLoadedCurveRunsByLoadAndTheNearlyIdleLatencyIsItsLine) {
  report::Loaded loaded = testing::made_up_document_loaded();
  // Measured from the largest delay down, but the load's GB/s need not rise in that order.
  loaded.delays = {4096, 1024, 64, 0};
  std::vector<report::LoadedPoint> points;
  // In measured order the delays 4096, 1024, 64 and 0 carry 40, 10, 90 and 60 GB/s. Sorted by load
  // that is 10, 40, 60, 90, so the rows must come out as 1024, 4096, 0, 64.
  const double gbps[] = {40.0, 10.0, 90.0, 60.0};
  const double ns[] = {130.0, 110.0, 300.0, 180.0};
  for (std::size_t i = 0; i < 4; ++i) {
    report::LoadedPoint point = loaded.points.front();
    point.delay = loaded.delays[i];
    for (engine::Sample& sample : point.bandwidth.samples) {
      sample.disturbed = false;
      sample.seconds = 1.0;
      sample.bytes = gbps[i] * 1e9;
    }
    for (engine::Sample& sample : point.latency.samples) {
      sample.disturbed = false;
      // The latency is seconds over `bytes`, which here stands for a count of loads: 110e-6 s over
      // 1000 gives 110 ns. Equal, undisturbed samples make the median that same figure.
      sample.bytes = 1000;
      sample.seconds = ns[i] * 1e-6;
    }
    // Index 3 is delay 0 at 60 GB/s, which sorting moves to row 2. A flag left behind in measured
    // order would turn up in row 3.
    point.latency.unreliable = i == 3;
    points.push_back(point);
  }
  loaded.points = points;
  const std::string data = plot_data(loaded);
  const auto rows = testing::data_rows(data);
  ASSERT_EQ(rows.size(), 4u) << data;
  std::vector<std::string> delays;
  for (const auto& row : rows) delays.push_back(row.at(0));
  EXPECT_EQ(delays, (std::vector<std::string>{"1024", "4096", "0", "64"})) << data;
  std::vector<double> loads;
  for (const auto& row : rows) loads.push_back(std::stod(row.at(1)));
  EXPECT_TRUE(std::is_sorted(loads.begin(), loads.end())) << data;
  EXPECT_EQ(rows[2].at(3), "1") << "the unreliable flag travels with its point: " << data;
  const std::string script = gnuplot_script(loaded, plot_files("p.svg"));
  // The least load, not the largest delay, sets the flat line: delay 1024 at 10 GB/s gives 110 ns,
  // while delay 4096 ran at 40 GB/s and gave 130 ns.
  EXPECT_NE(script.find("     110.000 with lines dashtype 2"), std::string::npos) << script;
  EXPECT_NE(script.find("title 'nearly idle: 110.0 ns at the least load (delay 1024, 10.0 GB/s)'"),
            std::string::npos)
      << script;
  // gnuplot counts columns from 1, so its column 2 is the load read above with at(1).
  EXPECT_NE(script.find("using 2:3 with linespoints"), std::string::npos)
      << "latency against bandwidth: " << script;
  // A busy machine's least load may have no clean sample: the line is the least load whose
  // figures are reliable.
  loaded.points[1].latency.unreliable = true;
  // The points still stand in measured order, so index 1 is delay 1024, the least load. The line
  // passes to the next load up, 40 GB/s at delay 4096, and the title says that reliability decided
  // it.
  EXPECT_NE(gnuplot_script(loaded, plot_files("p.svg"))
                .find("title 'nearly idle: 130.0 ns at the least load with reliable figures "
                      "(delay 4096, 40.0 GB/s)'"),
            std::string::npos)
      << gnuplot_script(loaded, plot_files("p.svg"));

}

TEST(MembandPlotMarks, EveryTitleGivesSizeStoresAndThreadsAndTheKeyLiesBelow) {
  const PlotFiles files = plot_files("p.svg");
  const struct {
    const char* what;
    std::string script;
    std::vector<std::string> title;
  } cases[] = {
      {"sweep",
       gnuplot_script(testing::made_up_document_sweep(), files),
       {"16 KiB to 48 MiB per array", "stores cached to 24 MiB, then nt", "1 thread",
        "(INCOMPLETE: 3 of 4 points)"}},
      {"scaling",
       gnuplot_script(testing::made_up_document_scaling(), files),
       {"64 MiB per array", "stores nt", "1 to 2 threads"}},
      {"latency",
       gnuplot_script(testing::made_up_document_latency(), files),
       {"4 KiB to 64 MiB working set", "loads only (no stores)", "1 thread",
        "(INCOMPLETE: 3 of 4 sizes)"}},
      {"loaded",
       gnuplot_script(testing::made_up_document_loaded(), files),
       {"512 MiB chase", "2 loading (read, 1 GiB per array, no stores)", "3 threads",
        "(INCOMPLETE: 2 of 3 delays)"}},
  };
  for (const auto& c : cases) {
    const std::size_t at = c.script.find("set title '");
    ASSERT_NE(at, std::string::npos) << c.what;
    // The search is held to the title's own line, since a size or a count could also stand
    // elsewhere in the script.
    const std::string title = c.script.substr(at, c.script.find('\n', at) - at);
    for (const std::string& part : c.title) {
      EXPECT_NE(title.find(part), std::string::npos) << c.what << ": " << part << "\n" << title;
    }
    EXPECT_NE(c.script.find("set key below"), std::string::npos) << c.what;
    // A later `set key` in a gnuplot script changes an earlier one, so finding the wanted setting
    // is not enough and the other place is ruled out too.
    EXPECT_EQ(c.script.find("set key outside right"), std::string::npos) << c.what;
  }
}

TEST(MembandPlotMarks, LineColoursAreDarkOnWhite) {
  for (std::size_t k = 0; k < 8; ++k) {
    const std::string colour = line_colour(k);
    // Seven characters make "#rrggbb", with the channels at 1, 3 and 5. Another length must stop
    // the test before substr and stoi, which can throw on it.
    ASSERT_EQ(colour.size(), 7u) << colour;
    // sRGB to linear light, as the relative luminance takes it.
    const auto channel = [&colour](int at) {
      const double c =
          std::stoi(colour.substr(static_cast<std::size_t>(at), 2), nullptr, 16) / 255.0;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // Relative luminance below 0.2: a contrast with white above 4:1 (yellow's is about 0.9).
    const double luminance = 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
    // The bound gives (1 + 0.05) / (0.2 + 0.05) = 4.2 to 1 against white. Pure red, at 0.2126,
    // would just fail, and pure blue, at 0.0722, would pass.
    EXPECT_LT(luminance, 0.2) << colour;
    for (std::size_t j = 0; j < k; ++j) EXPECT_NE(line_colour(j), colour) << k;
  }
}

}  // namespace
}  // namespace memband::plot
