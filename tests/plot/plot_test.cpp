// The gnuplot script and data of a series made up by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "plot/plot.hpp"
#include "tests/support/made_up_series.hpp"

namespace memband::plot {
namespace {

using testing::made_up_series;

TEST(MembandSeriesPlot, ScriptDrawsOneLinePerKernelAndTheCachesInRange) {
  // The made-up sweep ends at 32 KiB an array, so L1d at 32768 is in range and labelled, while the
  // larger caches must not appear. A scaling run has threads on its x axis, where neither a
  // logarithmic scale nor a cache size has a place.
  const struct {
    report::SeriesKind kind;
    std::vector<std::string> present, absent;
  } cases[] = {
      {report::SeriesKind::sweep,
       {"set logscale x 2", "'32 KiB' 32768", "set label 'L1d' at 32768", "title 'copy'",
        "title 'read'",
        "Made-up Processor, 16 KiB to 32 KiB per array, stores cached, 1 thread, 2025-01-31",
        "set terminal svg", "set key below"},
       {"'L2'", "'L3'", "stores switched"}},
      {report::SeriesKind::scaling,
       {"set xtics 1", "title 'copy'", "title 'read'",
        "Made-up Processor, 1 MiB per array, stores cached, 1 to 2 threads, 2025-01-31",
        "set terminal svg"},
       {"logscale", "'L1d'"}},
  };
  for (const auto& c : cases) {
    const report::Series series = made_up_series(c.kind);
    // The dot in the directory's name checks that the ending is cut from the file name alone:
    // cutting at the first dot would give dir.dat.
    const PlotFiles files = plot_files("dir.v2/plot.svg");
    EXPECT_EQ(files.data, "dir.v2/plot.dat");
    EXPECT_EQ(files.script, "dir.v2/plot.gp");
    const std::string script = gnuplot_script(series, files);
    for (const std::string& part : c.present) {
      EXPECT_NE(script.find(part), std::string::npos)
          << report::series_name(c.kind) << ": " << part << "\n"
          << script;
    }
    for (const std::string& part : c.absent) {
      EXPECT_EQ(script.find(part), std::string::npos)
          << report::series_name(c.kind) << ": " << part;
    }
    std::istringstream data(plot_data(series));
    std::string line;
    std::size_t rows = 0;
    while (std::getline(data, line)) rows += !line.empty() && line[0] != '#';
    EXPECT_EQ(rows, 2u) << report::series_name(c.kind);
  }
}

TEST(MembandSeriesPlot, AFileNameReachesGnuplotOnlyAsAFile) {
  // gnuplot runs a plotted name that begins with '<' as a command, and pipes output to a name that
  // begins with '|'. A leading "./" takes that first place, while names that begin with '/', "./"
  // or "../" are kept as they are. Inside single quotes a quote is written twice, so it's.dat
  // becomes it''s.dat.
  const struct {
    const char* path;
    const char* quoted;
  } cases[] = {
      {"<touch x.dat", "'./<touch x.dat'"},
      {"|x.svg", "'./|x.svg'"},
      {"$x.dat", "'./$x.dat'"},
      {"-V.dat", "'./-V.dat'"},
      {"dir/p.dat", "'./dir/p.dat'"},
      {"/tmp/p.dat", "'/tmp/p.dat'"},
      {"./p.dat", "'./p.dat'"},
      {"../p.dat", "'../p.dat'"},
      {"it's.dat", "'./it''s.dat'"},
  };
  for (const auto& c : cases) EXPECT_EQ(gnuplot_file(c.path), c.quoted) << c.path;
  // A finished script is checked for the data and the output alike, since quoting one of them
  // would not help the other.
  const std::string script =
      gnuplot_script(made_up_series(report::SeriesKind::sweep), plot_files("<touch x.svg"));
  EXPECT_NE(script.find("plot './<touch x.dat' using"), std::string::npos) << script;
  EXPECT_NE(script.find("set output './<touch x.svg'"), std::string::npos) << script;
}

// The words of the data file's header, "#" first, so that word k names column k.
std::vector<std::string> header_words(const std::string& data) {
  // Without a line end find gives npos, and the whole text is taken as the header.
  std::istringstream in(data.substr(0, data.find('\n')));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(MembandSeriesPlot, EachLineDrawsItsOwnKernelsColumnsAgainstWhatItTouches) {
  for (report::SeriesKind kind : {report::SeriesKind::sweep, report::SeriesKind::scaling}) {
    const report::Series series = made_up_series(kind);
    const PlotFiles files = plot_files("p.svg");
    const std::string script = gnuplot_script(series, files);
    const std::vector<std::string> header = header_words(plot_data(series));
    // "plot 'p.dat' using 2:3 with ... title 'copy', 'p.dat' using 5:6 ... title 'read'"
    std::size_t lines = 0;
    for (std::size_t at = script.find(" using "); at != std::string::npos;
         at = script.find(" using ", at + 1)) {
      int x = 0;
      int y = 0;
      // Both columns must be plain numbers. A mark's `using` holds an expression such as ($4 > 0 ?
      // $3 : 1/0) and would stop the test here, so the made-up series must have no point to mark.
      ASSERT_EQ(std::sscanf(script.c_str() + at, " using %d:%d", &x, &y), 2) << script;
      const std::size_t title = script.find("title '", at);
      ASSERT_NE(title, std::string::npos);
      const std::string name = script.substr(title + 7, script.find('\'', title + 7) - title - 7);
      ASSERT_LT(static_cast<std::size_t>(y), header.size());
      const bool sweep = kind == report::SeriesKind::sweep;
      // In a sweep each kernel needs an x column of its own, because kernels touch different
      // amounts of memory at the same array size.
      EXPECT_EQ(header[x], name + (sweep ? "_touched_bytes" : "_threads")) << script;
      EXPECT_EQ(header[y], name + "_median_gbps") << script;
      ++lines;
    }
    // Without this count a script with no `using` at all would pass, since the loop would never
    // run.
    EXPECT_EQ(lines, 2u) << script;
  }
  // copy touches a and c, read only a: at 16 KiB an array, 32 KiB and 16 KiB.
  const std::string data = plot_data(made_up_series(report::SeriesKind::sweep));
  const std::string first_row =
      data.substr(data.find('\n') + 1, data.find('\n', data.find('\n') + 1) - data.find('\n') - 1);
  EXPECT_EQ(first_row.rfind("16384 32768 ", 0), 0u) << first_row;
  // The blank in front keeps the row's first word, also 16384, from matching. What is found must
  // be a later column: read's one array of 16384 bytes, beside copy's 2 * 16384 = 32768.
  EXPECT_NE(first_row.find(" 16384 "), std::string::npos) << first_row;
}

TEST(MembandSeriesPlot, WhereTheStoresSwitchedThePointsAreRinged) {
  report::Series series = made_up_series(report::SeriesKind::sweep);
  // The series comes with cached stores at both points, so changing the second one makes a switch
  // between them.
  series.points[1].kernel_set.stores = kernels::Stores::streaming;
  const std::string script = gnuplot_script(series, plot_files("p.svg"));
  EXPECT_NE(script.find("title 'stores switched (cached / nt)'"), std::string::npos)
      << script;
  // 1/0 is undefined in gnuplot, which leaves such a point out: a ring is drawn at the height in
  // column 3 just where column 4 is above 0.
  EXPECT_NE(script.find("($4 > 0 ? $3 : 1/0)"), std::string::npos) << script;
  const std::string data = plot_data(series);
  EXPECT_EQ(data.substr(data.rfind('\n', data.size() - 2) + 1).back(), '\n');
  EXPECT_NE(data.find(" 1 "), std::string::npos) << "the second point is marked: " << data;
}

}  // namespace
}  // namespace memband::plot
