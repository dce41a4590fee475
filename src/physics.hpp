// Ocean physics: KPP vertical mixing, short-wave profile, wind stress,
// Smagorinsky viscosity.
#pragma once

namespace physics {

void kppglo();                          // KPP mixing coefficients, every fifth step
void kppsrcglo(double* T2, double* S2); // KPP non-local tendencies, every step
void smagglo();                         // Smagorinsky viscosity, every fourth step

}  // namespace physics
