// Equation of state of the KPP scheme (25-term rational function of
// temperature, salinity and pressure) and the buoyancy differences.
#include <algorithm>
#include <cmath>

#include "physics.hpp"
#include "var.hpp"

namespace physics {

using namespace cnst;
using cnst::j0;  // not the Bessel function of <cmath>

// Takes depth in metres, positive downward, and returns bars. Zero depth gives exactly 0, and 100
// m gives about 10.02.
double pressure(double z) {
    return (std::exp(-0.025 * z) - 1) * 0.059808 + (z * z) * 2.28405e-7 + 0.100766 * z;
}

// Density is the quotient N / D, and the derivatives follow from the quotient rule. Each output
// pointer may be null, which skips that result. Pressure p is in decibars.
void eos_point(double temp, double salt, double p, double* rho, double* drhodt,
               double* drhods) {
    const double T = std::max(std::min(temp, 1000.0), -1000.0);
    // The lower bound of zero keeps the square root below real.
    double S = std::max(std::min(salt, 1000.0), 0.0);
    // The polynomial wants salinity in parts per thousand, while callers pass a fraction.
    S = S * 1000.0;
    const double R = std::sqrt(S);

    // Pressure is folded into the coefficients first, leaving plain polynomials in T and S for N
    // and D.
    const double a0 = 0.9998437364548707 + p * (1.0400459664336795e-05 + p * (-3.240418576390413e-11));
    const double a2 = -5.459282434008448e-05 + p * (1.03970533125227e-10 + p * (-1.2386936683247053e-14));
    const double a3 = 0.002969382427109868 + p * 5.1876188726220745e-09;
    const double b0 = 1.0 + 5.30848865309963e-06 * p;
    const double b1 = 0.007286067586392164 + ((-1.2793413581761541e-17) * p) * p * p;
    const double b3 = 3.683905731577397e-07 + ((-3.031751411487223e-16) * p) * p;

    const double N = a0 + T * (0.007352128854914153 + T * (a2 + 3.9847671433567206e-07 * T)) +
                     S * (a3 + (-7.232688245239745e-06) * T + 2.1238234902871706e-06 * S);
    // The term in R stands for S to the power 1.5, the one part of the formula that needs the
    // square root.
    const double D =
        b0 + T * (b1 + T * (-4.608355447999202e-05 + T * (b3 + 1.8080918706697702e-10 * T))) +
        S * (0.002146917162463069 + T * (-9.270625014323741e-06 + (-1.783436454072529e-10) * T * T) +
             R * (4.765341145684943e-06 + 1.6341074049464055e-09 * T * T));
    const double DENOMK = 1.0 / D;
    if (rho) *rho = N * DENOMK;
    if (drhodt) {
        // Derivative of N by T; the last T coefficient is three times the cubic one in N.
        const double NT = 0.007352128854914153 + T * (2 * a2 + 1.1954301430070162e-06 * T) +
                          (-7.232688245239745e-06) * S;
        const double DT =
            b1 + (-9.270625014323741e-06) * S +
            T * (2.0 * (-4.608355447999202e-05 + 1.6341074049464055e-09 * S * R) +
                 T * (3.0 * (b3 + (-1.783436454072529e-10) * S) + 7.232367482679081e-10 * T));
        *drhodt = (NT - N * DENOMK * DT) * DENOMK;
    }
    if (drhods) {
        const double NS = a3 + (-7.232688245239745e-06) * T + 4.247646980574341e-06 * S;
        // Derivative of D by S. The factor 1.5 * R comes from differentiating S to the power 1.5.
        const double DS =
            0.002146917162463069 + T * (-9.270625014323741e-06 + (-1.783436454072529e-10) * T * T) +
            1.5 * R * (4.765341145684943e-06 + 1.6341074049464055e-09 * T * T);
        *drhods = (NS - N * DENOMK * DS) * 1000.0 * DENOMK;
    }
}

namespace {
Array<double, DK> PRESSZ;  // pressure of each level centre, bars
}

// Evaluates one plane of nplane contiguous points at the pressure of level kk, whichever level the
// water came from; k is ignored. Passing water of another level therefore gives its density as if
// moved to kk.
void state(int /*k*/, int kk, const double* TEMP, const double* SALT, double* RHOOUT,
           double* RHOFULL, double* RHO_T, double* RHO_S) {
    for (int k = 1; k <= km; ++k) PRESSZ(k) = pressure(0.01 * var::zfsglo.Z(2 * k));
    // Bars to decibars, the unit eos_point expects.
    const double p = 10.0 * PRESSZ(kk);
    for (int n = 0; n < nplane; ++n) {
        double rho = 0.0, dt = 0.0, ds = 0.0;
        eos_point(TEMP[n], SALT[n], p, &rho, RHO_T ? &dt : nullptr, RHO_S ? &ds : nullptr);
        if (RHOOUT) RHOOUT[n] = rho;
        if (RHOFULL) RHOFULL[n] = rho;
        if (RHO_T) RHO_T[n] = dt;
        if (RHO_S) RHO_S[n] = ds;
    }
}

namespace {
Tile2 TEMPSFC, RHO1, RHOKM, RHOK;
Array<double, DI, DJ, D<1, 2>> TEMPK;
}

// Compares surface water, water of level k - 1 and water of level k, all at the pressure of level
// k, so compression does not pass for stratification. A positive difference means the lower water
// is denser, which is stable. Densities 1.025 above and 1.026 below give about 0.000975 times
// kpp_grav.
void buoydiff(Tile3& DBLOC, Tile3& DBSFC, const KppTrc& TRCR) {
    const auto& KB = var::bathyglo.KB;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            // Temperatures below -2 are raised for the density only; TRCR itself is unchanged.
            TEMPSFC(i, j) = std::max(TRCR(i, j, 1, 1), -2.0);
            TEMPK(i, j, 1) = TEMPSFC(i, j);
            DBSFC(i, j, 1) = 0.0;
        }
    // TEMPK keeps two levels in turn. Slot 1 already holds the surface, the level above k = 2.
    int kprev = 1, kcur = 2;
    for (int k = 2; k <= km; ++k) {
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) TEMPK(i, j, kcur) = std::max(TRCR(i, j, k, 1), -2.0);
        state(k, k, TEMPSFC.data(), &TRCR(1, 1, 1, 2), nullptr, RHO1.data(), nullptr, nullptr);
        state(k, k, &TEMPK(1, 1, kprev), &TRCR(1, 1, k - 1, 2), nullptr, RHOKM.data(), nullptr,
              nullptr);
        state(k, k, &TEMPK(1, 1, kcur), &TRCR(1, 1, k, 2), nullptr, RHOK.data(), nullptr,
              nullptr);
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                // Avoids dividing by a zero density.
                if (RHOK(i, j) == 0.0) {
                    DBSFC(i, j, k) = 0.0;
                    DBLOC(i, j, k - 1) = 0.0;
                } else {
                    DBSFC(i, j, k) = (1.0 - RHO1(i, j) / RHOK(i, j)) * kpp_grav;
                    DBLOC(i, j, k - 1) = (1.0 - RHOKM(i, j) / RHOK(i, j)) * kpp_grav;
                }
                // Level k lies below the floor, so the face above it has no water beneath. With KB
                // = 5, DBLOC(5) is cleared and DBLOC(4) is kept.
                if (KB(i, j) < k) DBLOC(i, j, k - 1) = 0.0;
            }
        std::swap(kprev, kcur);
    }
    // The loop above fills DBLOC only up to km - 1, and the last level has no neighbour below.
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) DBLOC(i, j, km) = 0.0;
}

}  // namespace physics
