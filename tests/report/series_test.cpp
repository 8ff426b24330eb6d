// The series writers on a series made up by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "report/report.hpp"
#include "tests/support/made_up_series.hpp"

namespace memband::report {
namespace {

using testing::made_up_series;

TEST(MembandSeriesReport, CsvIsLongFormAndJsonKeepsEverySample) {
  const Series series = made_up_series(SeriesKind::sweep);
  textio::StringSink csv;
  ASSERT_TRUE(make_series_writer(Format::csv)->write(series, csv));
  EXPECT_EQ(csv.text(),
            "size_bytes,kernel,threads,best_gbps,median_gbps,worst_gbps,complete\n"
            "16384,copy,1,0.033,0.022,0.016,true\n"
            "16384,read,1,0.016,0.011,0.008,true\n"
            "32768,copy,1,0.066,0.044,0.033,true\n"
            "32768,read,1,0.033,0.022,0.016,true\n");
  textio::StringSink json_text;
  ASSERT_TRUE(make_series_writer(Format::json)->write(series, json_text));
  const auto json = nlohmann::json::parse(json_text.text());
  EXPECT_EQ(json.at("schema"), "memband-series/1");
  EXPECT_EQ(json.at("series"), "sweep");
  EXPECT_EQ(json.at("validated"), true);
  EXPECT_EQ(json.at("machine").at("processor"), "Made-up Processor");
  ASSERT_EQ(json.at("points").size(), 2u);
  for (const auto& point : json.at("points")) {
    EXPECT_FALSE(point.contains("machine"));
    EXPECT_EQ(point.at("kernels").at(0).at("samples_s").size(), 2u);
  }
  EXPECT_EQ(json.at("points").at(1).at("array_bytes"), 32768);
}

}  // namespace
}  // namespace memband::report
