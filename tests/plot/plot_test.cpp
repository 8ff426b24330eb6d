// The gnuplot script and data of a series made up by hand.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "plot/plot.hpp"
#include "tests/support/made_up_series.hpp"

namespace memband::plot {
namespace {

using testing::made_up_series;

TEST(MembandSeriesPlot, ScriptDrawsOneLinePerKernelAndTheCachesInRange) {
  const struct {
    report::SeriesKind kind;
    std::vector<std::string> present, absent;
  } cases[] = {
      {report::SeriesKind::sweep,
       {"set logscale x 2", "'32 KiB' 32768", "set label 'L1d' at 32768", "title 'copy'",
        "title 'read'", "Made-up Processor, 1 thread, 2025-01-31", "set terminal svg"},
       {"'L2'", "'L3'"}},
      {report::SeriesKind::scaling,
       {"set xtics 1", "title 'copy'", "title 'read'", "1 to 2 threads", "set terminal svg"},
       {"logscale", "'L1d'"}},
  };
  for (const auto& c : cases) {
    const report::Series series = made_up_series(c.kind);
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

}  // namespace
}  // namespace memband::plot
