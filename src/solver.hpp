// Free-surface solvers.
#pragma once

namespace solver {

void init_solver();    // solver choice and, for BiCGSTAB, its coefficients
void init_marching();  // operator and influence tables of the marching solver

}  // namespace solver
