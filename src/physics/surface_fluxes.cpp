// Direct surface fluxes: one explicit step of the fresh-water and salt fluxes
// on the surface salinity and of the heat flux on the surface temperature.
#include "physics.hpp"
#include "var.hpp"

namespace physics {

void salsurfglo(double* S) {
    cnst::Field3 s{S};
    const auto& ev = var::evapglo;
    const double a = ((var::controglo.dt * var::zfsglo.ODZ(1)) / 1000.0) * 100.0;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i)
            s(i + 1, j + 1, 1) =
                ((0.0 - (ev.EVAPO(i, j) + ev.PREC(i, j)) * 34.7) + ev.SALT(i, j)) * a +
                s(i + 1, j + 1, 1);
}

void qsurfglo(double* T) {
    cnst::Field3 t{T};
    const auto& QDOT = var::heatglo.QDOT;
    const double b = (var::controglo.dt * var::zfsglo.ODZ(1)) / 40998.96091461182;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) t(i + 1, j + 1, 1) = QDOT(i, j) * b + t(i + 1, j + 1, 1);
}

}  // namespace physics
