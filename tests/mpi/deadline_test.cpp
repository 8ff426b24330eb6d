// How long a rank waits for the others at a sample: 100 times the slowest sample seen, from
// 10 s to 10 minutes, and the ceiling before any sample.
#include <gtest/gtest.h>

#include <limits>

#include "mpi/mpi.hpp"

namespace memband::mpi {
namespace {

TEST(MembandMpiDeadline, AHundredTimesTheSlowestSampleWithinItsBounds) {
  const struct {
    double slowest_s;
    double deadline_s;
  } cases[] = {
      {0.0, 600.0},  // no sample yet
      {-1.0, 600.0}, {std::numeric_limits<double>::quiet_NaN(), 600.0},
      {1e-3, 10.0},  {0.1, 10.0},
      {0.25, 25.0},  {2.0, 200.0},
      {5.5, 550.0},  {6.0, 600.0},
      {60.0, 600.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Deadline::after(c.slowest_s), c.deadline_s) << c.slowest_s << " s";
  }
}

}  // namespace
}  // namespace memband::mpi
