// A 40-level grid (10 m levels near the surface thickening to 280 m) and
// whole-tile fields for the KPP tests.
#pragma once

#include <gtest/gtest.h>

#include "kpp_grid.hpp"
#include "physics.hpp"
#include "var.hpp"

namespace kpptest {

using cnst::i0;
using cnst::j0;
using cnst::km;

using kppgrid::thickness;

// Vertical grid, every column wet down to level kb.
inline void set_grid(int kb = km) {
    kppgrid::set_vertical_grid();
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            var::bathyglo.KB(i, j) = static_cast<std::int16_t>(kb);
        }
}

// Masks that follow KB.
inline void set_masks() {
    auto& b = var::bathyglo;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            for (int k = 1; k <= km; ++k) b.IN(i, j, k) = k <= b.KB(i, j) ? 1 : 0;
            for (int k = 1; k <= km + 1; ++k) b.IW(i, j, k) = k <= b.KB(i, j) ? 1 : 0;
        }
}

inline void set_kb(int i, int j, int kb) { var::bathyglo.KB(i, j) = static_cast<std::int16_t>(kb); }

template <typename A, typename F>
void fill3(A& a, F f) {  // a(i, j, k) = f(k) on the whole tile
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) a(i, j, k) = f(k);
}
inline void fill2(cnst::Tile2& a, double v) {
    for (double& x : a) x = v;
}

// Pressure (dbar) at which `state` evaluates level kk.
inline double level_p(int kk) { return 10.0 * physics::pressure(0.01 * var::zfsglo.Z(2 * kk)); }

}  // namespace kpptest
