// A smooth test field of the global grid and the global position of a tile
// point, for the halo tests of the 24-process programs.
#pragma once

#include <cmath>

#include "var.hpp"

namespace grid_field {

// A smooth function of the global position; periodic in the column.
inline double field(int gi, int gj, int k) {
    const int ci = (gi - 1 + 320) % 320 + 1;
    return std::sin(ci * 2.0 * M_PI / 320.0) * 100.0 + gj * 0.5 + k * 1000.0;
}
inline int gcol(int i) { return 80 * var::mpicomm.myid_x + i - 1; }
inline int grow(int j) { return 48 * var::mpicomm.myid_y + j - 1; }
inline constexpr double sentinel = -999.0;

}  // namespace grid_field
