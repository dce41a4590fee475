// The carried quantities of var::carried by number, as the tests loop over
// them: quantity n = 1..ncarried is row n - 1 (u, v, T, S, C).
#pragma once

#include "var.hpp"

namespace testcarried {

inline cnst::Tile3& X1(int n) { return var::bglo.*var::carried[n - 1].X1; }
inline cnst::Tile3& X2(int n) { return var::bglo.*var::carried[n - 1].X2; }
inline cnst::Tile3& XLF(int n) { return var::bglo.*var::carried[n - 1].XLF; }
inline var::FluxX& FX(int n) { return var::flxglo.*var::carried[n - 1].FX; }
inline var::FluxY& FY(int n) { return var::flxglo.*var::carried[n - 1].FY; }
inline var::FluxZ& FZ(int n) { return var::flxglo.*var::carried[n - 1].FZ; }
inline var::Carried id(int n) { return var::carried[n - 1].id; }
inline constexpr int number(var::Carried q) { return static_cast<int>(q) + 1; }
// The tracers are the rows from T on.
inline constexpr int first_tracer = number(var::Carried::T);
inline constexpr int ntracer = var::ncarried - first_tracer + 1;

}  // namespace testcarried
