// Free-surface solvers.
#pragma once

#include "var.hpp"

namespace solver {

void init_solver();    // solver choice and, for BiCGSTAB, its coefficients
// The solver of the run: lsolver, judged with the settings at start-up.
inline var::Solver choice() { return static_cast<var::Solver>(var::controglo.lsolver); }
void init_marching();  // operator and influence tables of the marching solver

using Coef = cnst::Int2;  // interior plane, element (i - 1, j - 1)
// The operator's coefficients and the factors, one type each (var.hpp): the
// argument lists below keep their orders (rep takes AL first,
// p_bicgstab_le AB first), and a swapped pair does not compile.
using var::CoefAL, var::CoefAB, var::CoefAC, var::CoefAR, var::CoefAT;
using var::FactorCL, var::FactorCB, var::FactorCC, var::FactorCR, var::FactorCT;

// Preconditioned BiCGSTAB: solves the five-point equation for X in place.
void p_bicgstab_le(CoefAB& AB, CoefAL& AL, CoefAC& AC, CoefAR& AR, CoefAT& AT, Coef& S,
                   cnst::Tile2& X, FactorCB& cb, FactorCL& cl, FactorCC& cc, FactorCR& cr,
                   FactorCT& ct, cnst::Tile2& R,
                   cnst::Tile2& RES0, cnst::Tile2& PV, cnst::Tile2& APV, cnst::Tile2& SV,
                   cnst::Tile2& ASV, cnst::Tile2& MPV, cnst::Tile2& MSV);
// Its parts: halo exchange of q and y = A q; y = M^-1 z by the factor sweeps;
// the global inner product; two sweep variants the model does not call.
void p_sqprod(CoefAB& AB, CoefAL& AL, CoefAC& AC, CoefAR& AR, CoefAT& AT, cnst::Tile2& q,
              cnst::Tile2& y);
void p_sipsqelim(FactorCB& cb, FactorCL& cl, FactorCC& cc, FactorCR& cr, FactorCT& ct,
                 cnst::Tile2& z, cnst::Tile2& y);
void p_inprod(cnst::Tile2& A1, cnst::Tile2& A2, double& result);
void p_sqelim(FactorCB& F1, FactorCL& F2, FactorCC& F3, FactorCR& F4, FactorCT& F5,
              cnst::Tile2& z, cnst::Tile2& y);
void p_lusqelim(FactorCB& F1, FactorCL& F2, FactorCC& F3, FactorCR& F4, FactorCT& F5,
                cnst::Tile2& z, cnst::Tile2& y);

// Work of the last BiCGSTAB solve, for benchmarks: its iteration count.
struct Bicgstat {
    int iterations;
};
inline Bicgstat bicgstat;

// Marching solver (error-vector propagation): solves the same equation for X.
void rep(CoefAL& AL, CoefAB& AB, CoefAC& AC, CoefAR& AR, CoefAT& AT, decltype(var::Sevp::RINV)& RINV,
         decltype(var::Sevp::RINV1)& RINV1, decltype(var::Sevp::DUM0)& DUM0,
         decltype(var::Sevp::EPART)& EPART, decltype(var::Sevp::DUM2)& DUM2,
         decltype(var::Sevp::EALL)& EALL, Coef& S, cnst::Tile2& X, decltype(var::Sevp::IE)& IE);
// The same solve without the timer updates (not called by the model).
void rep2(CoefAL& AL, CoefAB& AB, CoefAC& AC, CoefAR& AR, CoefAT& AT, decltype(var::Sevp::RINV)& RINV,
          decltype(var::Sevp::RINV1)& RINV1, decltype(var::Sevp::DUM0)& DUM0,
          decltype(var::Sevp::EPART)& EPART, decltype(var::Sevp::DUM2)& DUM2,
          decltype(var::Sevp::EALL)& EALL, Coef& S, cnst::Tile2& X, decltype(var::Sevp::IE)& IE);
// The influence tables RINV, RINV1 from the operator and the segment table IE
// in sevp, checked by a test solve; stops the run if they cannot be built.
void build_marching_tables();

// The operator of the whole grid as the 24 tiles hold it (tile of rank
// 4 y + x): AL, AB, AC, AR (80 x 48 each) and AT (80 x 49), in this order.
// Global column c = 0..319, global point row g = 1..288.
struct GlobalOp {
    static constexpr int at_vals = cnst::ni * (cnst::nj + 1);  // AT with its leading row
    static constexpr int tile_vals = 4 * cnst::ntile + at_vals;
    double tiles[cnst::ng0][tile_vals];
    // coefficient k (0 AL, 1 AB, 2 AC, 3 AR) of point (c, g)
    double& coef(int k, int c, int g) {
        return tiles[4 * ((g - 1) / 48) + c / 80][k * cnst::ntile + c % 80 + 80 * ((g - 1) % 48)];
    }
    double coef(int k, int c, int g) const { return const_cast<GlobalOp*>(this)->coef(k, c, g); }
    // north coefficient of point (c, g) as its own tile row holds it
    double& at(int c, int g) {
        return tiles[4 * ((g - 1) / 48) + c / 80][4 * cnst::ntile + c % 80 + 80 * ((g - 1) % 48 + 1)];
    }
    double at(int c, int g) const { return const_cast<GlobalOp*>(this)->at(c, g); }
    // row 1 of AT of tile row q: the north coefficient of row 48 q seen from above
    double at1(int c, int q) const { return tiles[4 * q + c / 80][4 * cnst::ntile + c % 80]; }
};

// Segment tables of the six tile rows: element (n, q) is IE(n) of tile row q.
using SegTables = cnst::Array<var::i4, cnst::D<1, 12>, cnst::D<0, 5>>;
// Twelve segments of four rows in every tile row: 5, 9, ..., 49.
SegTables uniform_segments();
// For every tile row, a table whose junction and end rows hold all the rows
// with a zero north coefficient, with segments of at most max_segment rows,
// as even as possible (the uniform table when it already does); a tile row
// for which no such table exists keeps the uniform one.  No MPI.
SegTables choose_segments(const GlobalOp& op);
inline constexpr int max_segment = 5;

// What the derivation of the marched operator changed.
struct OperatorChange {
    int faces = 0;      // zero north coefficients of marched rows given a small face
    int pins = 0;       // points whose centre coefficient was doubled
    int pin_col = -1;   // the first of them: global column (0-based) and row (1..288)
    int pin_row = 0;
};
// Derives, in place, the operator that the marching solver marches with the
// tables ie from the one read (docs/marching.md): a small north face wherever
// the march would divide by a zero north coefficient, and one pinned point in
// every closed group of points whose equations sum to zero (the constant null
// space).  An operator that needs neither is left exactly as it is.  No MPI.
OperatorChange derive_marching_operator(GlobalOp& op, const SegTables& ie);
// The two constants of the derivation: the small north face as a fraction
// of the point's centre coefficient, and the relative size below which the
// sum of a point's five coefficients counts as zero.
inline constexpr double open_face_frac = 1.0e-3;
inline constexpr double zero_sum_tol = 1.0e-10;

}  // namespace solver
