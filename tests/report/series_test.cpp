// The series writers on a series made up by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "tests/support/made_up_series.hpp"

namespace memband::report {
namespace {

using testing::made_up_series;

TEST(MembandSeriesReport, JsonOfANameThatIsNotUtf8IsWhole) {
  Series series = made_up_series(SeriesKind::sweep);
  // The bad byte is in the fourth argument, after the subcommand, hence index 3 below.
  series.context.command_line = {"memband", "sweep", "--output", "s\xff.json"};
  const std::string sink = text(series, Format::json);
  EXPECT_EQ(Json::parse(sink).at("context").at("command_line").at(3), "s\xef\xbf\xbd.json");
}

TEST(MembandSeriesReport, CsvIsLongFormAndJsonKeepsEverySample) {
  const Series series = made_up_series(SeriesKind::sweep);
  // Two sizes show no knee of a cache.
  const std::string levels =
      ",L1d not found (32 KiB reported); L2 not found (512 KiB reported); L3 not found (32 MiB "
      "reported)";
  // Long form means one row per size and kernel. Copy at 16384 bytes touches two arrays, 32768
  // bytes, and read only one, so its rates are half of copy's. The levels are joined by
  // semicolons, which keeps them in one column without quotes.
  const std::string csv = text(series, Format::csv);
  EXPECT_EQ(csv,
            "kernel,threads,size_bytes,kernel_set,stores,timing,samples,clean_samples,"
            "disturbed_samples,passes_per_sample,best_gbps,median_gbps,worst_gbps,spread_fraction,"
            "unreliable,implausible,validated,caches_measured,complete,bytes_touched\n"
            "copy,1,16384,plain,cached,step,2,2,0,1,0.033,0.022,0.016,0.5333,false,false,true" +
                levels +
                ",true,32768\n"
                "read,1,16384,plain,cached,step,2,2,0,1,0.016,0.011,0.008,0.5333,false,false,true" +
                levels +
                ",true,16384\n"
                "copy,1,32768,plain,cached,step,2,2,0,1,0.066,0.044,0.033,0.5333,false,false,true" +
                levels +
                ",true,65536\n"
                "read,1,32768,plain,cached,step,2,2,0,1,0.033,0.022,0.016,0.5333,false,false,true" +
                levels + ",true,32768\n");
  const std::string json_text = text(series, Format::json);
  const auto json = Json::parse(json_text);
  EXPECT_EQ(json.begin().key(), "schema");
  EXPECT_EQ(json.at("schema"), "memband-series/2");
  EXPECT_EQ(json.at("series"), "sweep");
  EXPECT_EQ(json.at("validated"), true);
  EXPECT_EQ(json.at("machine").at("processor"), "Made-up Processor");
  ASSERT_EQ(json.at("points").size(), 2u);
  for (const auto& point : json.at("points")) {
    // The machine is the same for all points, so it is written once at the top and left out of
    // each point.
    EXPECT_FALSE(point.contains("machine"));
    EXPECT_EQ(point.at("kernels").at(0).at("samples_s").size(), 2u);
  }
  EXPECT_EQ(json.at("points").at(1).at("size_bytes"), 32768);
}

TEST(MembandSeriesReport, JsonReadsBackAsTheSeriesItWasWrittenFrom) {
  for (SeriesKind kind : {SeriesKind::sweep, SeriesKind::scaling}) {
    Series series = made_up_series(kind);
    // A sweep of two points with three planned is one that stopped early. The reason must survive
    // reading back along with the count, and 8192 doubles of 8 bytes are the 64 KiB it speaks of.
    series.planned_points = 3;
    series.incomplete = "at 64 KiB: cannot allocate three arrays of 8192 doubles";
    const Json written = to_json(series);
    Series read;
    std::string error;
    ASSERT_TRUE(from_json(Json::parse(written.dump()), read, error)) << error;
    EXPECT_EQ(to_json(read), written) << series_name(kind);
    int version = 0;
    // report_kind works from the document alone and gives the version through its second argument:
    // "memband-series/2" is a series of version 2.
    EXPECT_EQ(report_kind(written, version), ReportKind::series);
    EXPECT_EQ(version, 2);
  }
  Json damaged = to_json(made_up_series(SeriesKind::sweep));
  // The second point is damaged, not the first, so the error has to carry the right index, counted
  // from 0. The path joins the series' own part, "points: [1]", to the field inside the point.
  damaged["points"][1]["kernels"][0].erase("samples_s");
  Series read;
  std::string error;
  EXPECT_FALSE(from_json(damaged, read, error));
  EXPECT_NE(error.find("points: [1].kernels[0].samples_s: missing"), std::string::npos) << error;
}

}  // namespace
}  // namespace memband::report
