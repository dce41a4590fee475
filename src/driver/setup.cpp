// Start-up set-up of configuration, grid, winds and level areas.
#include <string>

#include "comm.hpp"
#include "driver.hpp"
#include "driver/startup.hpp"
#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace driver {

using namespace var;

// Reads the settings, depths and winds at start-up and derives step counts, wet-point totals and
// level areas from them. Order matters: set_zkb divides by the time step, and set_surfwinds and
// set_area need the wet mask IN. The small addition before truncation here keeps a step count just
// under a whole number from losing a step: 95.99995 gives 96, not 95.
int steps_per_day(double daodt) { return static_cast<int>(daodt + cnst::sp(1.0e-4f)); }

void set_windmix() { io::rdnc_windmix(); }

void set_rundata() {
    io::rdnc_rundata();
    io::check_settings();
    scaglo.nday = steps_per_day(controglo.daodt);
}

void set_zkb() {
    io::rdnc_zkb();
    // KB indexes the vertical grid: refuse a column outside 0..40 levels.
    auto& b = bathyglo;
    // Zero means no bad column, which works because tile indices start at 1.
    int bad_i = 0, bad_j = 0;
    for (int j = 1; j <= 50 && !bad_i; ++j)
        for (int i = 1; i <= 82; ++i)
            if (b.KB(i, j) < 0 || b.KB(i, j) > 40) {
                bad_i = i;
                bad_j = j;
                break;
            }
    // A process with a bad column offers 0, the others 1, so a minimum of 0 tells all of them to
    // stop together while only the winning rank reports its column.
    const comm::ValueRank first = comm::global_minloc(bad_i ? 0 : 1);
    if (first.value == 0) {
        if (first.rank == mpicomm.myid) {
            const std::string m = "\"kb\" of " + io::zkb_file + " holds " +
                                  std::to_string(b.KB(bad_i, bad_j)) + " at tile point (" +
                                  std::to_string(bad_i) + ", " + std::to_string(bad_j) +
                                  ") of process " + std::to_string(mpicomm.myid) +
                                  ": the number of wet levels must lie in 0..40";
            util::out(m);
            util::log(m);
        }
        util::stop(1);
    }
    scaglo.qfac = 41679.359375 / (controglo.dt * zfsglo.ODZ(1));
}

void set_surfwinds() {
    io::rdnc_winds();
    auto& w = windsglo;
    const auto& IN = bathyglo.IN;
    for (int m = 1; m <= 12; ++m)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) {
                const double in = IN(i + 1, j + 1, 1);
                w.TAUX(i, j, m) = 10.0 * in * w.TAUX(i, j, m);
                w.TAUY(i, j, m) = 10.0 * in * w.TAUY(i, j, m);
            }
    // Halo points are left out, since they belong to neighbouring tiles and would be counted twice
    // in the global sum.
    i4 local = 0;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) local += IN(i, j, 1);
    scaglo.nwet = comm::global_sum(local);
}

// Cell area depends on the row alone, so it is formed once per row and added for wet cells only;
// A(k) is the total over all processes.
void set_area() {
    const auto& m = metricglo;
    const auto& IN = bathyglo.IN;
    for (int k = 1; k <= 40; ++k) {
        double s = 0.0;
        for (int j = 2; j <= 49; ++j) {
            const double area = m.DX(j) * m.DY(j);
            for (int i = 2; i <= 81; ++i) s += IN(i, j, k) * area;
        }
        metricglo.A(k) = comm::global_sum(s);
    }
}

}  // namespace driver
