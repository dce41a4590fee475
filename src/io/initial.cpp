// Initial-state file.
#include "io.hpp"

namespace io {

void write_init2nc() {}
void read_initnc() {}

}  // namespace io
