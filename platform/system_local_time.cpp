// The local time of day of timer variant A, alone in its file so that only the program
// that reads it links its system call.
#include "platform/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/internal/posix_local_time.hpp"
#endif

namespace memband::platform {

LocalTimeFields system_local_time() {
#ifdef _WIN32
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
#else
  return internal::posix_local_time();
#endif
}

}  // namespace memband::platform
