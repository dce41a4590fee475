// The rooms of the marching solver (docs/marching.md) and what they hand
// each other:
//   march.cpp           the solve `rep` and its untimed twin `rep2`: the
//                       tiles handed to the team's window (one node) or
//                       gathered to process 0, solved there by the team,
//                       taken or sent back
//   march_grid.cpp      the solve of the whole grid, one member's share (no
//                       MPI)
//   march_input.cpp     the operator read from evp.nc, gathered and checked
//   march_operator.cpp  the segment tables and the marched operator (no MPI)
//   march_tables.cpp    the segment responses in band storage, the
//                       recursion that builds the influence tables, their
//                       rows sent to the team's members
//   march_lu.cpp        the blocked dense LU of the recursion (no MPI)
//   march_setup.cpp     start-up: tables chosen, built, checked by a test
//                       solve, and the start-up line
//   march_team.cpp      the team of processes that shares the solve: its
//                       size, its shared window, its barrier (no MPI inside
//                       a solve)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver.hpp"
#include "solver/team.hpp"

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

// ---------------------------------------------------------------- start-up work space

// Pages of their own for a work space of `bytes` bytes, cleared (the run stops
// if there is no memory), and their return to the system.
void* map_pages(std::size_t bytes);
void unmap_pages(void* p, std::size_t bytes);
// A start-up work space of type T (plain values, cleared) in pages of its own,
// handed back to the system at the end of its scope: the memory of the
// start-up does not stay with the processes for the run.
template <class T>
class Scratch {
public:
    Scratch() : p_(static_cast<T*>(map_pages(sizeof(T)))) {}
    ~Scratch() { unmap_pages(p_, sizeof(T)); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T& operator*() const { return *p_; }

private:
    T* p_;
};

// ---------------------------------------------------------------- influence tables

// Builds sevp.RINV and sevp.RINV1 for the operator op and the segment tables
// seg (the same on every process).  Returns the first segment whose end-row
// matrix is singular, or 0.
int build_tables(const GlobalOp& op, const SegTables& seg);

// ---------------------------------------------------------------- the whole-grid solve

// What the members of the team share, in the shared-memory window of process
// 0's node in a run (march_team.cpp): every tile's arrays as the tile holds
// them (tile t = 4 q + x of tile row q, tile column x), the segment tables of
// the six tile rows, the residual row (zero beyond column 319), the chunk sums
// of a product, and the team's words; where all 24 processes are on that
// node, also the count of tiles handed in (over all solves), the word that
// tells them their X is back (`done`: its go counts the solves ended) and
// each tile's neighbours (world ranks east, west, north, south; -1 beyond a
// wall).  Plain values only: it is cleared, not constructed.
struct MarchShared {
    CoefAL AL[cnst::ng0];
    CoefAB AB[cnst::ng0];
    CoefAC AC[cnst::ng0];
    CoefAR AR[cnst::ng0];
    CoefAT AT[cnst::ng0];
    Coef S[cnst::ng0];
    cnst::Tile2 X[cnst::ng0];
    decltype(var::Sevp::DUM0) DUM0[cnst::ng0];
    SegTables ie;
    double eall[6 * var::nchunk];
    double acc[6][cnst::imt];
    TeamWords words;
    alignas(64) std::uint32_t handed;
    TeamWords done;
    int nbr[cnst::ng0][4];
};

// The columns c0 .. c1 - 1 of the products that member k of a team of n
// forms (multiples of 8, in order); they are the rows c0 .. c1 - 1 of every
// influence matrix, which member k alone holds.  Alone, member 0 forms all
// 320; in a team it forms none (it marches, forms the residuals and the
// corrections, and holds no tables: process 0 holds the most of the rest)
// and members 1 .. n - 1 share the columns.
void my_columns(int k, int n, int& c0, int& c1);

// One member's view of the solve of the whole grid: the shared arrays (where
// they are, in the window or elsewhere), which member of a team of n it is
// (k = -1: not a member, the process takes no part), and its rows c0 .. c1 - 1
// of the influence matrices G_m (`RINV`, m = 1..72) and G1_m (`RINV1`, m =
// 1..71) in its own memory: row r, column c of G_m is G[(m - 1) * 320 * w +
// w c + r - c0], w = c1 - c0.  A team of one holds the matrices whole
// (143 x 320 x 320 x 8 bytes, about 117 MB); in a team of eight members 1 to
// 7 hold 15 to 20 MB each.
struct MarchGrid {
    CoefAL* AL = nullptr;
    CoefAB* AB = nullptr;
    CoefAC* AC = nullptr;
    CoefAR* AR = nullptr;
    CoefAT* AT = nullptr;
    Coef* S = nullptr;
    cnst::Tile2* X = nullptr;
    decltype(var::Sevp::DUM0)* DUM0 = nullptr;
    SegTables* ie = nullptr;
    double* eall = nullptr;
    double (*acc)[cnst::imt] = nullptr;
    TeamWords* words = nullptr;
    int k = -1, n = 1;
    int c0 = 0, c1 = cnst::imt;
    std::uint32_t seen = 0;  // solves this member has taken part in
    std::vector<double> G, G1;
    // Where all 24 processes are on process 0's node (every process): the
    // window, into which each hands its tile and from which it takes its X
    // back, and the solves it has handed a tile to; else nullptr (the tiles
    // go by messages).
    MarchShared* tiles = nullptr;
    std::uint32_t handed = 0;
};
inline MarchGrid march_grid;

// Points g at the shared arrays of sh, as member k of a team of n (its
// columns from my_columns; its tables are left empty).
void bind_march_grid(MarchGrid& g, MarchShared& sh, int k, int n);

// Member g.k's share of one solve for X of every tile from S and X on entry,
// with the result and every halo value the tiles' own solve forms.  Member 0
// starts the others (which wait for it) and every member returns once all
// have ended; X is then whole.  No MPI.
void march_grid_solve(MarchGrid& g);
// Process 0: the operator of the tiles (op) and their segment tables (seg)
// into the shared arrays, for the solves that follow.
void load_march_grid(const GlobalOp& op, const SegTables& seg);
// The one-point halo of every tile's X from its neighbours' X in sh, as the
// halo exchange of a plane forms it: columns 1 and 82 of every tile first,
// then rows 1 and 50 (with the halo columns just taken, so corners come from
// the diagonal neighbours); wall rows keep their values.
void halo_of_tiles(MarchShared& sh);

// ---------------------------------------------------------------- the team

// Start-up (every process enters): the team's size chosen (one member per CPU
// that the processes of process 0's node may run on, at least four, at most
// the node's processes, ranks 0 .. n - 1; OCEAN_MARCH_TEAM=N, 1..24, forces N where the
// node has as many processes), the shared window made and march_grid bound.
void start_march_team();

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
