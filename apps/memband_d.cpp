// memband_d: hundredths-of-a-second timer, free-format layout A, exact fixed-point rounding.
#include "apps/variants.hpp"

int main() { return memband::bench::run_program(memband::apps::memband_d()); }
