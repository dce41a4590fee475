// Free-surface solvers.
#pragma once

#include "var.hpp"

namespace solver {

void init_solver();    // solver choice and, for BiCGSTAB, its coefficients
void init_marching();  // operator and influence tables of the marching solver

using Coef = var::Int2;                    // interior coefficient, element (i - 1, j - 1)
using CoefT = decltype(var::Sevp::AT);     // north coefficient, element (i - 1, j)

// Preconditioned BiCGSTAB: solves the five-point equation for X in place.
void p_bicgstab_le(Coef& AB, Coef& AL, Coef& AC, Coef& AR, CoefT& AT, Coef& S, cnst::Tile2& X,
                   Coef& cb, Coef& cl, Coef& cc, Coef& cr, Coef& ct, cnst::Tile2& R,
                   cnst::Tile2& RES0, cnst::Tile2& PV, cnst::Tile2& APV, cnst::Tile2& SV,
                   cnst::Tile2& ASV, cnst::Tile2& MPV, cnst::Tile2& MSV);
// Its parts: halo exchange of q and y = A q; y = M^-1 z by the factor sweeps;
// the global inner product; two sweep variants the model does not call.
void p_sqprod(Coef& AB, Coef& AL, Coef& AC, Coef& AR, CoefT& AT, cnst::Tile2& q, cnst::Tile2& y);
void p_sipsqelim(Coef& cb, Coef& cl, Coef& cc, Coef& cr, Coef& ct, cnst::Tile2& z,
                 cnst::Tile2& y);
void p_inprod(cnst::Tile2& A1, cnst::Tile2& A2, double& result);
void p_sqelim(Coef& F1, Coef& F2, Coef& F3, Coef& F4, Coef& F5, cnst::Tile2& z, cnst::Tile2& y);
void p_lusqelim(Coef& F1, Coef& F2, Coef& F3, Coef& F4, Coef& F5, cnst::Tile2& z,
                cnst::Tile2& y);

// Work of the last BiCGSTAB solve, for benchmarks: its iteration count.
struct Bicgstat {
    int iterations;
};
inline Bicgstat bicgstat;

// Marching solver (error-vector propagation): solves the same equation for X.
void rep(Coef& AL, Coef& AB, Coef& AC, Coef& AR, CoefT& AT, decltype(var::Sevp::RINV)& RINV,
         decltype(var::Sevp::RINV1)& RINV1, decltype(var::Sevp::DUM0)& DUM0,
         decltype(var::Sevp::EPART)& EPART, decltype(var::Sevp::DUM2)& DUM2,
         decltype(var::Sevp::EALL)& EALL, Coef& S, cnst::Tile2& X, decltype(var::Sevp::IE)& IE);
// The same solve without the timer updates (not called by the model).
void rep2(Coef& AL, Coef& AB, Coef& AC, Coef& AR, CoefT& AT, decltype(var::Sevp::RINV)& RINV,
          decltype(var::Sevp::RINV1)& RINV1, decltype(var::Sevp::DUM0)& DUM0,
          decltype(var::Sevp::EPART)& EPART, decltype(var::Sevp::DUM2)& DUM2,
          decltype(var::Sevp::EALL)& EALL, Coef& S, cnst::Tile2& X, decltype(var::Sevp::IE)& IE);
// The influence tables RINV, RINV1 from the operator and the segment table IE
// in sevp, checked by a test solve; stops the run if they cannot be built.
void build_marching_tables();

}  // namespace solver
