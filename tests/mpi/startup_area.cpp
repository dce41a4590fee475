// The wet area of each level summed over the 24 tiles: interior points only,
// the same on every process, 0 for a level dry everywhere.
#include <gtest/gtest.h>

#include <cmath>

#include "comm.hpp"
#include "driver.hpp"
#include "var.hpp"

using namespace var;

namespace {
// Global column a (1..320), row b (1..288): wet below the surface pattern.
bool wet(int a, int b, int k) { return k < 40 && (a + 2 * b + k) % 5 != 0; }
double dx_of(int b) { return 1.0e7 + 1000.0 * b; }
double dy_of(int b) { return 5.0e6 + 10.0 * b; }
}  // namespace

TEST(StartupArea, LevelAreasAreGlobalInteriorSums) {
    comm::init_comm();
    comm::mpi_grid_gen();
    const auto& m = mpicomm;
    for (int j = 1; j <= 50; ++j) {
        const int b = 48 * m.myid_y + j - 1;
        metricglo.DX(j) = dx_of(b);
        metricglo.DY(j) = dy_of(b);
    }
    // Halo rows and columns are wet with a huge spacing: any use of them shows.
    metricglo.DX(1) = metricglo.DX(50) = 1.0e30;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const int a = 80 * m.myid_x + i - 1, b = 48 * m.myid_y + j - 1;
                const bool halo = i == 1 || i == 82 || j == 1 || j == 50;
                bathyglo.IN(i, j, k) = static_cast<short>(halo || wet(a, b, k));
            }
    driver::set_area();
    for (int k = 1; k <= 40; ++k) {
        double expect = 0.0;
        for (int b = 1; b <= 288; ++b)
            for (int a = 1; a <= 320; ++a)
                if (wet(a, b, k)) expect += dx_of(b) * dy_of(b);
        if (k == 40) {
            EXPECT_EQ(metricglo.A(k), 0.0);
        } else {
            EXPECT_NEAR(metricglo.A(k), expect, 1e-12 * expect) << k;
        }
    }
}
