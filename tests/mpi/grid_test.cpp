// Process grid, suffixes, loop bounds, start/count tables and the one-point
// halo exchanges, on 24 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

#include "comm.hpp"
#include "grid_env.hpp"
#include "grid_field.hpp"
#include "var.hpp"

using namespace var;

namespace {

using grid_field::field, grid_field::gcol, grid_field::grow, grid_field::sentinel;

}  // namespace

// Ranks run along x first, so rank = 4 * y + x on a grid of 4 by 6: rank 6 sits at x = 2, y = 1.
TEST(Grid, RanksNeighboursAndSuffix) {
    const auto& m = mpicomm;
    const int x = m.myid % 4, y = m.myid / 4;
    EXPECT_EQ(m.myid_x, x);
    EXPECT_EQ(m.myid_y, y);
    // Starts at a value no process can have, so a rank that was never written cannot match.
    int crank = -1;
    MPI_Comm_rank(m.comm_cart, &crank);
    EXPECT_EQ(crank, m.myid);
    EXPECT_EQ(m.nbr_e, 4 * y + (x + 1) % 4);
    // Adding 3 instead of subtracting 1 keeps the remainder non-negative: x = 0 wraps to 3.
    EXPECT_EQ(m.nbr_w, 4 * y + (x + 3) % 4);
    // The grid is periodic in x but closed in y. With MPI_PROC_NULL a send or receive at a wall
    // does nothing and leaves its buffer as it was.
    EXPECT_EQ(m.nbr_n, y == 5 ? MPI_PROC_NULL : 4 * (y + 1) + x);
    EXPECT_EQ(m.nbr_s, y == 0 ? MPI_PROC_NULL : 4 * (y - 1) + x);
    char want[32];
    std::snprintf(want, sizeof want, "%03d_%03d", x, y);
    EXPECT_EQ(grdglo.rsuffix.str(), want);
    // Rows 2 to 49 are the tile's own. The range reaches into halo row 1 except in the
    // southernmost tiles, and stops one row short of 49 in the northernmost.
    EXPECT_EQ(m.jv_start, y == 0 ? 2 : 1);
    EXPECT_EQ(m.jv_end, y == 5 ? 48 : 49);
    EXPECT_EQ(m.NPX(1), 1);
    EXPECT_EQ(m.NPX(14), 2000 * 13 + 1);
    EXPECT_EQ(m.NPY(14), 3280 * 13 + 1);
    int nx = 0, ny = 0;
    MPI_Comm_size(m.comm_x, &nx);
    MPI_Comm_size(m.comm_y, &ny);
    EXPECT_EQ(nx, 4);
    EXPECT_EQ(ny, 6);
}

TEST(Grid, StartAndCountTables) {
    const long long x0 = 80 * mpicomm.myid_x + 1, y0 = 48 * mpicomm.myid_y + 1;
    const auto& p = pnetcdf;
    const long long nn[6] = {40, 288, 320, 12, 41, 1};
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(p.NN(i), nn[i - 1]);
    // The KSTA and KCNT tables run level, row, column; the ISTA and ICNT tables below hold the
    // same numbers as column, row, level.
    EXPECT_EQ(p.KSTA3(1), 1); EXPECT_EQ(p.KSTA3(2), y0); EXPECT_EQ(p.KSTA3(3), x0);
    EXPECT_EQ(p.KCNT3(1), 40); EXPECT_EQ(p.KCNT3(2), 48); EXPECT_EQ(p.KCNT3(3), 80);
    EXPECT_EQ(p.KCNTM(1), 12);
    EXPECT_EQ(p.KSTA2(1), y0); EXPECT_EQ(p.KSTA2(2), x0);
    EXPECT_EQ(p.KCNT2(1), 48); EXPECT_EQ(p.KCNT2(2), 80);
    EXPECT_EQ(p.KSTA1, 1); EXPECT_EQ(p.KCNT1, 1);
    const auto& q = pnetcdf2;
    EXPECT_EQ(q.ISTA3(1), x0); EXPECT_EQ(q.ISTA3(2), y0); EXPECT_EQ(q.ISTA3(3), 1);
    EXPECT_EQ(q.ICNT3(3), 40); EXPECT_EQ(q.ICNTM(3), 12); EXPECT_EQ(q.ICNTW(3), 41);
    EXPECT_EQ(q.ISTA2(1), x0); EXPECT_EQ(q.ICNT2(1), 80); EXPECT_EQ(q.ICNT2(2), 48);
    // Both starts are 241 here (80 * 3 + 1 and 48 * 5 + 1), so this corner cannot reveal swapped
    // axes; the checks above do that on the other ranks.
    if (mpicomm.myid_x == 3 && mpicomm.myid_y == 5) {
        EXPECT_EQ(p.KSTA3(2), 241); EXPECT_EQ(p.KSTA3(3), 241);
        EXPECT_EQ(q.ISTA3(1), 241); EXPECT_EQ(q.ISTA3(2), 241);
        EXPECT_EQ(grdglo.rsuffix.str(), "003_005");
    }
}

// Fills the interior with the global field and the halo with a sentinel.
static void fill(cnst::Tile3& f) {
    // The field never falls below 900 on these points, so the sentinel of -999 cannot be mistaken
    // for a real value.
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i)
                f(i, j, k) = (i >= 2 && i <= 81 && j >= 2 && j <= 49)
                                 ? field(gcol(i), grow(j), k)
                                 : sentinel;
}

// The comparison can be exact because field() wraps the column before taking the sine, so sender
// and receiver compute the same double for a global point.
static void check(const cnst::Tile3& f, int k0, int k1, const char* what) {
    const int y = mpicomm.myid_y;
    int bad = 0;
    for (int k = k0; k <= k1; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const bool wall_row = (j == 1 && y == 0) || (j == 50 && y == 5);
                double want;
                if (wall_row && i >= 2 && i <= 81) {
                    want = sentinel;          // never received
                } else if (wall_row) {
                    want = sentinel;          // the east-west neighbours' own wall row
                } else {
                    want = field(gcol(i), grow(j), k);
                }
                // Every mismatch is counted, but only the first five per process are printed.
                if (f(i, j, k) != want && bad++ < 5)
                    ADD_FAILURE() << what << " rank " << mpicomm.myid << " (" << i << "," << j
                                  << "," << k << ") = " << f(i, j, k) << " want " << want;
            }
    EXPECT_EQ(bad, 0) << what;
}

TEST(Halo, ThreeDimensionalExchangesFillEveryHaloPoint) {
    static cnst::Tile3 f;
    fill(f);
    comm::mpi_exch_3d_r4(f.data());
    check(f, 1, 40, "3d_r4");
    // Refilling restores the sentinels; otherwise the halo left by the first exchange would let
    // the second pass without doing anything.
    fill(f);
    comm::mpi_exch_3d_r8(f.data());
    check(f, 1, 40, "3d_r8");
}

TEST(Halo, TwoDimensionalExchangeOfOneLevelPlane) {
    static cnst::Tile3 f;
    for (int pass = 0; pass < 2; ++pass) {
        fill(f);
        const int k = 7;
        // The call gets the address of the first point of level 7, halo corner included.
        if (pass == 0)
            comm::mpi_exch_2d_r4(&f(1, 1, k));
        else
            comm::mpi_exch_2d_r8(&f(1, 1, k));
        check(f, k, k, pass == 0 ? "2d_r4" : "2d_r8");
        // Other planes keep their sentinel halo.
        for (int kk : {6, 8}) {
            // One point in the middle of each side is enough to show a write to the wrong level.
            EXPECT_EQ(f(1, 10, kk), sentinel);
            EXPECT_EQ(f(82, 10, kk), sentinel);
            EXPECT_EQ(f(10, 1, kk), sentinel);
            EXPECT_EQ(f(10, 50, kk), sentinel);
        }
    }
}

TEST(Halo, CornersComeFromTheDiagonalNeighbours) {
    static cnst::Tile3 f;
    fill(f);
    comm::mpi_exch_3d_r4(f.data());
    const int y = mpicomm.myid_y;
    if (y > 0) {
        // On the process at x = 1, y = 1 this is global column 80, row 48, which the tile at x =
        // 0, y = 0 holds as its last interior point.
        EXPECT_EQ(f(1, 1, 3), field(gcol(1), grow(1), 3));    // (81, 49) of the south-west
        EXPECT_EQ(f(82, 1, 3), field(gcol(82), grow(1), 3));  // (2, 49) of the south-east
    }
    if (y < 5) {
        EXPECT_EQ(f(1, 50, 3), field(gcol(1), grow(50), 3));
        EXPECT_EQ(f(82, 50, 3), field(gcol(82), grow(50), 3));
    }
    if (mpicomm.myid_x == 0) {
        // gcol(1) is 0 here, which wraps to column 320.
        EXPECT_EQ(f(1, 20, 1), field(320, grow(20), 1));
    }
    if (mpicomm.myid_x == 3) {
        // gcol(82) is 80 * 3 + 81 = 321, which wraps to column 1.
        EXPECT_EQ(f(82, 20, 1), field(1, grow(20), 1));
    }
}
