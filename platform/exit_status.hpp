// The exit statuses of every program of the suite, in one place.
#pragma once

namespace memband {

enum ExitStatus : int {
  kExitOk = 0,          // measured (and validated, where the program validates)
  kExitValidation = 1,  // memband, memband_mpi: a value was wrong; the report says which
  kExitUsage = 2,       // memband, memband_mpi: usage error, or nothing could be measured
  kExitUnreliable = 3,  // memband --strict: a kernel's figures came from disturbed samples
  kExitIncomplete = 4,  // memband sweep, scaling: stopped early; the report holds what ran
  kExitNoClock = 71,    // memband_d, memband_d_ms: the time-of-day clock does not advance
  kExitOutput = 74,     // the report could not be written
};

}  // namespace memband
