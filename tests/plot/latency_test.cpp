// The gnuplot data and script of latency sweeps made up by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/plot.hpp"

namespace memband::plot {
namespace {

// A sweep of these sizes, each with these chain counts, every sample 1 us over 1024 loads.
report::Latency made_up_sweep(const std::vector<std::uint64_t>& sizes,
                              const std::vector<unsigned>& chains) {
  report::Latency latency;
  latency.chains = chains.front();
  for (const std::uint64_t size : sizes) {
    report::LatencyPoint point;
    point.size_bytes = size;
    for (const unsigned k : chains) {
      point.chains.push_back({k, engine::samples_of(engine::Kernel{}, 1024, 1, {1e-6, 1e-6})});
    }
    latency.points.push_back(point);
  }
  return latency;
}

TEST(MembandLatencyPlot, DataNamesEachChainCountAndOnePointHasARangeToDrawIn) {
  const struct {
    std::vector<std::uint64_t> sizes;
    std::vector<unsigned> chains;
    const char* header;
  } cases[] = {
      {{65536}, {1}, "# size_bytes 1_chain_median_ns 1_chain_unreliable 1_chain_incomplete\n"},
      {{65536},
       {2, 1},
       "# size_bytes 2_chains_median_ns 2_chains_unreliable 2_chains_incomplete "
       "1_chain_median_ns "},
      {{4096, 8192}, {4, 1}, "# size_bytes 4_chains_median_ns "},
  };
  for (const auto& c : cases) {
    const report::Latency latency = made_up_sweep(c.sizes, c.chains);
    const std::string data = plot_data(latency);
    EXPECT_EQ(data.rfind(c.header, 0), 0u) << data;
    // Every median is 0.977 ns: gnuplot would find an empty range of y and warn of it.
    const std::string script = gnuplot_script(latency, plot_files("latency.svg"));
    const std::size_t range = script.find("set yrange [");
    ASSERT_NE(range, std::string::npos) << c.header << "\n" << script;
    const std::string values = script.substr(range + 12, script.find(']', range) - range - 12);
    const std::size_t colon = values.find(':');
    ASSERT_NE(colon, std::string::npos) << values;
    EXPECT_LT(std::stod(values.substr(0, colon)), 0.9765625) << values;
    EXPECT_GT(std::stod(values.substr(colon + 1)), 0.9765625) << values;
  }
}

}  // namespace
}  // namespace memband::plot
