// Climatology, initial state and the land fill of a cold start.
#include "driver.hpp"

namespace driver {

void set_seasonal_data() {}
void eliminate_spurious_values() {}

}  // namespace driver
