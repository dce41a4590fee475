// Climatology, initial state and the land fill of a cold start.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "comm.hpp"
#include "driver.hpp"
#include "driver/startup.hpp"
#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace driver {

using namespace var;
using cnst::sp;

// Builds the starting tracer state from the monthly climatology. set_seasonal_data reads months 1
// to 12, and each is summed into S2 and T2 and also kept in SCLIS and TCLIS; the sums then become
// annual means, which must exist before the cold-start or restart branch runs. Both branches end
// with the wall rows reset to climatology. eliminate_spurious_values is a separate cold-start step
// that replaces land values of the top two levels by neighbour averages.
std::string fE1(double v, int w, int d) { return util::fES(v, w, d); }

// S2 and T2 serve as accumulators here, so they must be zero before the first month and hold the
// full mean only after all twelve calls.
void add_climatology_month(int m) {
    const double w = sp(1.0f / 12.0f);
    auto& c = climatglo;
    auto& b = bglo;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                b.S2(i, j, k) = b.S2(i, j, k) + c.SCLIM(i, j, k) * w;
                b.T2(i, j, k) = b.T2(i, j, k) + c.TCLIM(i, j, k) * w;
                // The floor comes after the sum, so the annual mean sees the raw surface salinity
                // while S1 and SCLIS get the raised one: 32.4 adds 32.4 / 12 to S2 but is stored
                // as 33.0.
                if (k == 1) c.SCLIM(i, j, 1) = std::max(33.0, c.SCLIM(i, j, 1));
                // January goes straight into time level 1, where cold_start_state expects to find
                // it.
                if (m == 1) {
                    b.S1(i, j, k) = c.SCLIM(i, j, k);
                    b.T1(i, j, k) = c.TCLIM(i, j, k);
                }
                c.SCLIS(i, j, k, m) = c.SCLIM(i, j, k);
                c.TCLIS(i, j, k, m) = c.TCLIM(i, j, k);
            }
}

// Overwrites the last month read, still in SCLIM and TCLIM, with the annual means. Clearing S2 and
// T2 gives them back to the model as time-level fields.
void finish_annual_means() {
    auto& c = climatglo;
    auto& b = bglo;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                c.SCLIM(i, j, k) = b.S2(i, j, k);
                c.TCLIM(i, j, k) = b.T2(i, j, k);
                b.S2(i, j, k) = 0.0;
                b.T2(i, j, k) = 0.0;
            }
}

void cold_start_state() {
    auto& b = bglo;
    auto& c = climatglo;
    // Tracers with a climatology take its January on all three levels (level 1
    // holds it already), the other tracers start at zero; u and v stay at rest.
    for (const auto& q : carried) {
        if (q.lateral != Lateral::tracer) continue;
        auto& X1 = b.*q.X1;
        auto& X2 = b.*q.X2;
        auto& XLF = b.*q.XLF;
        const bool clim = q.climatology != nullptr;
        for (int k = 1; k <= 40; ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) {
                    // Level 1 must be settled first, because the other two levels are copied from
                    // it.
                    if (!clim) X1(i, j, k) = 0.0;
                    XLF(i, j, k) = X1(i, j, k);
                    X2(i, j, k) = X1(i, j, k);
                }
    }
    // whole steps of a month
    const double q30 = static_cast<double>(
        static_cast<long long>(static_cast<double>(cnst::calendar.month_days) * controglo.daodt));
    const auto& IN = bathyglo.IN;
    // QAVG becomes the surface temperature change per step from one month to the next, with
    // December paired with January. A rise of 1.5 over 1500 steps gives 0.001; land points give
    // zero through IN. The indices shift by one because QAVG has no halo.
    for (int m = 1; m <= 12; ++m) {
        const int m2 = m == 12 ? 1 : m + 1;
        c.NSOMBO(m) = 2;
        controglo.evap = 0.0;
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i)
                c.QAVG(i - 1, j - 1, m) =
                    (IN(i, j, 1) * (c.TCLIS(i, j, 1, m2) - c.TCLIS(i, j, 1, m))) / q30;
    }
}

// Only processes on the southern or northern edge have a wall row, 1 or 50; for the others j stays
// 0 and nothing is written. All three time levels are set alike, so the leapfrog scheme starts
// without a jump there.
void hold_wall_rows() {
    auto& b = bglo;
    const auto& c = climatglo;
    int j = 0;
    if (mpicomm.myid_y == 0) j = 1;
    if (mpicomm.myid_y == cnst::north_row) j = 50;
    if (j == 0) return;
    for (const auto& q : carried) {
        if (q.climatology == nullptr) continue;
        const auto& M = c.*q.climatology;
        for (int k = 1; k <= 40; ++k)
            for (int i = 1; i <= 82; ++i) {
                (b.*q.X1)(i, j, k) = M(i, j, k);
                (b.*q.X2)(i, j, k) = M(i, j, k);
                (b.*q.XLF)(i, j, k) = M(i, j, k);
            }
    }
}

namespace {

// The cold-start run header of every log file.
void write_run_header() {
    const auto& c = controglo;
    // One blank plus a field of width 9 gives columns ten characters wide.
    auto e = [](double v) { return std::string(" ").append(fE1(v, 9, 2)); };
    util::log("case " + title.case_.str() + " (" + title.describ.str() + ")");
    util::log("----------");
    util::log(" lrstrt   mxit   i0   j0   k0 ktrm");
    util::log(util::fI(c.lrstrt, 9) + util::fI(c.mxit, 9) + util::fI(82, 5) + util::fI(50, 5) +
              util::fI(41, 5) + util::fI(c.ktrm, 5));
    util::log("");
    util::log("        dt      fltw       tlz");
    util::log(e(c.dt) + e(c.fltw) + e(c.tlz));
    util::log("");
    util::log("       g       dm0       de0      dmz0      rzmx      drag");
    util::log(e(c.g) + e(c.dm0) + e(c.de0) + e(c.dmz0) + e(c.rzmx) + e(c.drag));
}

}  // namespace

void set_seasonal_data() {
    for (int m = 1; m <= 12; ++m) {
        util::out0("month" + util::fI(m, 3) + " in bounds");
        io::rdnc_levitus(m);
        add_climatology_month(m);
    }
    finish_annual_means();

    if (controglo.lrstrt == 0) {
        util::out0(util::free_line("write ncf initial"));
        io::write_init2nc();
        cold_start_state();
        write_run_header();
        io::rdnc_zkb2();
    } else {
        set_seasonal_restart();
    }
    // This runs after both branches because each of them may have put other values into the wall
    // rows.
    hold_wall_rows();
}

// Gives each interior land point the mean of its four neighbours, land or wet: 10, 12, 11 and 15
// give 12. The halo of S1 and T1 must be current on entry. The extremes cover this tile's land
// points only, and with no land they keep their start values of 1.0e8 and -1.0e8.
void fill_land_level(int k, double& tmin, double& tmax, double& smin, double& smax) {
    auto& SCR = scratchglo.SCR;
    auto& b = bglo;
    const auto& IN = bathyglo.IN;
    tmin = smin = 1.0e8;
    tmax = smax = -1.0e8;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            if (IN(i, j, k) != 0) continue;
            SCR(i, j, 1) =
                (b.S1(i + 1, j, k) + b.S1(i - 1, j, k) + b.S1(i, j - 1, k) + b.S1(i, j + 1, k)) *
                0.25;
            if (SCR(i, j, 1) <= smin) smin = SCR(i, j, 1);
            if (SCR(i, j, 1) >= smax) smax = SCR(i, j, 1);
            SCR(i, j, 2) =
                (b.T1(i + 1, j, k) + b.T1(i - 1, j, k) + b.T1(i, j - 1, k) + b.T1(i, j + 1, k)) *
                0.25;
            if (SCR(i, j, 2) <= tmin) tmin = SCR(i, j, 2);
            if (SCR(i, j, 2) >= tmax) tmax = SCR(i, j, 2);
        }
    // Writing back in a second pass keeps every average on the old values; updating in place would
    // make the result depend on loop order.
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            if (IN(i, j, k) != 0) continue;
            b.S1(i, j, k) = SCR(i, j, 1);
            b.T1(i, j, k) = SCR(i, j, 2);
        }
}

// A restarted run keeps the values it read. Only interior points are filled, so each level needs
// its halo exchanged afterwards.
void eliminate_spurious_values() {
    if (controglo.lrstrt != 0) return;
    for (int k = 1; k <= 2; ++k) {
        double tmin, tmax, smin, smax;
        fill_land_level(k, tmin, tmax, smin, smax);
        comm::mpi_exch_2d_r4(&bglo.T1(1, 1, k));
        comm::mpi_exch_2d_r4(&bglo.S1(1, 1, k));
        util::out0("n,k,tmin,tmax,smin,smax:" + util::fI(1, 5) + util::fI(k, 3) +
                   util::fF(tmin, 7, 3) + util::fF(tmax, 7, 3) + util::fF(smin, 7, 3) +
                   util::fF(smax, 7, 3));
    }
}

}  // namespace driver
