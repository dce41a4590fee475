// Start-up set-up of configuration, grid, winds and level areas.
#include "driver.hpp"

namespace driver {

void set_windmix() {}
void set_rundata() {}
void set_zkb() {}
void set_surfwinds() {}
void set_area() {}

}  // namespace driver
