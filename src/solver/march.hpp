// The rooms of the marching solver (docs/marching.md) and what they hand
// each other:
//   march.cpp           the solve `rep` and its untimed twin `rep2`
//   march_input.cpp     the operator read from evp.nc, gathered and checked
//   march_operator.cpp  the segment tables and the marched operator (no MPI)
//   march_tables.cpp    the segment responses in band storage and the
//                       recursion that builds the influence tables
//   march_lu.cpp        the blocked dense LU of the recursion (no MPI)
//   march_setup.cpp     start-up: tables chosen, built, checked by a test
//                       solve, and the start-up line
#pragma once

#include <string>

#include "solver.hpp"

namespace solver {

inline constexpr const char* evp_file = "prepglo/data/evp.nc";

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
