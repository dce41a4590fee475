// Error-vector-propagation marching solver.
#include "solver.hpp"

namespace solver {

void init_marching() {}

}  // namespace solver
