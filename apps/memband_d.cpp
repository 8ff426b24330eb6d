// memband_d: hundredths-of-a-second timer, free-format layout A, exact fixed-point rounding.
#include "bench/bench.hpp"

int main() {
  using namespace memband;
  const bench::Variant variant{
      .second = probes::hundredths::SECOND,
      .dialect = {textio::FreeLayout::A, textio::FixedStyle::ExactRounding},
      .input = textio::InputDialect::memband_d,
      .statistics = bench::StatisticsForm::Divide,
  };
  return bench::run_program(variant, "memband_d");
}
