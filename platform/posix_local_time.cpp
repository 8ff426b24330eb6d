#include "platform/internal/posix_local_time.hpp"

namespace memband::platform::internal {

LocalTimeFields local_time_at(const timespec& now) {
  // localtime_r need not read TZ itself; tzset once makes it honour TZ as localtime does.
  static const bool zone_loaded = (tzset(), true);
  (void)zone_loaded;
  const int millisecond = static_cast<int>(now.tv_nsec / 1000000);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) return {0, 0, 0, millisecond};
  // A leap second (second 60, in zones that count them) reads as the last instant of
  // second 59, as the Windows clocks never show a 60th second: every reading stays
  // inside the day.
  if (local.tm_sec > 59) return {local.tm_hour, local.tm_min, 59, 999};
  return {local.tm_hour, local.tm_min, local.tm_sec, millisecond};
}

LocalTimeFields posix_local_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return local_time_at(now);
}

}  // namespace memband::platform::internal
