// Breeding-vector rescaling (breeding mode only; the switch lbred stays 0).
#include "io.hpp"

namespace io {

void rescbred() {}

}  // namespace io
