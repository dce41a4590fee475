// Topography file.
#include "io.hpp"

namespace io {

void write_topo() {}

}  // namespace io
