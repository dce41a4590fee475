// Short-wave absorption profile: two exponential bands (red and blue-green,
// clear open-ocean water), normalised over the wet levels of each column.
#include <cmath>

#include "comm.hpp"
#include "physics.hpp"
#include "util.hpp"
#include "var.hpp"

namespace physics {

using namespace cnst;
using cnst::j0;  // not the Bessel function of <cmath>

// Builds the share of short-wave heat for each level, so a wet column sums to one. TEMP is touched
// only when lheat is nonzero.
void qvolumeglo(double* TEMP, Tile3& PROFILE, int lheat) {
    const auto& IN = var::bathyglo.IN;
    const auto& zf = var::zfsglo;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            double sum = 0.0;
            for (int k = 1; k <= km; ++k) {
                // Centimetres of depth to negative metres, so both exponentials decay downward.
                const double z = zf.Z(2 * k) / (-100.0);
                PROFILE(i, j, k) = (IN(i, j, k) * zf.ODZ(k)) *
                                   (std::exp(z / 0.35) * 0.58 + std::exp(z / 23.0) * 0.42000000000000004);
                sum = sum + PROFILE(i, j, k);
            }
            // A land column sums to zero and gets a zero profile instead of a division by zero.
            if (sum > 1e-06)
                for (int k = 1; k <= km; ++k) PROFILE(i, j, k) = PROFILE(i, j, k) / sum;
            else
                for (int k = 1; k <= km; ++k) PROFILE(i, j, k) = 0.0;
        }
    if (lheat == 0) return;

    // Heating through the profile, with the global budget.
    const auto& QDOT = var::heatglo.QDOT;
    const auto& QDOT2 = var::heatglo.QDOT2;
    Field3 T{TEMP};
    double q1 = 0.0, q2 = 0.0, a = 0.0;
    for (int j = 2; j <= j0 - 1; ++j)
        for (int i = 2; i <= i0 - 1; ++i) q2 = q2 + IN(i, j, 1) * QDOT2(i - 1, j - 1);
    q2 = comm::global_sum(q2);
    for (int j = 2; j <= j0 - 1; ++j)
        for (int i = 2; i <= i0 - 1; ++i) q1 = q1 + IN(i, j, 1) * QDOT(i - 1, j - 1);
    q1 = comm::global_sum(q1);
    for (int k = 1; k <= km; ++k) {
        // Converts W/m^2 into a temperature change over one step. With dt 3600, ODZ 0.001, a flux
        // of 200 and a share of 0.3, the level warms by about 0.0053.
        const double f = (var::controglo.dt * zf.ODZ(k)) / 40998.96091461182;
        for (int j = 2; j <= j0 - 1; ++j)
            for (int i = 2; i <= i0 - 1; ++i) {
                T(i, j, k) = f * QDOT2(i - 1, j - 1) * PROFILE(i, j, k) * IN(i, j, k) + T(i, j, k);
                // Sums the flux actually put into the water. Where the profiles sum to one it
                // matches q2 up to rounding, which the printed line lets one check.
                a = a + QDOT2(i - 1, j - 1) * PROFILE(i, j, k) * IN(i, j, k);
            }
    }
    a = comm::global_sum(a);
    util::out0(util::free_line("TOTALQ:", q1, q2, a));
}

}  // namespace physics
