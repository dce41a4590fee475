// Ocean physics: KPP vertical mixing, short-wave profile, wind stress,
// Smagorinsky viscosity.
#pragma once

namespace physics {

void kppglo();                          // KPP mixing coefficients, every fifth step
void kppsrcglo(double* T2, double* S2); // KPP non-local tendencies, every step
void smagglo();                         // Smagorinsky viscosity, every fourth step
// Surface wind stress on level 1 of u, v (addresses of element (1, 1, 1)).
void windglo(double* u, double* v, const double& days, const double& dt, const double& odz1);

}  // namespace physics
