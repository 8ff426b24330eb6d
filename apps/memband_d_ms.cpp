// memband_d_ms: millisecond timer, free-format layout B, digit-arithmetic rounding.
#include "bench/bench.hpp"

int main() {
  using namespace memband;
  const bench::Variant variant{
      .second = probes::milliseconds::SECOND,
      .dialect = {textio::FreeLayout::B, textio::FixedStyle::DigitArithmetic},
      .input = textio::InputDialect::memband_d_ms,
      .statistics = bench::StatisticsForm::MultiplyByReciprocal,
  };
  return bench::run_program(variant, "memband_d_ms");
}
