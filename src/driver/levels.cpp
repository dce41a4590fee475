// The level loop of the step: surface fluxes, the four flux routines of each
// level and the leapfrog update of the carried quantities (var::carried).
#include "comm.hpp"
#include "driver.hpp"
#include "util.hpp"
#include "var.hpp"

namespace driver {

using namespace var;

// Flux through the sea surface into slot 1 of the vertical fluxes.
void surface_fluxes() {
    const auto& W = cgridglo.W;
    const bool on = controglo.lfsrf != 0;
    for (const auto& q : carried) {
        auto& FZ = flxglo.*q.FZ;
        const auto& X2 = bglo.*q.X2;
        for (int n = 1; n <= 48; ++n) {
            for (int m = 1; m <= 80; ++m) {
                if (on) {
                    const double w = W(m + 1, n + 1, 1);
                    FZ(m, n, 1) = w * X2(m + 1, n + 1, 1);
                } else {
                    FZ(m, n, 1) = 0.0;
                }
            }
        }
    }
}

namespace {

// The leapfrog update of one quantity at level k from its fluxes, with the
// quantity's pressure term (P, chosen before the loops).
template <Pressure P>
void update_level(const CarriedRow& q, int k, int top, int bot) {
    const auto& f = flxglo;
    auto& b = bglo;
    const auto& IN = bathyglo.IN;
    const auto& mt = metricglo;
    const double dt = controglo.dt;
    const double odz = zfsglo.ODZ(k);
    const auto& X1 = b.*q.X1;
    auto& X2 = b.*q.X2;
    const auto& FX = f.*q.FX;
    const auto& FY = f.*q.FY;
    const auto& FZ = f.*q.FZ;
    for (int j = 2; j <= 49; ++j) {
        const double g = mt.OCS(j) * mt.ODY(j);
        const double odx = mt.ODX(j);
        const double ody = mt.ODY(j);
        for (int i = 2; i <= 81; ++i) {
            const double c = static_cast<double>(IN(i, j, k)) * dt;
            const double dX = FX(i, j - 1) - FX(i - 1, j - 1);
            const double dY = FY(i - 1, j) - FY(i - 1, j - 1);
            const double dZ = FZ(i - 1, j - 1, bot) - FZ(i - 1, j - 1, top);
            double r;
            if constexpr (P == Pressure::east)
                r = ((dX + b.PX(i, j)) * odx + dY * g) + dZ * odz;
            else if constexpr (P == Pressure::north)
                r = ((dX * odx + dY * g) + ody * b.PY(i, j)) + dZ * odz;
            else
                r = (dX * odx + dY * g) + dZ * odz;
            X2(i, j, k) = X1(i, j, k) - r * c;
        }
    }
}

}  // namespace

void level_loop() {
    auto& bl = blank;
    int top = 1, bot = 2;
    {
        // the face differences of the pressure and the second halo, in one wait
        util::section(util::Section::exchanges);
        static comm::Group g = [] {
            comm::Group h;
            add_pressure_faces(h, 0);
            add_second_halo(h, 0);
            return h;
        }();
        form_pressure_faces();
        g.start();
        g.complete();
        util::section(util::Section::levels);
    }
    for (int k = 1; k <= 40; ++k) {
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 81; ++i) bl.DHX(i, j) = filterglo.DMX(i, j, k);
        for (int j = 1; j <= 49; ++j)
            for (int i = 1; i <= 82; ++i) bl.DHY(i, j) = filterglo.DMY(i, j, k);
        compute_pressure_gradient(k);
        compute_vertical_fluxes(k, bot);
        compute_longitudinal_fluxes(k);
        compute_latitudinal_fluxes(k);
        for (const auto& q : carried) {
            switch (q.pressure) {
                case Pressure::east: update_level<Pressure::east>(q, k, top, bot); break;
                case Pressure::north: update_level<Pressure::north>(q, k, top, bot); break;
                case Pressure::none:
                default: update_level<Pressure::none>(q, k, top, bot); break;
            }
        }
        const int s = top;
        top = bot;
        bot = s;
    }
}

}  // namespace driver
