// The exit statuses of every program of the suite, in one place.
#pragma once

namespace memband {

enum ExitStatus : int {
  kExitOk = 0,          // measured (and validated, where the program validates)
  kExitValidation = 1,  // memband, memband_mpi: a value was wrong; the report says which
  kExitUsage = 2,       // memband, memband_mpi: usage error, or nothing could be measured
  kExitNoClock = 71,    // memband_d, memband_d_ms: the time-of-day clock does not advance
  kExitOutput = 74,     // the report could not be written
};

}  // namespace memband
