// The level loop of the step: surface fluxes, the four flux routines of each
// level and the leapfrog update of u, v, S, T and C.
#include "driver.hpp"
#include "var.hpp"

namespace driver {

using namespace var;

// Flux through the sea surface into slot 1 of the vertical fluxes.
void surface_fluxes() {
    auto& f = flxglo;
    auto& b = bglo;
    const auto& W = cgridglo.W;
    const bool on = controglo.lfsrf != 0;
    for (int n = 1; n <= 48; ++n) {
        for (int m = 1; m <= 80; ++m) {
            if (on) {
                const double w = W(m + 1, n + 1, 1);
                f.UZ(m, n, 1) = w * b.U2(m + 1, n + 1, 1);
                f.VZ(m, n, 1) = w * b.V2(m + 1, n + 1, 1);
                f.SZ(m, n, 1) = w * b.S2(m + 1, n + 1, 1);
                f.TZ(m, n, 1) = w * b.T2(m + 1, n + 1, 1);
                f.CFCZ(m, n, 1) = w * b.C2(m + 1, n + 1, 1);
            } else {
                f.UZ(m, n, 1) = 0.0;
                f.VZ(m, n, 1) = 0.0;
                f.SZ(m, n, 1) = 0.0;
                f.TZ(m, n, 1) = 0.0;
                f.CFCZ(m, n, 1) = 0.0;
            }
        }
    }
}

void level_loop() {
    auto& f = flxglo;
    auto& b = bglo;
    auto& bl = blank;
    const auto& IN = bathyglo.IN;
    const auto& mt = metricglo;
    const auto& ODZ = zfsglo.ODZ;
    const double dt = controglo.dt;
    int top = 1, bot = 2;
    exchange_pressure_faces();
    exchange_second_halo();
    for (int k = 1; k <= 40; ++k) {
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 81; ++i) bl.DHX(i, j) = filterglo.DMX(i, j, k);
        for (int j = 1; j <= 49; ++j)
            for (int i = 1; i <= 82; ++i) bl.DHY(i, j) = filterglo.DMY(i, j, k);
        compute_pressure_gradient(k);
        compute_vertical_fluxes(k, bot);
        compute_longitudinal_fluxes(k);
        compute_latitudinal_fluxes(k);
        const double odz = ODZ(k);
        for (int j = 2; j <= 49; ++j) {
            const double g = mt.OCS(j) * mt.ODY(j);
            const double odx = mt.ODX(j);
            const double ody = mt.ODY(j);
            for (int i = 2; i <= 81; ++i) {
                const double c = static_cast<double>(IN(i, j, k)) * dt;
                auto dX = [&](const FluxX& q) { return q(i, j - 1) - q(i - 1, j - 1); };
                auto dY = [&](const FluxY& q) { return q(i - 1, j) - q(i - 1, j - 1); };
                auto dZ = [&](const FluxZ& q) { return q(i - 1, j - 1, bot) - q(i - 1, j - 1, top); };
                b.U2(i, j, k) = b.U1(i, j, k) -
                    (((dX(f.UX) + b.PX(i, j)) * odx + dY(f.UY) * g) + dZ(f.UZ) * odz) * c;
                b.V2(i, j, k) = b.V1(i, j, k) -
                    (((dX(f.VX) * odx + dY(f.VY) * g) + ody * b.PY(i, j)) + dZ(f.VZ) * odz) * c;
                b.S2(i, j, k) = b.S1(i, j, k) -
                    ((dX(f.SX) * odx + dY(f.SY) * g) + dZ(f.SZ) * odz) * c;
                b.T2(i, j, k) = b.T1(i, j, k) -
                    ((dX(f.TX) * odx + dY(f.TY) * g) + dZ(f.TZ) * odz) * c;
                b.C2(i, j, k) = b.C1(i, j, k) -
                    ((dX(f.CFCX) * odx + dY(f.CFCY) * g) + dZ(f.CFCZ) * odz) * c;
            }
        }
        const int s = top;
        top = bot;
        bot = s;
    }
}

}  // namespace driver
