// Smagorinsky viscosity: a lateral viscosity from the deformation of the face
// velocities, averaged to the faces on top of the background value.
#include <cmath>

#include "comm.hpp"
#include "physics.hpp"
#include "var.hpp"

namespace physics {

using namespace var;

void smagglo() {
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    auto& M = metricglo;
    auto& IN = bathyglo.IN;
    auto& SCR = scratchglo.SCR;
    auto& DMX = filterglo.DMX;
    auto& DMY = filterglo.DMY;
    auto& m = mpicomm;
    const double c = cnst::sp(0.12f);  // 0.11999999731779099
    const double dm0 = controglo.dm0;

    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                const double d1 = (U(i, j, k) - U(i - 1, j, k)) * M.ODX(j);
                const double d2 = (M.CSV(j) * V(i, j, k) - M.CSV(j - 1) * V(i, j - 1, k)) *
                                  (M.OCS(j) * M.ODY(j));
                SCR(i, j, k) =
                    ((M.DX(j) * c) * M.DY(j)) * IN(i, j, k) * std::sqrt(d1 * d1 + d2 * d2);
            }

    // halo of planes 1..40, columns first, then whole rows
    {
        static comm::Group g = [] {
            comm::Group h;
            h.halo(comm::box(scratchglo.SCR).levels(cnst::km), 0);
            return h;
        }();
        g.start();
        g.complete();
    }

    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 81; ++i) DMX(i, j, k) = (SCR(i, j, k) + SCR(i + 1, j, k)) * 0.5 + dm0;
    for (int k = 1; k <= 40; ++k) {
        for (int j = 1; j <= m.jv_end; ++j)
            for (int i = 1; i <= 82; ++i) DMY(i, j, k) = (SCR(i, j, k) + SCR(i, j + 1, k)) * 0.5 + dm0;
        // the northern edge row: row 48's own viscosity, unaveraged
        if (m.jv_end == 48)
            for (int i = 1; i <= 82; ++i) DMY(i, 49, k) = dm0 + SCR(i, 48, k);
    }
}

}  // namespace physics
