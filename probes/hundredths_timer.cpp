// Timer variant A, alone in its file so that only memband_d links its clock.
#include "probes/probes.hpp"

namespace memband::probes::hundredths {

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

}  // namespace memband::probes::hundredths
