// MPI start-up, the 4 x 6 process grid and the one-point halo exchanges.
#pragma once

namespace comm {

void init_comm();       // MPI start-up; refuses any process count but 24
void mpi_grid_gen();    // process grid, neighbours, datatypes, suffix, start/count tables
void mpi_grid2d_gen();  // two-dimensional variant of the grid builder (not used by the run)
void finalize_comm();   // does nothing

// Whether `failed` is true on any process: the one agreement every process
// makes before a collective step that one failed process would hang.
bool any_failed(bool failed);

// One-point halo exchange of a tile field in place (8-byte reals all four;
// they differ in the datatypes they use).  `f` is the address of element
// (1, 1, 1) of an 82 x 50 x 40 field or (1, 1) of an 82 x 50 plane.
void mpi_exch_3d_r4(double* f);
void mpi_exch_3d_r8(double* f);
void mpi_exch_2d_r4(double* f);
void mpi_exch_2d_r8(double* f);
// The same exchange of n fields (3-D fields or planes) posted together:
// every field's west-east pair, completed, then every field's south-north
// pair; the values are those of n single exchanges in a row.
void mpi_exch_3d_n(double* const* f, int n);
void mpi_exch_2d_n(double* const* f, int n);

// Packed multi-field halo exchange (not used by the running model).  Fields
// are passed by the address of element (1, 1, 1); a slot argument is the
// start of the field's slot in one send or receive buffer.
void combosend(const double* SBUF, int imt, int jmt, int km, double* west, int iw, double* east,
               int ie, int npy_max, int py, double* north, int jn, double* south, int js);
void comborecv(double* RBUF, int imt, int jmt, int km, const double* west, int iw,
               const double* east, int ie, int npy_max, int py, const double* north, int jn,
               const double* south, int js);
void mpi_peri_ts(double* F1, double* F2);
void mpi_peri_uv(double* F1, double* F2, double* F3, double* F4);
void mpi_peri_all(double* F1, double* F2, double* F3, double* F4, double* F5, double* F6,
                  double* F7, double* F8, double* F9, double* F10, double* F11, double* F12,
                  double* F13, double* F14);
void mpi_peri_scr(double* F1, double* F2, double* F3, double* F4);  // 82 x 50 planes

}  // namespace comm
