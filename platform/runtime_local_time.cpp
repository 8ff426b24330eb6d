// The local time of day of timer variant B, alone in its file so that only the program
// that reads it links its runtime calls.
#include "platform/platform.hpp"

#ifdef _WIN32
#include <sys/timeb.h>
#include <ctime>
#else
#include "platform/internal/posix_local_time.hpp"
#endif

namespace memband::platform {

LocalTimeFields runtime_local_time() {
#ifdef _WIN32
  struct _timeb now;
  _ftime(&now);
  const std::time_t whole_seconds = now.time;
  const std::tm* local = std::localtime(&whole_seconds);
  // localtime gives nothing before 1970; the reading is then the milliseconds alone.
  if (local == nullptr) return {0, 0, 0, now.millitm};
  return {local->tm_hour, local->tm_min, local->tm_sec, now.millitm};
#else
  return internal::posix_local_time();
#endif
}

}  // namespace memband::platform
