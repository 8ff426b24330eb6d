// Timer variant B, alone in its file so that only memband_d_ms links its clock.
#include "probes/probes.hpp"

namespace memband::probes::milliseconds {

Seconds seconds_from_fields(const platform::LocalTimeFields& fields) {
  // At most 86,399,999: no overflow in 32 bits.
  const std::int32_t since_midnight =
      fields.hour * 3600000 + fields.minute * 60000 + fields.second * 1000 + fields.millisecond;
  return static_cast<double>(since_midnight) / 1000.0;
}

Seconds SECOND() { return seconds_from_fields(platform::runtime_local_time()); }

}  // namespace memband::probes::milliseconds
