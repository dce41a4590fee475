// Solver choice.  lsolver is judged with the other settings at start-up
// (io/settings.def): here it is one of the two.
#include "io.hpp"
#include "solver.hpp"
#include "solver/bicgstab.hpp"
#include "util.hpp"
#include "var.hpp"

namespace solver {

void init_solver() {
    switch (choice()) {
        case var::Solver::marching:
            util::out0(util::free_line("evp solver"));
            init_marching();
            break;
        case var::Solver::bicgstab:
            util::out0(util::free_line("bi-cgstab solver"));
            io::rdnc_evp();
            start_bicgstab_team();
            break;
    }
}

}  // namespace solver
