// Turbulent velocity scales and the boundary-layer K-profiles of the KPP
// scheme.
#include <algorithm>
#include <cmath>

#include "physics.hpp"
#include "var.hpp"

namespace physics {

using namespace cnst;
using cnst::j0;  // not the Bessel function of <cmath>

namespace {
Tile2 ZETAH, ZETA;
}

// Velocity scales for momentum (WM) and tracers (WS) from friction velocity and buoyancy forcing.
// Mode 1 fills WM, 2 fills WS and 3 both; the array not asked for keeps its contents, which
// bldepth relies on when it passes both.
void wscale(const Tile2& SIGMA, const Tile2& HBL, const Tile2& USTAR, const Tile2& BFSFC,
            int mode, Tile2& WM, Tile2& WS) {
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            const double u = USTAR(i, j);
            // Kept apart from its division by u^3, because the convective forms use it directly
            // and stay finite without wind.
            ZETAH(i, j) = ((SIGMA(i, j) * kpp_vonkar) * HBL(i, j)) * BFSFC(i, j);
            // With u = 0 the small constant alone is the divisor: any notable negative forcing
            // then gives a very large negative z and leads to the convective branch.
            ZETA(i, j) = ZETAH(i, j) / (u * u * u + kpp_eps);
            const double z = ZETA(i, j);
            if (mode == 1 || mode == 3) {
                // Stable forcing reduces the scale, z = 0.2 halving it. The unstable branch raises
                // it, and the convective one takes over below -0.2. For u = 1 the two nearly meet
                // there: 4.2^0.25 is about 1.43, and 2.936^0.33 about 1.43.
                if (z >= 0.0)
                    WM(i, j) = (u * kpp_vonkar) / (z * 5.0 + 1.0);
                else if (z >= kpp_zeta_m)
                    WM(i, j) = (u * kpp_vonkar) * std::pow(1.0 - z * 16.0, 0.25);
                else
                    WM(i, j) = std::pow(kpp_a_m * u * u * u - kpp_c_m * ZETAH(i, j), 0.33) *
                               kpp_vonkar;
            }
            if (mode == 2 || mode == 3) {
                // The switch at -1 matters for the power: kpp_a_s is negative, and its base turns
                // negative for z above about -0.29. For z = -1 and u = 1 it is 98.96 - 28.86 =
                // 70.1.
                if (z >= 0.0)
                    WS(i, j) = (u * kpp_vonkar) / (z * 5.0 + 1.0);
                else if (z >= kpp_zeta_s)
                    WS(i, j) = (u * kpp_vonkar) * std::sqrt(1.0 - z * 16.0);
                else
                    WS(i, j) = std::pow(kpp_a_s * u * u * u - kpp_c_s * ZETAH(i, j), 0.33) *
                               kpp_vonkar;
            }
        }
}

namespace {
// Static scratch shared by successive calls; some planes change meaning on the way, as F1 and
// DELHAT do in blmix.
Tile2 SIGMA, WM, WS, CASEA, F1, DELHAT, R, DVDZUP, DVDZDN, VISCH, VISCP, DIFSH, DIFSP, DIFTH,
    DIFTP;
Array<std::int32_t, DI, DJ> KN;
// The last index is 1 for momentum, 2 for salinity and 3 for temperature, unlike VDC, where 1 is
// temperature and 2 salinity.
Array<double, DI, DJ, D<1, 3>> GAT1, DAT1, DKM1;
Array<double, DI, DJ, DK, D<1, 3>> BLMC;

// Slope of a coefficient profile at the boundary-layer depth: only the parts
// that decrease downward count.
inline double match_slope(double up, double mid, double dn, double hk, double hk1, double r,
                          double& dvdzup, double& dvdzdn) {
    // x + |x| is 2x for positive x and 0 otherwise. With up 4, mid 2, dn 3, both thicknesses 10
    // and r = 0.25, the slopes are 0.2 and -0.1; only the first counts, and the result is 0.15.
    dvdzup = (up - mid) / hk;
    dvdzdn = (mid - dn) / hk1;
    return 0.5 * ((dvdzup + std::abs(dvdzup)) * (1.0 - r) + (dvdzdn + std::abs(dvdzdn)) * r);
}
}  // namespace

// Replaces the interior coefficients inside the boundary layer by a cubic profile that joins them
// at its base. VISC and VDC must hold the interior mixing on entry: they are read for the matching
// and the enhancement, and overwritten only in the last step. The depth, KBL and the surface
// forcing have to come from bldepth.
void blmix(KppCoef& VISC, KppDiff& VDC, const Tile2& HBLT, const Tile2& USTAR, const Tile2& BFSFC,
           const Tile2& STABLE, const KppLevel& KBL, Tile3& GHAT) {
    // 1. Velocity scales at the bottom of the surface layer.
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) SIGMA(i, j) = kpp_epsilon;
    wscale(SIGMA, HBLT, USTAR, BFSFC, 3, WM, WS);

    // 2-3. Level holding the depth, stability factor.
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            const int kbl = KBL(i, j);
            // CASEA is 1 when the depth lies at or above the top face of level KBL, and so inside
            // the level before it. For a centre at 20 and a thickness of 10 that face is at 15: a
            // depth of 12 gives 1 and KN = KBL - 1, a depth of 17 gives 0 and KN = KBL.
            CASEA(i, j) =
                ((0 - zgrid(kbl)) - HBLT(i, j)) - hwide(kbl) * 0.5 >= 0.0 ? 1.0 : 0.0;
            KN(i, j) = CASEA(i, j) == 1.0 ? kbl - 1 : kbl;
            const double u2 = USTAR(i, j) * USTAR(i, j);
            // The change of 1 / w with depth in the stable form of wscale, 5 B / u^4; zero for
            // unstable forcing.
            F1(i, j) = ((STABLE(i, j) * 5.0) * BFSFC(i, j)) / (u2 * u2 + kpp_eps);
            // A depth above the top face of level 1 matches no level: no
            // matching values (and nothing of an earlier call).
            if (KN(i, j) == 0)
                for (int n = 1; n <= 3; ++n) {
                    GAT1(i, j, n) = 0.0;
                    DAT1(i, j, n) = 0.0;
                }
        }

    // 4. Matching values at the depth, from the interior coefficients.
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                if (KN(i, j) != k) continue;
                // Distance from the depth down to the bottom face of the level, where the
                // coefficients sit. With centre 20, thickness 10 and depth 17 it is 8, and R is
                // 0.2, the position counted from the top face.
                DELHAT(i, j) = (hwide(k) * 0.5 - zgrid(k)) - HBLT(i, j);
                R(i, j) = 1.0 - DELHAT(i, j) / hwide(k);
                const double r = R(i, j);
                VISCP(i, j) = match_slope(VISC(i, j, k - 1), VISC(i, j, k), VISC(i, j, k + 1),
                                          hwide(k), hwide(k + 1), r, DVDZUP(i, j), DVDZDN(i, j));
                DIFSP(i, j) = match_slope(VDC(i, j, k - 1, 2), VDC(i, j, k, 2), VDC(i, j, k + 1, 2),
                                          hwide(k), hwide(k + 1), r, DVDZUP(i, j), DVDZDN(i, j));
                DIFTP(i, j) = match_slope(VDC(i, j, k - 1, 1), VDC(i, j, k, 1), VDC(i, j, k + 1, 1),
                                          hwide(k), hwide(k + 1), r, DVDZUP(i, j), DVDZDN(i, j));
                // Carries the coefficient from the bottom face up to the boundary-layer depth
                // along the slope just found.
                VISCH(i, j) = VISCP(i, j) * DELHAT(i, j) + VISC(i, j, k);
                DIFSH(i, j) = DELHAT(i, j) * DIFSP(i, j) + VDC(i, j, k, 2);
                DIFTH(i, j) = DELHAT(i, j) * DIFTP(i, j) + VDC(i, j, k, 1);
                const double h = HBLT(i, j);
                // Value and slope are made dimensionless with depth and velocity scale, as
                // kpp_shape_p expects them at sigma = 1. Slopes above zero are cut to zero
                // afterwards.
                GAT1(i, j, 1) = (VISCH(i, j) / h) / (WM(i, j) + kpp_eps);
                DAT1(i, j, 1) = F1(i, j) * VISCH(i, j) - VISCP(i, j) / (WM(i, j) + kpp_eps);
                GAT1(i, j, 2) = (DIFSH(i, j) / h) / (WS(i, j) + kpp_eps);
                DAT1(i, j, 2) = F1(i, j) * DIFSH(i, j) - DIFSP(i, j) / (WS(i, j) + kpp_eps);
                GAT1(i, j, 3) = (DIFTH(i, j) / h) / (WS(i, j) + kpp_eps);
                DAT1(i, j, 3) = F1(i, j) * DIFTH(i, j) - DIFTP(i, j) / (WS(i, j) + kpp_eps);
            }

    // 5.
    for (int n = 1; n <= 3; ++n)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) DAT1(i, j, n) = std::min(DAT1(i, j, n), 0.0);

    // 6. Profiles at the bottom face of every level.
    for (int k = 1; k <= km; ++k) {
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                // Bottom face depth as a fraction of the layer depth; it exceeds 1 below the
                // layer, where the last step discards the results. F1 is reused for the same
                // fraction capped at 0.1, so the velocity scales stay constant beneath the surface
                // layer.
                SIGMA(i, j) = (hwide(k) * 0.5 - zgrid(k)) / HBLT(i, j);
                F1(i, j) = std::min(SIGMA(i, j), kpp_epsilon);
            }
        wscale(F1, HBLT, USTAR, BFSFC, 3, WM, WS);
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                const double s = SIGMA(i, j), h = HBLT(i, j);
                // With gat1 = dat1 = 0 the shape is sigma (1 - sigma)^2, so sigma = 0.5 gives
                // 0.125. At sigma = 1 it returns gat1, which joins the profile to the interior
                // value.
                BLMC(i, j, k, 1) = ((WM(i, j) * h) * s) * kpp_shape_p(s, GAT1(i, j, 1), DAT1(i, j, 1));
                BLMC(i, j, k, 2) = ((WS(i, j) * h) * s) * kpp_shape_p(s, GAT1(i, j, 2), DAT1(i, j, 2));
                BLMC(i, j, k, 3) = ((WS(i, j) * h) * s) * kpp_shape_p(s, GAT1(i, j, 3), DAT1(i, j, 3));
                // 1 - STABLE makes the non-local term vanish under stable forcing.
                GHAT(i, j, k) = ((1.0 - STABLE(i, j)) * cg) / (WS(i, j) * h + kpp_eps);
            }
    }

    // 7. Coefficients at the centre of level KBL - 1.
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            // For KBL = 1 this reads zgrid(0). The outcome is then unused, since the enhancement
            // starts at level 1 and looks for KBL - 1.
            SIGMA(i, j) = zgrid(KBL(i, j) - 1) / (0 - HBLT(i, j));
            F1(i, j) = std::min(SIGMA(i, j), kpp_epsilon);
        }
    wscale(F1, HBLT, USTAR, BFSFC, 3, WM, WS);
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            const double s = SIGMA(i, j), h = HBLT(i, j);
            DKM1(i, j, 1) = ((WM(i, j) * h) * s) * kpp_shape_p(s, GAT1(i, j, 1), DAT1(i, j, 1));
            DKM1(i, j, 2) = ((WS(i, j) * h) * s) * kpp_shape_p(s, GAT1(i, j, 2), DAT1(i, j, 2));
            DKM1(i, j, 3) = ((WS(i, j) * h) * s) * kpp_shape_p(s, GAT1(i, j, 3), DAT1(i, j, 3));
        }

    // 8. Enhancement at the last face inside the layer.
    for (int k = 1; k <= km - 1; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                if (KBL(i, j) - 1 != k) continue;
                // DELHAT is now a fraction: the position of the depth between the centres of
                // levels k and k + 1. A depth of 17 between 10 and 20 gives 0.7.
                DELHAT(i, j) = (HBLT(i, j) + zgrid(k)) / (zgrid(k) - zgrid(k + 1));
                const double d = DELHAT(i, j), c = CASEA(i, j);
                // Blends the interior value X with the boundary-layer values by d. With d = 0.5, X
                // = 1, dkm1 = 9, blmc = 5 and c = 0 the result is 0.5 + 3.5 * 0.5 = 2.25. With d =
                // 0 only X remains.
                auto enhance = [&](double X, double dkm1, double blmc) {
                    return (1 - d) * X +
                           ((dkm1 * (1 - d)) * (1 - d) + (X * c + blmc * (1 - c)) * d * d) * d;
                };
                BLMC(i, j, k, 1) = enhance(VISC(i, j, k), DKM1(i, j, 1), BLMC(i, j, k, 1));
                BLMC(i, j, k, 2) = enhance(VDC(i, j, k, 2), DKM1(i, j, 2), BLMC(i, j, k, 2));
                BLMC(i, j, k, 3) = enhance(VDC(i, j, k, 1), DKM1(i, j, 3), BLMC(i, j, k, 3));
                // With CASEA = 1 the layer ends at or above this face, so no non-local transport
                // passes through it.
                GHAT(i, j, k) = (1 - c) * GHAT(i, j, k);
            }

    // 9. Boundary-layer values above KBL; no non-local transport below.
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                // Face KBL and those below keep their interior coefficients. With KBL = 1 nothing
                // is replaced and GHAT is zero in the whole column.
                if (k < KBL(i, j)) {
                    VISC(i, j, k) = BLMC(i, j, k, 1);
                    VDC(i, j, k, 2) = BLMC(i, j, k, 2);
                    VDC(i, j, k, 1) = BLMC(i, j, k, 3);
                } else {
                    GHAT(i, j, k) = 0.0;
                }
            }
}

}  // namespace physics
