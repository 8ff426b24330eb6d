#include "platform/platform.hpp"

#ifdef _WIN32
#include <sys/timeb.h>
#include <windows.h>
#include <ctime>
#else
#include <time.h>
#endif

namespace memband::platform {

#ifdef _WIN32

LocalTimeFields system_local_time() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

LocalTimeFields runtime_local_time() {
  struct _timeb now;
  _ftime(&now);
  const std::time_t whole_seconds = now.time;
  const std::tm* local = std::localtime(&whole_seconds);
  // localtime gives nothing before 1970; the reading is then the milliseconds alone.
  if (local == nullptr) return {0, 0, 0, now.millitm};
  return {local->tm_hour, local->tm_min, local->tm_sec, now.millitm};
}

#else

namespace {

LocalTimeFields posix_local_time() {
  // localtime_r need not read TZ itself; tzset once makes it honour TZ as localtime does.
  static const bool zone_loaded = (tzset(), true);
  (void)zone_loaded;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    return {0, 0, 0, static_cast<int>(now.tv_nsec / 1000000)};
  }
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace

LocalTimeFields system_local_time() { return posix_local_time(); }

LocalTimeFields runtime_local_time() { return posix_local_time(); }

#endif

}  // namespace memband::platform
