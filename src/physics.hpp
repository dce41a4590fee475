// Ocean physics: KPP vertical mixing, short-wave profile, wind stress,
// Smagorinsky viscosity.
#pragma once

namespace physics {}  // namespace physics
