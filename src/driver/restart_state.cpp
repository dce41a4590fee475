// The initial state of a restarted run: the restart set, the annual means of
// the cold start, and the step count for the present time step.
#include <cmath>
#include <string>

#include "comm.hpp"
#include "driver.hpp"
#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace driver {

void set_seasonal_restart() {
    using namespace var;
    auto& cl = climatglo;
    util::out0(util::free_line("read rerun file", mpicomm.myid, scaglo.itf));
    io::read_rerun();
    comm::mpi_exch_3d_r4(cgridglo.U.data());
    comm::mpi_exch_3d_r4(cgridglo.V.data());
    comm::mpi_exch_2d_r8(sevp.X.data());

    util::out0(util::free_line("read ncf initial"));
    io::read_initnc();
    comm::mpi_exch_3d_r4(cl.TCLIM.data());
    comm::mpi_exch_3d_r4(cl.SCLIM.data());

    adjust_restart_step();
}

// The step count of the restart set carried over to the present time step
// (the per-step heat-flux increments scaled with it), and the counters that
// depend on the model day.  Messages and log lines from process 0.
void adjust_restart_step() {
    using namespace var;
    auto& s = scaglo;
    auto& c = controglo;
    auto& cl = climatglo;
    const bool p0 = mpicomm.myid == 0;
    auto both0 = [&](const std::string& line) {
        if (!p0) return;
        util::out(line);
        util::log(line);
    };
    // A step count for the present step length.  The set must hold a positive,
    // finite model time whose step count fits the counter.
    const int itf_old = s.itf;
    const double days = s.days;
    const double steps = days * c.daodt + 0.5;
    if (!(std::isfinite(days) && days > 0.0 && itf_old > 0 && c.daodt > 0.0 &&
          std::isfinite(steps) && steps < 2147483647.0)) {
        const std::string m = util::free_line("cannot restart: the restart set holds itf =",
                                              itf_old, "and days =", days, "for daodt =",
                                              c.daodt);
        util::out0(m);
        util::log(m);
        util::stop(1);
    }
    const double daodt_old = static_cast<double>(itf_old) / days;
    const int itf_new = static_cast<int>(steps);
    if (itf_new != itf_old) {
        const double r = daodt_old / c.daodt;
        both0("dtnew/dtold=" + util::fF(r, 6, 3));
        for (int m = 1; m <= 12; ++m)
            for (int j = 1; j <= 48; ++j)
                for (int i = 1; i <= 80; ++i) cl.QAVG(i, j, m) = cl.QAVG(i, j, m) * r;
        both0("");
        both0("time step # changed from" + util::fI(itf_old, 7) + " to" + util::fI(itf_new, 7) +
              " at restart to reflect dt change");
    }
    util::out0("itf,days,daodt_new,daodt_old" + util::fI(itf_new, 8) + util::fF(days, 8, 1) +
               util::fF(c.daodt, 8, 1) + util::fF(daodt_old, 8, 1));
    // sum5y sums five years; the month weights stay at 2 for the first years
    const int year = cnst::calendar.year_days();
    if (static_cast<long long>(days + cnst::sp(0.01f)) % (5 * year) == 0) c.sum5y = 0.0;
    s.itf = itf_new;
    if (static_cast<long long>(days + cnst::sp(0.1f)) <= cnst::calendar.learn_years * year)
        for (int m = 1; m <= 12; ++m) cl.NSOMBO(m) = 2;

    both0("");
    both0("restart data read for time step " + util::fI(s.itf, 9) + ", day " +
          util::fF(days, 8, 2));
    std::string ns = "nsombo:";
    for (int m = 1; m <= 12; ++m) ns += util::fI(cl.NSOMBO(m), 3);
    both0(ns);
}

}  // namespace driver
