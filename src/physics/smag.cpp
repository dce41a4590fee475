// Smagorinsky viscosity.
#include "physics.hpp"

namespace physics {

void smagglo() {}

}  // namespace physics
