// Error-vector-propagation marching solver.
#include "solver.hpp"

namespace solver {

void init_marching() {}

void rep(Coef&, Coef&, Coef&, Coef&, CoefT&, decltype(var::Sevp::RINV)&,
         decltype(var::Sevp::RINV1)&, decltype(var::Sevp::DUM0)&, decltype(var::Sevp::EPART)&,
         decltype(var::Sevp::DUM2)&, decltype(var::Sevp::EALL)&, Coef&, cnst::Tile2&,
         decltype(var::Sevp::IE)&) {}

}  // namespace solver
