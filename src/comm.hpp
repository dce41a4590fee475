// MPI start-up, the 4 x 6 process grid and the one-point halo exchanges.
#pragma once

namespace comm {

void init_comm();       // MPI start-up; refuses any process count but 24
void mpi_grid_gen();    // process grid, neighbours, datatypes, suffix, start/count tables
void mpi_grid2d_gen();  // two-dimensional variant of the grid builder (not used by the run)
void finalize_comm();   // does nothing

// One-point halo exchange of a tile field in place (8-byte reals all four;
// they differ in the datatypes they use).  `f` is the address of element
// (1, 1, 1) of an 82 x 50 x 40 field or (1, 1) of an 82 x 50 plane.
void mpi_exch_3d_r4(double* f);
void mpi_exch_3d_r8(double* f);
void mpi_exch_2d_r4(double* f);
void mpi_exch_2d_r8(double* f);

}  // namespace comm
