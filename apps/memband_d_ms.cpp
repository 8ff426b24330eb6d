// memband_d_ms: millisecond timer, free-format layout B, digit-arithmetic rounding.
#include "apps/variants.hpp"

int main() { return memband::bench::run_program(memband::apps::memband_d_ms()); }
