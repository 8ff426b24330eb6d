// The local time of day on POSIX systems, where both readings come from one call.
#pragma once

#include <time.h>

#include "platform/platform.hpp"

namespace memband::platform::internal {

// The local time of day at `now`, a reading of CLOCK_REALTIME.
LocalTimeFields local_time_at(const timespec& now);

// The local time of day now.
LocalTimeFields posix_local_time();

}  // namespace memband::platform::internal
