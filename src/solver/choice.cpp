// Solver choice.
#include "io.hpp"
#include "solver.hpp"
#include "util.hpp"
#include "var.hpp"

namespace solver {

void init_solver() {
    const int ls = var::controglo.lsolver;
    if (ls == 1) {
        util::out0(util::free_line("evp solver"));
        init_marching();
    } else if (ls == 2) {
        util::out0(util::free_line("bi-cgstab solver"));
        io::rdnc_evp();
    } else {
        io::refuse_setting("lsolver");
    }
}

}  // namespace solver
