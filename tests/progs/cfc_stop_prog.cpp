// Drives the CFC-11 exchange and its readers on 24 processes.
//   cfc_stop_prog SCENARIO    (run in a directory with data/)
// Scenarios: "gas" (read the gas forcing), "atm" (read the history; process 7
// works in the directory alt/ instead), "run" (the exchange at day 0.5 and at
// the year changes up to day 3240, the surface temperature 10 + 0.5 x rank).
// Prints "returned" and exits 0 if the routines come back.
#include <unistd.h>

#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "physics.hpp"
#include "util.hpp"
#include "var.hpp"

namespace {
cnst::Tile3 C, T, S;
double A1[80 * 48 * 12], A2[80 * 48 * 12], A3[80 * 48 * 12];
double YEAR[99], P11[198], P12[198];
}  // namespace

int main(int argc, char** argv) {
    util::set_fp_mode();
    comm::init_comm();
    comm::mpi_grid_gen();
    const std::string sc = argc > 1 ? argv[1] : "";
    const int me = var::mpicomm.myid;
    if (sc == "gas") {
        io::read_gas(A1, A2, A3);
    } else if (sc == "atm") {
        if (me == 7 && chdir("alt") != 0) util::stop(2);
        physics::read_cfcatm(2, 31, 99, YEAR, P11, P12);
    } else if (sc == "run") {
        for (int j = 1; j <= 50; ++j) var::metricglo.YDEG(j) = -80.0 + 160.0 * (48 * var::mpicomm.myid_y + j - 1) / 289.0;
        for (int k = 1; k <= 40; ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) {
                    var::bathyglo.IN(i, j, k) = 1;
                    T(i, j, k) = 10.0 + 0.5 * me;
                    S(i, j, k) = 35.0;
                    C(i, j, k) = 0.0;
                }
        physics::cfcsurf(C.data(), T.data(), S.data(), 0.5, 3600.0, 1.0e-3);
        for (int y = 1; y <= 9; ++y) {
            physics::cfcsurf(C.data(), T.data(), S.data(), 360.0 * y, 3600.0, 1.0e-3);
            const auto& s = physics::cfcsurf_save;
            util::out0(util::free_line("extremes", s.STMAX, s.STMIN));
        }
    }
    util::out("returned");
    util::stop(0);
}
