// Drives the blow-up check on 24 processes with a prepared surface velocity.
//   blowup_prog SCENARIO    (run in a directory with data/)
// Scenarios: "pass999" (range 999), "fire1000" (range 1000), "nan" (a
// non-number at one wet point), "landtile" (one process all land, every ocean
// velocity in 600..1500: the range is 1500).  Exits 0 when the check passes.
#include <cmath>
#include <cstring>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

using namespace var;

int main(int argc, char** argv) {
    util::set_fp_mode();
    comm::init_comm();
    comm::mpi_grid_gen();
    io::init_io();
    const std::string sc = argc > 1 ? argv[1] : "";
    scaglo.itf = 77;
    auto& b = bglo;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                bathyglo.IN(i, j, k) = 1;
                b.U2(i, j, k) = 1.0 + i;
                b.V2(i, j, k) = 0.0;
                b.T2(i, j, k) = 10.0 + k;
                b.S2(i, j, k) = 35.0;
            }
    // Halo points carry huge values: they must not take part.
    for (int j = 1; j <= 50; ++j) b.V2(1, j, 1) = b.V2(82, j, 1) = 1.0e6;
    const int me = mpicomm.myid;
    if (sc == "pass999" || sc == "fire1000") {
        if (me == 5) b.V2(3, 4, 1) = -400.0;    // minimum at window point (2, 3)
        if (me == 17) b.V2(40, 30, 1) = sc == "pass999" ? 599.0 : 600.0;
    } else if (sc == "nan") {
        if (me == 9) b.V2(10, 10, 1) = std::nan("");
    } else if (sc == "landtile") {
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) b.V2(i, j, 1) = 600.0 + i;
        if (me == 0) {
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) bathyglo.IN(i, j, 1) = 0;
        }
        if (me == 3) b.V2(50, 20, 1) = 1500.0;
    }
    util::check_blowup(io::blow_check_file);
    util::stop(0);
}
