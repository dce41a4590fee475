// The restart file set: writer and reader.
#include "io.hpp"

namespace io {

void write_rerun() {}
void read_rerun() {}

}  // namespace io
