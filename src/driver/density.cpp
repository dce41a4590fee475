// Density of the momentum equations and the hydrostatic pressure.
#include "driver.hpp"
#include "var.hpp"

namespace driver {

using namespace var;
using cnst::sp;

// In-situ density (g/cm^3) from the rational equation of state; every interior
// point of every level, land included.  Then the pressure at the level
// centres, integrated downward from the surface pressure.
void solve_hydrostatic_equation() {
    auto& b = bglo;
    const auto& Z = zfsglo.Z;
    const auto& ODZW = zfsglo.ODZW;
    const double g = controglo.g;
    for (int k = 1; k <= 40; ++k) {
        const double p = sp(0.001f) * Z(2 * k);
        for (int j = 2; j <= 49; ++j) {
            for (int i = 2; i <= 81; ++i) {
                double t = b.T2(i, j, k);
                if (t < sp(-1.8f)) t = sp(-1.8f);
                double s = b.S2(i, j, k);
                if (s > 41.0) s = 41.0;
                if (s < 0.0) s = 0.0;
                const double A =
                    ((p + sp(5884.817f)) +
                     ((sp(0.0004291133f) * t - sp(0.3191477f)) * t + sp(39.803734f)) * t) +
                    sp(2.6126277f) * s;
                const double B = (((sp(11.51588f) - sp(0.046331033f) * t) * t + sp(1747.4509f)) -
                                  (sp(0.01353985f) * t + sp(3.8542964f)) * s) +
                                 sp(0.7028423f) * A;
                b.RHO(i, j, k) = A / B;
            }
        }
    }
    const double gz = g * Z(2);
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) b.P(i, j, 1) = b.RHO(i, j, 1) * gz + b.P0(i, j);
    for (int k = 1; k <= 39; ++k) {
        const double c = (0.5 * g) / ODZW(k + 1);
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i)
                b.P(i, j, k + 1) = (b.RHO(i, j, k) + b.RHO(i, j, k + 1)) * c + b.P(i, j, k);
    }
}

}  // namespace driver
