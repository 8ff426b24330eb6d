// What a chase's samples say: ns per load, and the loads one core keeps in flight.
#include "latency/latency.hpp"

namespace memband::latency {

LatencySummary summarize_latency(const engine::KernelSamples& samples) {
  const engine::Summary s = engine::summarize(samples);
  // Loads a nanosecond, as summarize() gives them, turned into nanoseconds a load.
  const auto ns = [](double loads_per_ns) { return loads_per_ns > 0.0 ? 1.0 / loads_per_ns : 0.0; };
  return {ns(s.best_gbps), ns(s.median_gbps), ns(s.worst_gbps), s.spread, s.counted, s.clean};
}

double loads_in_flight(std::span<const ChainSamples> chains) {
  if (chains.size() < 2) return 0.0;
  const double many = summarize_latency(chains[0].samples).median_ns;
  const double one = summarize_latency(chains[1].samples).median_ns;
  if (!(many > 0.0)) return 0.0;
  return static_cast<double>(chains[0].chains) * one / many;
}

bool in_flight_plausible(std::span<const ChainSamples> chains) {
  if (chains.size() < 2) return true;
  const double in_flight = loads_in_flight(chains);
  constexpr double kSlack = engine::Summary::kWideSpread;
  return in_flight >= 1.0 - kSlack &&
         in_flight <= static_cast<double>(chains[0].chains) * (1.0 + kSlack);
}

}  // namespace memband::latency
