// Runs the start-up and N whole time steps on 24 processes in a prepared run
// directory of a resting ocean, then checks that it stayed at rest: |u|, |v|
// below 1e-2 cm/s, T and S within 0.05 of their start, and every time level
// of every carried quantity finite.
//   step_prog N
// Prints one verdict line from process 0 and exits 0 when every process passes.
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "prog.hpp"
#include "util.hpp"
#include "var.hpp"

using namespace var;

static cnst::Tile3 T0, S0;

int main(int argc, char** argv) {
    util::set_fp_mode();
    const int steps = argc > 1 ? std::atoi(argv[1]) : 1;
    prog::init();
    auto& b = bglo;
    T0 = b.T2;
    S0 = b.S2;
    prog::begin_steps();
    for (int itf = scaglo.it0 + 1; itf <= scaglo.it0 + steps; ++itf) prog::advance(itf);
    double umax = 0.0, tdev = 0.0;
    int bad = 0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                for (const auto& q : carried)
                    for (auto X : {q.X1, q.X2, q.XLF}) bad += !std::isfinite((b.*X)(i, j, k));
                if (bathyglo.IN(i, j, k) == 0) continue;
                for (auto* a : {&b.U2, &b.V2, &b.U1, &b.V1}) umax = std::max(umax, std::fabs((*a)(i, j, k)));
                tdev = std::max(tdev, std::fabs(b.T2(i, j, k) - T0(i, j, k)));
                tdev = std::max(tdev, std::fabs(b.S2(i, j, k) - S0(i, j, k)));
            }
    double loc[3] = {umax, tdev, static_cast<double>(bad)}, glob[3];
    mpicomm.ierr = MPI_Allreduce(loc, glob, 3, MPI_DOUBLE, MPI_MAX, mpicomm.comm_cart);
    const bool ok = glob[2] == 0.0 && glob[0] < 1e-2 && glob[1] < 0.05;
    util::out0(util::free_line("step check rest, steps", steps, " max speed", glob[0],
                               " max T/S change", glob[1], " non-finite", glob[2],
                               ok ? " PASS" : " FAIL"));
    util::stop(ok ? 0 : 1);
}
