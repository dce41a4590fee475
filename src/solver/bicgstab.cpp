// Preconditioned BiCGSTAB solver.
#include "solver.hpp"

namespace solver {

void p_bicgstab_le(Coef&, Coef&, Coef&, Coef&, CoefT&, Coef&, cnst::Tile2&, Coef&, Coef&, Coef&,
                   Coef&, Coef&, cnst::Tile2&, cnst::Tile2&, cnst::Tile2&, cnst::Tile2&,
                   cnst::Tile2&, cnst::Tile2&, cnst::Tile2&, cnst::Tile2&) {}

}  // namespace solver
