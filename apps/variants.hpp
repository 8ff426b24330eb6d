// The choices that make each program; an entry point names only its own, so that it links
// only its own clock.
#pragma once

#include "bench/bench.hpp"

namespace memband::apps {

// memband_d: hundredths-of-a-second timer, free-format layout A, exact fixed-point rounding.
inline bench::Variant memband_d() {
  return {
      .program = "memband_d",
      .second = probes::hundredths::SECOND,
      .free_layout = textio::FreeLayout::A,
      .fixed_style = textio::FixedStyle::ExactRounding,
      .reader = textio::ReaderStyle::Terse,
      .statistics = bench::StatisticsForm::Divide,
  };
}

// memband_d_ms: millisecond timer, free-format layout B, digit-arithmetic rounding.
inline bench::Variant memband_d_ms() {
  return {
      .program = "memband_d_ms",
      .second = probes::milliseconds::SECOND,
      .free_layout = textio::FreeLayout::B,
      .fixed_style = textio::FixedStyle::DigitArithmetic,
      .reader = textio::ReaderStyle::Diagnostic,
      .statistics = bench::StatisticsForm::MultiplyByReciprocal,
  };
}

}  // namespace memband::apps
