// Free-surface solvers.
#pragma once

namespace solver {

void init_solver();  // solver choice and, for BiCGSTAB, its coefficients

}  // namespace solver
