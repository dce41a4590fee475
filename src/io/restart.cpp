// Restart cadence and the stop at the last step.
#include <mpi.h>

#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

void restart() {
    using namespace var;
    // The run ends at its last step.
    if (scaglo.itf >= controglo.mxit) util::stop(0);
    util::log("save at day" + util::fI(scaglo.iday, 4) + ", year" + util::fI(scaglo.iyear, 3));
}

}  // namespace io
