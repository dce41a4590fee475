// The rooms of the marching solver (docs/marching.md) and what they hand
// each other:
//   march.cpp           the solve `rep` and its untimed twin `rep2`: the
//                       tiles' rows gathered to process 0, solved there,
//                       sent back
//   march_grid.cpp      the solve of the whole grid on one process (no MPI)
//   march_input.cpp     the operator read from evp.nc, gathered and checked
//   march_operator.cpp  the segment tables and the marched operator (no MPI)
//   march_tables.cpp    the segment responses in band storage and the
//                       recursion that builds the influence tables
//   march_lu.cpp        the blocked dense LU of the recursion (no MPI)
//   march_setup.cpp     start-up: tables chosen, built, checked by a test
//                       solve, and the start-up line
//   march_team.cpp      the threads of process 0 that share its solve
#pragma once

#include <string>
#include <vector>

#include "solver.hpp"

namespace solver {

// A global column less than one grid width outside 0 .. 319, taken periodically into it.
inline int wrapc(int c) { return c < 0 ? c + cnst::imt : (c >= cnst::imt ? c - cnst::imt : c); }

// Every process stops together after process 0 has written
// " marching solver: " and why.
[[noreturn]] void march_fail(const std::string& why);

// ---------------------------------------------------------------- input and checks

// Reads the operator AL, AB, AC, AR, AT of evp.nc into sevp, tile by tile.
void read_marching_operator();
// Gathers the tiles of the operator in sevp into op on every process.
void gather_operator(GlobalOp& op);
// Stops the run unless the operator in sevp (gathered in op) is finite, has
// no empty equation, repeats the row below in the leading row of AT and, with
// `marched`, has no zero north coefficient that the march divides by (for the
// segment tables in sevp.IE).
void check_operator(const GlobalOp& op, bool marched);
// Gathers the segment tables sevp.IE of all tile rows into seg; stops the run
// unless every one rises strictly from row 2 or above to row 49 and the four
// tiles of each tile row agree.
void gather_segments(SegTables& seg);

// ---------------------------------------------------------------- influence tables

// Builds sevp.RINV and sevp.RINV1 for the operator op and the segment tables
// seg (the same on every process).  Returns the first segment whose end-row
// matrix is singular, or 0.
int build_tables(const GlobalOp& op, const SegTables& seg);

// ---------------------------------------------------------------- the whole-grid solve

// What the solve of the whole grid works on: every tile's arrays as the tile
// holds them (tile t = 4 q + x of tile row q, tile column x), the segment
// tables of the six tile rows, and the influence matrices G_m (`RINV`) and
// G1_m (`RINV1`) whole, 320 x 320 each, column-major (G[(m - 1) * 320 * 320 +
// 320 c + r] is row r, column c of G_m).  Only process 0 fills it; the
// matrices take 143 x 320 x 320 x 8 bytes, about 117 MB, there alone.
struct MarchGrid {
    CoefAL AL[cnst::ng0];
    CoefAB AB[cnst::ng0];
    CoefAC AC[cnst::ng0];
    CoefAR AR[cnst::ng0];
    CoefAT AT[cnst::ng0];
    Coef S[cnst::ng0];
    cnst::Tile2 X[cnst::ng0];
    decltype(var::Sevp::DUM0) DUM0[cnst::ng0];
    SegTables ie;
    std::vector<double> G, G1;
};
inline MarchGrid march_grid;

// Solves for X of every tile of g from S and X on entry, with the result and
// every halo value the tiles' own solve forms.  No MPI.
void march_grid_solve(MarchGrid& g);
// Process 0: the operator of the tiles (op) and their segment tables (seg)
// into march_grid, for the solves that follow.
void load_march_grid(const GlobalOp& op, const SegTables& seg);

// ---------------------------------------------------------------- the team of threads

// Process 0's solve is shared by a team of threads (no MPI in them).
// start_team(n, cpus) adds helpers up to n members (member k bound to the CPUs
// cpus[k] where that list is given and not empty); team_run(job, arg) runs
// job(arg, k) on every member k (0: the caller) and returns when all have
// ended; team_sync() inside a job waits until every member has reached it.
// Without a team (n = 1) a job runs on the caller alone.
void start_team(int n, const std::vector<std::vector<int>>& cpus);
int team_size();
void team_run(void (*job)(void*, int), void* arg);
void team_sync();

// ---------------------------------------------------------------- dense LU

// LU factorisation with partial pivoting, in place, of the n x n matrix a
// (column-major, leading dimension n), in panels of 32 columns: a holds L
// (unit diagonal, below) and U, piv[k] the row swapped with row k at step k.
// False on a zero or non-finite pivot (a and piv then hold a partial result).
bool lu_factor(int n, double* a, int* piv);
// B := A^-1 B for the nc columns of B (leading dimension n), with the
// factors of lu_factor.
void lu_solve(int n, const double* a, const int* piv, double* b, int nc);

}  // namespace solver
