// History accumulation and monthly history files.
#include "io.hpp"

namespace io {

void write_hist() {}

}  // namespace io
