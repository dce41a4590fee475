// Northern open boundary, bottom drag and the semi-implicit Coriolis and
// metric term on the provisional new level.
#include <algorithm>
#include <cmath>

#include "driver.hpp"
#include "var.hpp"

namespace driver {

using namespace var;

// Upwind exchange of the carried quantities through the northern edge of the
// domain (row 49 of the northern process row); the caller tests lopen and myid_y.
void northern_open_boundary() {
    auto& b = bglo;
    const auto& mt = metricglo;
    const auto& V = cgridglo.V;
    const double c0 = controglo.dt * 0.5;
    for (int k = 1; k <= 40; ++k) {
        for (int i = 2; i <= 81; ++i) {
            const double c = (((c0 * mt.ODY(49)) * mt.CSV(49)) * mt.OCS(49)) *
                             static_cast<double>(bathyglo.IN(i, 49, k));
            const double v = V(i, 49, k);
            const double a = (v + std::fabs(v)) * c;
            const double bb = c * (std::fabs(v) - v);
            for (const auto& q : carried) {
                auto& X2 = b.*q.X2;
                X2(i, 49, k) = (X2(i, 49, k) - (b.*q.XLF)(i, 49, k) * a) + X2(i, 50, k) * bb;
            }
        }
    }
}

// Quadratic drag on the old bottom velocity, at most 20 percent of it per step.
void bottom_drag() {
    auto& b = bglo;
    const double c0 = controglo.dt * controglo.drag;
    for (int j = 2; j <= 49; ++j) {
        for (int i = 2; i <= 81; ++i) {
            const int kb = bathyglo.KB(i, j);
            if (kb < 1) continue;
            const double u = b.U1(i, j, kb), v = b.V1(i, j, kb);
            const double d = ((c0 * zfsglo.ODZ(kb)) * static_cast<double>(bathyglo.IN(i, j, kb))) *
                             std::sqrt(u * u + v * v);
            const double r = std::min(0.2, d);
            b.U2(i, j, kb) = b.U2(i, j, kb) - b.U1(i, j, kb) * r;
            b.V2(i, j, kb) = b.V2(i, j, kb) - b.V1(i, j, kb) * r;
        }
    }
}

// Trapezoidal rotation over the leapfrog interval with f + u tan(lat) / radius.
void coriolis() {
    auto& b = bglo;
    const double h = controglo.dt * 0.5;
    for (int k = 1; k <= 40; ++k) {
        for (int j = 2; j <= 49; ++j) {
            for (int i = 2; i <= 81; ++i) {
                const double c = h * (b.TANPHI(j - 1) * b.ULF(i, j, k) + b.F(j - 1));
                const double r = 1.0 / (c * c + 1.0);
                const double a = c * b.V1(i, j, k) + b.U2(i, j, k);
                const double bb = b.V2(i, j, k) - c * b.U1(i, j, k);
                b.U2(i, j, k) = (c * bb + a) * r;
                b.V2(i, j, k) = r * (bb - c * a);
            }
        }
    }
}

}  // namespace driver
