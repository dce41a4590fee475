// Entry of the KPP scheme: interior and boundary-layer mixing, convection,
// the sea floor and the non-local tendency.
#include "physics.hpp"
#include "var.hpp"

namespace physics {

using namespace cnst;
using cnst::j0;  // not the Bessel function of <cmath>

namespace {
Tile3 DBLOC, DBSFC, GHAT;
KppCoef VISC;
Tile2 USTAR, BFSFC, STABLE, WORK1, FCON;
KppLevel KBL;
}  // namespace

void vmix_coeffs_kpp(const Mask3& /*KMASK*/, const Tile3& TRANSMITTED, KppTrc& KPP_SRC,
                     KppDiff& VDC, Tile3& VVC, const KppTrc& TRCR, const Tile3& UUU,
                     const Tile3& VVV, const Tile3& /*RHOIN*/, const KppSfc& STF,
                     const Tile2& SHF_QSW, double convect_diff, double convect_visc,
                     const KppSfc* SMF, const KppSfc* SMFT) {
    const auto& KB = var::bathyglo.KB;
    const auto& ODZ = var::zfsglo.ODZ;
    auto& HBLT = var::vmix_source.HBLT;

    init_vmix_kpp();
    buoydiff(DBLOC, DBSFC, TRCR);
    ri_iwmix(DBLOC, VISC, VDC, UUU, VVV);
    bldepth(TRANSMITTED, DBLOC, DBSFC, TRCR, UUU, VVV, STF, SHF_QSW, HBLT, USTAR, BFSFC, STABLE,
            KBL, SMF, SMFT);
    blmix(VISC, VDC, HBLT, USTAR, BFSFC, STABLE, KBL, GHAT);

    // Convection below the boundary layer where the interface is not stably
    // stratified; nothing at and below the sea floor.
    for (int k = 1; k <= km - 1; ++k) {
        const double dz = zgrid(k) - zgrid(k + 1);
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                WORK1(i, j) = DBLOC(i, j, k) / dz;
                FCON(i, j) = WORK1(i, j) > 0.0 ? 0.0 : 1.0;
            }
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                if (k >= KBL(i, j)) {
                    VISC(i, j, k) = convect_visc * FCON(i, j) + VISC(i, j, k);
                    VDC(i, j, k, 1) = VDC(i, j, k, 1) + FCON(i, j) * convect_diff;
                    VDC(i, j, k, 2) = VDC(i, j, k, 2) + FCON(i, j) * convect_diff;
                }
                if (k >= KB(i, j)) {
                    VISC(i, j, k) = 0.0;
                    VDC(i, j, k, 1) = 0.0;
                    VDC(i, j, k, 2) = 0.0;
                }
            }
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) VVC(i, j, k) = k < KB(i, j) ? VISC(i, j, k) : 0.0;
    }
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            VDC(i, j, km, 1) = 0.0;
            VDC(i, j, km, 2) = 0.0;
            VVC(i, j, km) = 0.0;
        }

    // Non-local tendency: convergence of the flux -VDC * GHAT * surface flux.
    for (int n = 1; n <= 2; ++n) {
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i)
                KPP_SRC(i, j, 1, n) =
                    (STF(i, j, n) * ODZ(1)) * (0 - VDC(i, j, 1, n) * GHAT(i, j, 1));
        for (int k = 2; k <= km; ++k)
            for (int j = 1; j <= j0; ++j)
                for (int i = 1; i <= i0; ++i)
                    KPP_SRC(i, j, k, n) =
                        (STF(i, j, n) * ODZ(k)) *
                        (VDC(i, j, k - 1, n) * GHAT(i, j, k - 1) - VDC(i, j, k, n) * GHAT(i, j, k));
    }
}

}  // namespace physics
