// Interior mixing of the KPP scheme: background plus shear instability, and
// double diffusion (salt fingering and diffusive convection).
#include <algorithm>
#include <cmath>

#include "physics.hpp"
#include "var.hpp"

namespace physics {

using namespace cnst;
using cnst::j0;  // not the Bessel function of <cmath>

namespace {
Tile2 VSHEAR, RI_LOC, FRI;
}

// VISC doubles as work space: it holds the Richardson number, then its smoothed value, and finally
// the viscosity. DBLOC must come from buoydiff beforehand.
void ri_iwmix(const Tile3& DBLOC, KppCoef& VISC, KppDiff& VDC, const Tile3& UUU,
              const Tile3& VVV) {
    const auto& KB = var::bathyglo.KB;
    // Gives a column with KB = 0 a defined value to copy downward at k = 1.
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) VISC(i, j, 0) = 0.0;

    // Local gradient Richardson number at the bottom face of each level.
    for (int k = 1; k <= km; ++k) {
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                if (k < km) {
                    const double du = UUU(i, j, k) - UUU(i, j, k + 1);
                    const double dv = VVV(i, j, k) - VVV(i, j, k + 1);
                    VSHEAR(i, j) = du * du + dv * dv;
                } else {
                    VSHEAR(i, j) = 0.0;
                }
                // kpp_eps keeps the quotient finite where there is no shear. A buoyancy difference
                // of 0.01 over a spacing of 1000 with squared shear 100 gives 0.1.
                RI_LOC(i, j) = (DBLOC(i, j, k) * (zgrid(k) - zgrid(k + 1))) /
                               (VSHEAR(i, j) + kpp_eps);
                // Faces below KB repeat the value of face KB, so the smoothing has something
                // defined to read there.
                VISC(i, j, k) = KB(i, j) < k ? VISC(i, j, k - 1) : RI_LOC(i, j);
            }
    }

    // One 1-2-1 smoothing pass in the vertical.
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            // FRI carries a quarter of the unsmoothed value from the face above. The end faces are
            // repeated beyond the column, so the weights still sum to one.
            FRI(i, j) = 0.25 * VISC(i, j, 1);
            VISC(i, j, km + 1) = VISC(i, j, km);
        }
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                // Saved before the overwrite, because the next face needs the original value. For
                // 0.2, 0.6, 0.4 the middle becomes 0.3 + 0.05 + 0.1 = 0.45.
                RI_LOC(i, j) = VISC(i, j, k);
                if (KB(i, j) > 0)
                    VISC(i, j, k) = (RI_LOC(i, j) * 0.5 + FRI(i, j)) + VISC(i, j, k + 1) * 0.25;
                FRI(i, j) = 0.25 * RI_LOC(i, j);
            }

    // Shear-instability mixing plus background.
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                // Limited to 0 to 1: a negative Richardson number gives full shear mixing, and one
                // at or above kpp_ri0 gives none.
                FRI(i, j) = std::min(std::max(VISC(i, j, k), 0.0) / kpp_ri0, 1.0);
                const double d = 1.0 - FRI(i, j) * FRI(i, j);
                // Falls smoothly to zero: at half of kpp_ri0, d is 0.75 and the mixing about 0.42
                // of kpp_nu0.
                const double mix = ((kpp_nu0 * d) * d) * d;
                VISC(i, j, k) = mix + bckgrnd_vvc(i, j, k);
                if (k < km) {
                    VDC(i, j, k, 2) = mix + bckgrnd_vdc(i, j, k);
                    VDC(i, j, k, 1) = VDC(i, j, k, 2);
                }
                // Face KB is the sea floor itself, so even the background is removed there.
                if (KB(i, j) <= k) {
                    VISC(i, j, k) = 0.0;
                    VDC(i, j, k, 1) = 0.0;
                    VDC(i, j, k, 2) = 0.0;
                }
            }

    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            VISC(i, j, 0) = 0.0;
            // This slot still holds the copy used by the smoothing.
            VISC(i, j, km + 1) = 0.0;
            for (int n = 1; n <= 2; ++n) {
                VDC(i, j, 0, n) = 0.0;
                VDC(i, j, km + 1, n) = 0.0;
            }
        }
}

namespace {
Tile2 PRTL_TMP, RRHO, ALPHADT, BETADS, DIFFDD;
Array<double, DI, DJ, D<1, 2>> TALPHA, SBETA;
}

// Adds to VDC in place, so the shear and background parts must already be set.
void ddmix(KppDiff& VDC, const KppTrc& TRCR) {
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) PRTL_TMP(i, j) = std::max(TRCR(i, j, 1, 1), -2.0);
    // RRHO merely receives the density here; further down it is the density ratio.
    state(1, 1, PRTL_TMP.data(), &TRCR(1, 1, 1, 2), nullptr, RRHO.data(), &TALPHA(1, 1, 1),
          &SBETA(1, 1, 1));
    int kprev = 1, knext = 2;
    for (int k = 1; k <= km; ++k) {
        if (k < km) {
            for (int j = 1; j <= j0; ++j)
                for (int i = 1; i <= i0; ++i)
                    PRTL_TMP(i, j) = std::max(TRCR(i, j, k + 1, 1), -2.0);
            // Expansion terms are taken at each level's own pressure, then averaged over the two
            // levels next to the face.
            state(k + 1, k + 1, PRTL_TMP.data(), &TRCR(1, 1, k + 1, 2), nullptr, RRHO.data(),
                  &TALPHA(1, 1, knext), &SBETA(1, 1, knext));
            for (int j = 1; j <= j0; ++j)
                for (int i = 1; i <= i0; ++i) {
                    // Density falls with temperature in the usual case, so the sign change makes
                    // ALPHADT positive for warmer water above. BETADS is positive for saltier
                    // water above.
                    ALPHADT(i, j) = 0 - (TALPHA(i, j, kprev) + TALPHA(i, j, knext)) * 0.5 *
                                            (TRCR(i, j, k, 1) - TRCR(i, j, k + 1, 1));
                    BETADS(i, j) = (SBETA(i, j, kprev) + SBETA(i, j, knext)) * 0.5 *
                                   (TRCR(i, j, k, 2) - TRCR(i, j, k + 1, 2));
                }
            std::swap(kprev, knext);
        } else {
            for (int j = 1; j <= j0; ++j)
                for (int i = 1; i <= i0; ++i) {
                    // Zeros fail both tests below, so face km gains nothing.
                    ALPHADT(i, j) = 0.0;
                    BETADS(i, j) = 0.0;
                }
        }
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                const double a = ALPHADT(i, j), b = BETADS(i, j);
                // Salt fingering.
                if (0.0 < b && b < a) {
                    // Warm, salty water on top. The ratio is above 1 and cut at 2.55, where the
                    // effect vanishes. A ratio of 1.775 gives x = 0.5 and DIFFDD = 0.125, adding
                    // 0.0875 to temperature and 0.125 to salinity.
                    RRHO(i, j) = std::min(a / b, 2.55);
                    const double x = 1.0 - (RRHO(i, j) - 1.0) / 1.5499999999999998;
                    DIFFDD(i, j) = x * x * x;
                    VDC(i, j, k, 1) = DIFFDD(i, j) * 0.7 + VDC(i, j, k, 1);
                    VDC(i, j, k, 2) = VDC(i, j, k, 2) + DIFFDD(i, j);
                }
                // Diffusive convection.
                if (b < a && a < 0.0) {
                    // Cold, fresh water on top; both terms are negative and the ratio lies between
                    // 0 and 1. At 0.5, DIFFDD is about 0.199.
                    RRHO(i, j) = a / b;
                    DIFFDD(i, j) =
                        std::exp(std::exp((1.0 / RRHO(i, j) - 1.0) * -0.54) * 4.6) * 0.013635;
                    PRTL_TMP(i, j) = 0.15 * RRHO(i, j);
                } else {
                    RRHO(i, j) = 0.0;
                    // Also clears the fingering value, which the sums below would otherwise add a
                    // second time.
                    DIFFDD(i, j) = 0.0;
                    PRTL_TMP(i, j) = 0.0;
                }
                // Salt-to-heat factor for larger ratios. It joins the 0.15 branch at 0.5, where
                // both give 0.075, and reaches 1 at ratio 1. The test also keeps a zero ratio out
                // of the division.
                if (RRHO(i, j) > 0.5) PRTL_TMP(i, j) = (1.85 - 0.85 / RRHO(i, j)) * RRHO(i, j);
                VDC(i, j, k, 1) = VDC(i, j, k, 1) + DIFFDD(i, j);
                VDC(i, j, k, 2) = PRTL_TMP(i, j) * DIFFDD(i, j) + VDC(i, j, k, 2);
            }
    }
}

}  // namespace physics
