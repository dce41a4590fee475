// Surface wind stress as a momentum forcing of the top level.
#include "physics.hpp"
#include "util.hpp"
#include "var.hpp"

namespace physics {

using namespace var;

// u, v: addresses of element (1, 1, 1) of 82 x 50 x 40 fields; only level 1 of
// the interior changes.  The monthly stress is interpolated to the current
// time with the month weights of the step.
void windglo(double* u, double* v, const double& days, const double& dt, const double& odz1) {
    util::out0(util::free_line("days = ", days));
    cnst::Plane U{u}, V{v};
    const auto& w = windsglo;
    const double w1 = klimatglo.WGT1, w2 = klimatglo.WGT2;
    const int m1 = klimatglo.MON1, m2 = klimatglo.MON2;
    const double f = dt * odz1;
    for (int j = 2; j <= 49; ++j) {
        for (int i = 2; i <= 81; ++i) {
            U(i, j) = (w1 * w.TAUX(i - 1, j - 1, m1) + w2 * w.TAUX(i - 1, j - 1, m2)) * f + U(i, j);
            V(i, j) = (w1 * w.TAUY(i - 1, j - 1, m1) + w2 * w.TAUY(i - 1, j - 1, m2)) * f + V(i, j);
        }
    }
}

}  // namespace physics
