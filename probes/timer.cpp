#include "probes/probes.hpp"

#include <cmath>
#include <limits>

namespace memband::probes {

namespace hundredths {

void GETTIM(std::int16_t& hour, std::int16_t& minute, std::int16_t& second,
            std::int16_t& hundredths) {
  const platform::LocalTimeFields now = platform::system_local_time();
  hour = static_cast<std::int16_t>(now.hour);
  minute = static_cast<std::int16_t>(now.minute);
  second = static_cast<std::int16_t>(now.second);
  hundredths = static_cast<std::int16_t>(now.millisecond / 10);
}

namespace {

Seconds seconds_from_hundredths(std::int16_t hour, std::int16_t minute, std::int16_t second,
                                std::int16_t hundredths) {
  // The order is part of the result: minutes, then hours, then seconds, then the
  // hundredths quotient, each step rounded to double.
  double p = minute * 60.0;
  p = p + hour * 3600.0;
  p = p + second * 1.0;
  const double q = hundredths / 100.0;
  return q + p;
}

}  // namespace

Seconds seconds_from_fields(const platform::LocalTimeFields& fields) {
  return seconds_from_hundredths(
      static_cast<std::int16_t>(fields.hour), static_cast<std::int16_t>(fields.minute),
      static_cast<std::int16_t>(fields.second), static_cast<std::int16_t>(fields.millisecond / 10));
}

Seconds SECOND() {
  static std::int16_t hour, minute, second, hundredths;
  GETTIM(hour, minute, second, hundredths);
  return seconds_from_hundredths(hour, minute, second, hundredths);
}

}  // namespace hundredths

namespace milliseconds {

Seconds seconds_from_fields(const platform::LocalTimeFields& fields) {
  // At most 86,399,999: no overflow in 32 bits.
  const std::int32_t since_midnight =
      fields.hour * 3600000 + fields.minute * 60000 + fields.second * 1000 + fields.millisecond;
  return static_cast<double>(since_midnight) / 1000.0;
}

Seconds SECOND() { return seconds_from_fields(platform::runtime_local_time()); }

}  // namespace milliseconds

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
