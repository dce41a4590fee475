// Runs the first time steps of the model on the case in the current
// directory and reports, step by step, whether the vertical mixing
// coefficients EV, HV changed and whether they stayed finite and within the
// mixing scheme's bounds (floor 5 x background, cap 1200 cm^2/s or the
// explicit-stability limit, over the centre distance; zero under the sea
// floor).  Used by the end-to-end tests: "kpp step N changed C bad B evmax E".
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "prog.hpp"
#include "util.hpp"
#include "var.hpp"

namespace {
cnst::Int3W ev, hv;
}

int main(int argc, char** argv) {
    util::set_fp_mode();
    const int nstep = argc > 1 ? std::atoi(argv[1]) : 11;
    prog::init();
    auto& b = var::bglo;
    const auto& zf = var::zfsglo;
    const auto& wm = var::windmxglo;
    ev = b.EV;
    hv = b.HV;
    prog::begin_steps();
    for (int itf = var::scaglo.it0 + 1; itf <= var::scaglo.it0 + nstep; ++itf) {
        prog::advance(itf);
        int changed = 0, bad = 0;
        double evmax = 0.0;
        for (int k = 1; k <= 39; ++k) {
            const double o = zf.ODZW(k + 1);
            const double cap = std::min(1200.0, 0.5 / (var::controglo.dt * o * o));
            for (int j = 1; j <= 48; ++j)
                for (int i = 1; i <= 80; ++i) {
                    const double e = b.EV(i, j, k), h = b.HV(i, j, k);
                    changed |= e != ev(i, j, k) || h != hv(i, j, k);
                    if (!std::isfinite(e) || !std::isfinite(h)) {
                        bad = 1;
                        continue;
                    }
                    if (var::bathyglo.IW(i + 1, j + 1, k + 1) == 0) {
                        bad |= e != 0.0 || h != 0.0;
                        continue;
                    }
                    const double tol = 1e-12;
                    bad |= e < 5 * wm.VBK(k) * o * (1 - tol) ||
                           e > std::max(cap, 5 * wm.VBK(k)) * o * (1 + tol);
                    bad |= h < 5 * wm.HBK(k) * o * (1 - tol) ||
                           h > std::max(cap, 5 * wm.HBK(k)) * o * (1 + tol);
                    evmax = std::max(evmax, e / o);
                }
        }
        int loc[2] = {changed, bad}, glob[2];
        MPI_Allreduce(loc, glob, 2, MPI_INT, MPI_MAX, var::mpicomm.comm_cart);
        double gmax = 0.0;
        MPI_Allreduce(&evmax, &gmax, 1, MPI_DOUBLE, MPI_MAX, var::mpicomm.comm_cart);
        util::out0(util::free_line("kpp step", itf, "changed", glob[0], "bad", glob[1], "evmax",
                                   gmax));
        ev = b.EV;
        hv = b.HV;
    }
    util::stop(0);
}
