// The model time step.
#include "driver.hpp"

namespace driver {

void fsglo() {}

}  // namespace driver
