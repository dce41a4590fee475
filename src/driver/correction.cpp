// Face velocities, the surface-pressure correction loop, back-interpolation.
#include "driver.hpp"

namespace driver {

void interpolate_to_faces() {}
void surface_pressure_correction() {}
void interpolate_to_centres() {}
void remove_mean_surface_pressure() {}
void fill_surface_land() {}

}  // namespace driver
