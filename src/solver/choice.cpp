// Solver choice.
#include "solver.hpp"

namespace solver {

void init_solver() {}

}  // namespace solver
