#include <cmath>
#include <limits>

#include "probes/probes.hpp"

namespace memband::probes {

Seconds elapsed(Seconds start, Seconds end) {
  constexpr Seconds kDay = 86400.0;
  const Seconds difference = end - start;
  // Readings can only be half a day apart backwards when the clock wrapped at midnight;
  // a smaller step back (a clock set back) is kept as it is.
  return difference < -kDay / 2 ? difference + kDay : difference;
}

std::int32_t nearest_int32(double x) {
  if (std::isnan(x)) return 0;
  const double rounded = std::round(x);
  if (rounded >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (rounded < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace memband::probes
