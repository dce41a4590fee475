// The initial state of a restarted run.
#include "driver.hpp"

namespace driver {

void set_seasonal_restart() {}

}  // namespace driver
