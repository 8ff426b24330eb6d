// A chase's samples made up by hand, for the tests of the chase's figures and reports.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.hpp"

namespace memband::testing {

// Samples of `loads` loads of each chain taking these seconds; those marked disturbed.
inline engine::KernelSamples chase_samples(std::uint64_t loads, const std::vector<double>& seconds,
                                           const std::vector<bool>& disturbed = {}) {
  engine::KernelSamples samples = engine::samples_of(engine::Kernel{}, loads, 1, seconds);
  for (std::size_t i = 0; i < disturbed.size(); ++i) samples.samples[i].disturbed = disturbed[i];
  return samples;
}

}  // namespace memband::testing
