// memband_d or memband_d_ms, named by the first argument, with a digits probe that finds
// no digit count, so that the program asks the console for the word size. With the second
// argument "frozen-clock" its time-of-day clock never changes and the watch that bounds
// the wait moves one second a look; with "frozen-clocks" the watch stands still too, and
// the wait is bounded by its count of readings alone (a small one here).
#include <cstring>

#include "apps/variants.hpp"

namespace {

int no_digit_count() { return 0; }

double frozen_clock() { return 43200.0; }

double frozen_watch() { return 7.0; }

double second_per_look() {
  static double seconds = 0.0;
  return seconds += 1.0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace memband;
  if (argc < 2) return 2;
  bench::Variant variant =
      std::strcmp(argv[1], "memband_d_ms") == 0 ? apps::memband_d_ms() : apps::memband_d();
  variant.digits = no_digit_count;
  if (argc > 2 && std::strcmp(argv[2], "frozen-clock") == 0) {
    variant.second = frozen_clock;
    variant.watch = second_per_look;
  }
  if (argc > 2 && std::strcmp(argv[2], "frozen-clocks") == 0) {
    variant.second = frozen_clock;
    variant.watch = frozen_watch;
    variant.patience_readings = 1u << 20;
  }
  return bench::run_program(variant);
}
