/*
 * Decides, from bandwidth figures and cache sizes handed in, whether arrays sit partly in caches
 * and whether stores should stream; the two functions share no state and measure nothing
 * themselves.
 */
#include <cmath>
#include <limits>

#include "sizing/sizing.hpp"

namespace memband::sizing {

Residency check_residency(double quarter_gbps, double whole_gbps, std::uint64_t bytes_per_array,
                          BytesText bytes) {
  Residency residency;
  residency.quarter_gbps = quarter_gbps;
  residency.whole_gbps = whole_gbps;
  residency.measured = std::isfinite(quarter_gbps) && quarter_gbps > 0.0 &&
                       std::isfinite(whole_gbps) && whole_gbps > 0.0;
  // With 300 GB/s over the whole the limit is 330, so 420 over a quarter is flagged; figures that
  // are not positive numbers never are.
  residency.partly_cached =
      residency.measured && quarter_gbps > whole_gbps * (1.0 + kResidencyExcess);
  if (residency.partly_cached) {
    residency.warning = "arrays partly held in caches: read " + figure_text(quarter_gbps) +
                        " GB/s over a quarter of the arrays (" + bytes(bytes_per_array / 4) +
                        " each), " + figure_text(whole_gbps) + " GB/s over the whole (" +
                        bytes(bytes_per_array) + " each)";
  }
  return residency;
}

StoresChoice choose_stores(std::uint64_t bytes_per_array, unsigned arrays,
                           const CacheReach& reach) {
  StoresChoice choice;
  choice.footprint = saturated_product(bytes_per_array, arrays);
  choice.from_measured = reach.measured.has_value();
  choice.cache_bytes = reach.measured.value_or(reach.reported_bytes);
  // A footprint equal to the cache does not stream; with cache_bytes 0 any non-zero footprint
  // does.
  choice.streaming = choice.footprint > choice.cache_bytes;
  return choice;
}

}  // namespace memband::sizing
