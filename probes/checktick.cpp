#include <chrono>

#include "probes/probes.hpp"

namespace memband::probes {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<std::int32_t> CHECKTICK(Clock clock, textio::RecordWriter& out, Watch watch,
                                      std::uint32_t patience_readings) {
  constexpr int kReadings = 20;
  // The watch is read once every this many unchanged readings, to keep the wait tight.
  constexpr std::uint32_t kReadingsPerLook = 4096;
  static Seconds readings[kReadings];

  // The reference reading starts the wait; it is not part of any step.
  Seconds previous = clock();
  double waiting_since = watch();
  std::uint32_t unchanged = 0;
  for (int count = 0; count < kReadings;) {
    const Seconds now = clock();
    if (now == previous) {
      if (++unchanged >= patience_readings) return std::nullopt;
      if (unchanged % kReadingsPerLook == 0 && watch() - waiting_since > kClockPatience) {
        return std::nullopt;
      }
      continue;
    }
    readings[count++] = now;
    previous = now;
    unchanged = 0;
    waiting_since = watch();
  }

  std::int32_t minimum_step = 1000000;
  for (int i = 1; i < kReadings; ++i) {
    const double d = 1.0e6 * elapsed(readings[i - 1], readings[i]);
    const std::int32_t step = d < 0.0 ? 0 : nearest_int32(d);
    if (step < minimum_step) minimum_step = step;
  }
  if (minimum_step >= 1) return minimum_step;

  out.write_free({"Your clock granularity appears to be less ", "than one microsecond"});
  return 1;
}

}  // namespace memband::probes
