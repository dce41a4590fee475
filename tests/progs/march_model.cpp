// The model's start-up and its time steps 1..mxit as the program runs them
// (without the history and restart handling), then rank 0 writes state.bin:
// the 24 tiles (82 x 50, rank order) of the surface-pressure increment X, the
// surface pressure P0, and the surface-level U2, V2, T2, S2, in this order.
// Used by tests/e2e/test_march.py to compare the two solvers in the model.
#include <mpi.h>

#include <cstdio>
#include <vector>

#include "driver.hpp"
#include "prog.hpp"
#include "util.hpp"
#include "var.hpp"

using namespace var;

int main() {
    util::set_fp_mode();
    prog::init();
    auto& s = scaglo;
    s.it0 = s.itf;
    fullopt.navg = 30;
    fullopt.wavg = 1.0 / static_cast<double>(30 * s.nday);
    for (s.itf = s.it0 + 1; s.itf <= controglo.mxit; ++s.itf) {
        prog::calendar(s.itf, controglo.daodt, s.days, s.iyear, s.iday);
        MPI_Barrier(mpicomm.comm_cart);
        driver::fsglo();
        MPI_Barrier(mpicomm.comm_cart);
        util::check_blowup();
    }
    const double* planes[6] = {sevp.X.data(), bglo.P0.data(), bglo.U2.data(), bglo.V2.data(),
                               bglo.T2.data(), bglo.S2.data()};
    std::vector<double> all(mpicomm.myid == 0 ? 6 * 24 * 4100 : 1);
    for (int k = 0; k < 6; ++k)
        MPI_Gather(planes[k], 4100, MPI_DOUBLE, all.data() + (mpicomm.myid == 0 ? k * 24 * 4100 : 0),
                   4100, MPI_DOUBLE, 0, mpicomm.comm_cart);
    if (mpicomm.myid == 0) {
        std::FILE* f = std::fopen("state.bin", "wb");
        std::fwrite(all.data(), 8, all.size(), f);
        std::fclose(f);
    }
    util::stop(0);
}
