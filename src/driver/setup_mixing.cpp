// Restoring weights, lateral viscosity and extra vertical viscosity.
#include "driver.hpp"

namespace driver {

void set_ts_nudging() {}
void set_lateral_mixing() {}
void set_extra_vertical_eddy_viscosity() {}

}  // namespace driver
