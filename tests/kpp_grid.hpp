// The 40-level vertical grid of the KPP tests: 10 m levels down to 100 m,
// then each level 9 m thicker than the one above (280 m at the bottom).
#pragma once

#include "var.hpp"

namespace kppgrid {

inline double thickness(int k) { return k <= 10 ? 1000.0 : 1000.0 + (k - 10) * 900.0; }

// Z, ODZ and ODZW of zfsglo (cm).
inline void set_vertical_grid() {
    constexpr int km = cnst::km;
    auto& zf = var::zfsglo;
    zf.Z(1) = 0.0;
    for (int k = 1; k <= km; ++k) {
        zf.Z(2 * k) = zf.Z(2 * k - 1) + 0.5 * thickness(k);
        zf.Z(2 * k + 1) = zf.Z(2 * k - 1) + thickness(k);
        zf.ODZ(k) = 1.0 / thickness(k);
    }
    zf.ODZW(1) = 1.0 / (zf.Z(2) - zf.Z(1));
    for (int k = 2; k <= km; ++k) zf.ODZW(k) = 1.0 / (zf.Z(2 * k) - zf.Z(2 * k - 2));
    zf.ODZW(km + 1) = 1.0 / (zf.Z(81) - zf.Z(80));
}

}  // namespace kppgrid
