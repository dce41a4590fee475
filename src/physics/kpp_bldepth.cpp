// Boundary-layer depth of the KPP scheme: surface forcing, bulk Richardson
// number search, horizontal smoothing.
#include <algorithm>
#include <cmath>

#include "physics.hpp"
#include "var.hpp"

namespace physics {

using namespace cnst;
using cnst::j0;  // not the Bessel function of <cmath>

namespace {
// Work planes in static storage, shared by all calls of bldepth, so two calls must not run at the
// same time. WM serves as plain scratch here.
Tile2 WORK, RHO1, TALPHA, SBETA, BO, ZKL, VSHEAR, SIGMA, WS, WM, B_FRQNCY;
// Holds bulk Richardson numbers of three successive levels only; kupper, kup and kdn say which
// slot is which.
Array<double, DI, DJ, D<1, 3>> RI_BULK;
}

// Finds the depth at which the bulk Richardson number first exceeds ricr, then smooths it
// sideways. HBLT is positive in cm, while zgrid is negative. BFSFC, STABLE and USTAR are also
// results, which blmix needs unchanged along with HBLT and KBL.
void bldepth(const Tile3& /*TRANSMITTED*/, const Tile3& DBLOC, const Tile3& DBSFC,
             const KppTrc& TRCR, const Tile3& UUU, const Tile3& VVV, const KppSfc& STF,
             const Tile2& /*SHF_QSW*/, Tile2& HBLT, Tile2& USTAR, Tile2& BFSFC, Tile2& STABLE,
             KppLevel& KBL, const KppSfc* SMF, const KppSfc* SMFT) {
    const auto& KB = var::bathyglo.KB;

    // 1. Friction velocity from the kinematic surface stress.
    const KppSfc* tau = SMFT ? SMFT : SMF;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            // SMFT takes precedence over SMF; with neither, the friction velocity is zero.
            // Otherwise it is the root of the stress magnitude: components 3 and 4 give sqrt(5),
            // about 2.24.
            if (tau) {
                const double tx = (*tau)(i, j, 1), ty = (*tau)(i, j, 2);
                USTAR(i, j) = std::sqrt(std::sqrt(tx * tx + ty * ty));
            } else {
                USTAR(i, j) = 0.0;
            }
            // Limits the temperature handed to the equation of state to at least -2 degrees. TRCR
            // itself is not changed.
            WORK(i, j) = std::max(TRCR(i, j, 1, 1), -2.0);
        }

    // 2-3. Surface density, expansion coefficients, buoyancy forcing.
    state(1, 1, WORK.data(), &TRCR(1, 1, 1, 2), nullptr, RHO1.data(), TALPHA.data(),
          SBETA.data());
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            // Avoids a division by zero where the density is zero. Elsewhere a positive BO
            // stabilises: with density falling as water warms, a positive heat flux raises BO and
            // a positive salt flux lowers it.
            if (RHO1(i, j) == 0.0)
                BO(i, j) = 0.0;
            else
                BO(i, j) = (((0 - TALPHA(i, j) * STF(i, j, 1)) - SBETA(i, j) * STF(i, j, 2)) *
                            kpp_grav) / RHO1(i, j);
        }

    // 4. Start values: the centre of the deepest wet level.
    int kupper = 1, kup = 2, kdn = 3;
    // zup and zupper are the heights belonging to slots kup and kupper. The search starts with
    // level 1 and the surface, both with Richardson number 0.
    double zup = zgrid(1), zupper = 0.0;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            RI_BULK(i, j, 1) = 0.0;
            RI_BULK(i, j, 2) = 0.0;
            // KBL equal to KB also means "not found yet" in the search below. Land has KB = 0 but
            // KBL = 1, so it fails that test and is left out.
            KBL(i, j) = KB(i, j) >= 2 ? KB(i, j) : 1;
        }
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                ZKL(i, j) = -zgrid(k);
                if (KBL(i, j) == k) HBLT(i, j) = ZKL(i, j);
            }

    // 5. Search downward for the first level whose bulk Richardson number
    // exceeds the critical value.
    for (int k = 2; k <= km; ++k) {
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                const double du = UUU(i, j, 1) - UUU(i, j, k);
                const double dv = VVV(i, j, 1) - VVV(i, j, k);
                WORK(i, j) = du * du + dv * dv;
                ZKL(i, j) = -zgrid(k);
            }
        // The first row and column lack a neighbour to the south or west, so their shear is set to
        // zero.
        for (int i = 1; i <= i0; ++i) VSHEAR(i, 1) = 0.0;
        for (int j = 2; j <= j0; ++j) VSHEAR(1, j) = 0.0;
        // The squared shear at a point is the largest of four velocity points: its own and those
        // to the west, south and south-west.
        for (int j = 2; j <= j0; ++j)
            for (int i = 2; i <= i0; ++i)
                VSHEAR(i, j) = std::max(std::max(WORK(i, j), WORK(i - 1, j)),
                                        std::max(WORK(i, j - 1), WORK(i - 1, j - 1)));
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                BFSFC(i, j) = BO(i, j);
                STABLE(i, j) = BFSFC(i, j) < 0.0 ? 0.0 : 1.0;
                // Adds 1e-10 where the forcing is not negative, so a zero forcing becomes strictly
                // positive.
                BFSFC(i, j) = STABLE(i, j) * kpp_eps + BFSFC(i, j);
                SIGMA(i, j) = kpp_epsilon;
            }
        // Each level's own depth is tried as the boundary-layer depth. Mode 2 fills WS alone,
        // which leaves WM free for the next loop.
        wscale(SIGMA, ZKL, USTAR, BFSFC, 2, WM, WS);
        const double dzk = zgrid(k) - zgrid(k + 1);
        const double vr = vtc / ricr(k);
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                const double db = DBLOC(i, j, k);
                // (db + |db|) / 2 is db where it is positive and 0 otherwise, so an unstable step
                // gives no buoyancy frequency rather than the root of a negative number.
                B_FRQNCY(i, j) = std::sqrt(((sp(1.0e-20f) + db) + std::abs(db)) * 0.5 / dzk);
                // The unresolved turbulent shear. Its factor falls from 2.1 with growing buoyancy
                // frequency and stays at 1.7 from 0.002 upward.
                WM(i, j) = ((ZKL(i, j) * WS(i, j)) * B_FRQNCY(i, j)) *
                           (std::max(2.1 - B_FRQNCY(i, j) * 200.0, sp(1.7f)) * vr);
                // Below the sea floor the numerator is zero, so the Richardson number is 0 and no
                // crossing can be found there.
                WORK(i, j) = KB(i, j) < k ? 0.0 : DBSFC(i, j, k) * (zgrid(1) - zgrid(k));
                RI_BULK(i, j, kdn) = WORK(i, j) / ((VSHEAR(i, j) + kpp_eps) + WM(i, j));
            }
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                // Only the first crossing of a column counts: once KBL differs from KB the column
                // is done. A crossing at level KB itself is not repeated, as deeper levels give 0.
                if (KBL(i, j) != KB(i, j) || !(RI_BULK(i, j, kdn) > ricr(k))) continue;
                const double rup = RI_BULK(i, j, kup), rdn = RI_BULK(i, j, kdn);
                // Fits a parabola in depth through the two latest levels, with the slope between
                // the two older ones as its slope at the upper point. With values 0.1, 0.1 and
                // 0.5, the last two at depths 10 and 20, and a critical value of 0.3, a2 = 0.004,
                // a1 = -0.08 and a0 = 0.2, so the depth is about 17.07. The linear form would give
                // 15.
                const double slope_up = (RI_BULK(i, j, kupper) - rup) / (zup - zupper);
                const double dz = ZKL(i, j) + zup;
                const double a2 = ((rdn - rup) - slope_up * dz) / (dz * dz);
                const double a1 = zup * (a2 + a2) + slope_up;
                const double a0 = (rup - ricr(k)) + (slope_up + a2 * zup) * zup;
                const double disc = a1 * a1 - 4.0 * a2 * a0;
                // A vanishing quadratic term has no parabola root: interpolate
                // linearly there too.
                if ((std::abs(a1) > kpp_eps && std::abs(a2) / std::abs(a1) <= kpp_eps) ||
                    disc <= 0.0 || a2 == 0.0)
                    HBLT(i, j) = (dz * (ricr(k) - rup)) / (rdn - rup) - zup;
                else
                    HBLT(i, j) = (std::sqrt(disc) - a1) / (a2 + a2);
                KBL(i, j) = k;
            }
        // Rotates the three slots instead of copying planes; the oldest is overwritten at the next
        // level.
        const int t = kupper;
        kupper = kup;
        kup = kdn;
        kdn = t;
        zupper = zup;
        zup = zgrid(k);
    }

    // 6.
    smooth_hblt(HBLT, KBL);

    // 7. Surface forcing handed on: the forcing of the search, made strictly
    // positive once more where it is stabilising.
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            // BFSFC still holds what the last pass of the search set. That value does not depend
            // on the level, so it is the same for the whole column.
            STABLE(i, j) = BFSFC(i, j) < 0.0 ? 0.0 : 1.0;
            BFSFC(i, j) = STABLE(i, j) * kpp_eps + BFSFC(i, j);
        }
}

namespace {
Tile2 WORK1, WORK2;
}

// Smooths the depth with the four side neighbours, limits it to the water column and finds KBL
// anew. The outermost rows and columns keep their depth and KBL, since they lack neighbours on one
// side.
void smooth_hblt(Tile2& HBLT, KppLevel& KBL) {
    const auto& KB = var::bathyglo.KB;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            // The untouched copy is the source of the average, so a point does not pick up
            // neighbours already smoothed.
            WORK1(i, j) = HBLT(i, j);
            WORK2(i, j) = HBLT(i, j);
        }
    for (int j = 2; j <= j0 - 1; ++j)
        for (int i = 2; i <= i0 - 1; ++i) {
            if (KB(i, j) == 0) continue;
            // Land neighbours give their weight to the centre.
            const double ww = KB(i - 1, j) != 0 ? 0.125 : 0.0;
            const double we = KB(i + 1, j) != 0 ? 0.125 : 0.0;
            const double ws = KB(i, j - 1) != 0 ? 0.125 : 0.0;
            const double wn = KB(i, j + 1) != 0 ? 0.125 : 0.0;
            // The weights add up to 1 in every case: with one land neighbour the centre has 0.625
            // and the other three 0.375 together.
            const double cc = 0.5 + (0.125 - ww) + (0.125 - we) + (0.125 - ws) + (0.125 - wn);
            WORK2(i, j) = ww * WORK1(i - 1, j) + we * WORK1(i + 1, j) + ws * WORK1(i, j - 1) +
                          wn * WORK1(i, j + 1) + cc * WORK1(i, j);
        }
    // Averaging with deeper neighbours can push the depth past the local floor; it is cut to the
    // centre of the deepest wet level.
    for (int k = 1; k <= km; ++k)
        for (int j = 2; j <= j0 - 1; ++j)
            for (int i = 2; i <= i0 - 1; ++i)
                if (KB(i, j) == k && WORK2(i, j) > -zgrid(k)) WORK2(i, j) = -zgrid(k);
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) HBLT(i, j) = WORK2(i, j);
    // KBL becomes the level whose centre is the first at or below the depth. With centres at 10
    // and 20, a depth of 17 gives the level at 20, and a depth of exactly 10 the level at 10.
    for (int k = 1; k <= km; ++k)
        for (int j = 2; j <= j0 - 1; ++j)
            for (int i = 2; i <= i0 - 1; ++i)
                if (KB(i, j) != 0 && HBLT(i, j) > -zgrid(k - 1) && -zgrid(k) >= HBLT(i, j))
                    KBL(i, j) = k;
}

}  // namespace physics
