// memband_mpi: memband on every rank of an MPI job, all ranks' samples in step; rank 0
// writes the aggregate and every rank's own figures.
#include "mpi/mpi.hpp"

int main(int argc, char** argv) { return memband::mpi::memband_mpi_main(argc, argv); }
