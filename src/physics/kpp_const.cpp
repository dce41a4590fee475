// Constants and level geometry of the KPP scheme, rebuilt on every call.
#include "physics.hpp"
#include "var.hpp"

namespace physics {

void init_vmix_kpp() {
    using namespace cnst;
    const auto& zf = var::zfsglo;
    for (int k = 1; k <= km; ++k) {
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) bckgrnd_vdc(i, j, k) = 0.1;
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) bckgrnd_vvc(i, j, k) = bckgrnd_vdc(i, j, k) * 10.0;
    }
    zgrid(0) = sp(1.0e-10f);
    hwide(0) = sp(1.0e-10f);
    hwide(41) = sp(1.0e-10f);
    zgrid(41) = -zf.Z(81);
    for (int k = 1; k <= km; ++k) {
        zgrid(k) = -zf.Z(2 * k);
        hwide(k) = 1.0 / zf.ODZ(k);
    }
    // sqrt(0.2 / 98.96 / 0.1) / 0.4^2 and 10 * 0.4 * (98.96 * 0.4 * 0.1)^0.33
    // with the single-precision constants of the velocity scales.
    vtc = 0.8885158054417904;
    cg = 6.298563243895484;
}

}  // namespace physics
