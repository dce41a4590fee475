// The halos that the marching solve forms in the shared window for every
// tile (halo_of_tiles) against the plane's halo exchange by messages: every
// process holds all 24 tiles with a distinct value at every point, halos
// included, and the neighbours of every tile as the process grid gives them;
// the exchange of its own tile and the window's forming of all must leave
// the same 82 x 50 values, corners and wall rows included.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "comm.hpp"
#include "grid_env.hpp"
#include "solver/march.hpp"
#include "var.hpp"

namespace {

double value(int t, int i, int j) { return 1.0 + t + 24.0 * (i + 100.0 * j) + 0.25; }

TEST(MarchHalo, WindowHalosAreThoseOfTheExchange) {
    const auto& m = var::mpicomm;
    // some 6 MB: not on the stack
    std::unique_ptr<solver::MarchShared> sh(new solver::MarchShared);
    for (int t = 0; t < cnst::ng0; ++t)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) sh->X[t](i, j) = value(t, i, j);
    int mine[4];
    const int ranks[4] = {m.nbr_e, m.nbr_w, m.nbr_n, m.nbr_s};
    for (int d = 0; d < 4; ++d) mine[d] = ranks[d] == MPI_PROC_NULL ? -1 : ranks[d];
    int all[4 * cnst::ng0];
    comm::allgather(mine, 4, all);
    std::memcpy(sh->nbr, all, sizeof all);
    int walls = 0;
    for (int t = 0; t < cnst::ng0; ++t) walls += (sh->nbr[t][2] < 0) + (sh->nbr[t][3] < 0);
    ASSERT_EQ(walls, 8) << "four tiles at each wall";

    cnst::Tile2 X;
    X = sh->X[m.myid];
    comm::mpi_exch_2d_r8(X.data());
    solver::halo_of_tiles(*sh);
    long bad = 0;
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i)
            if (std::memcmp(&X(i, j), &sh->X[m.myid](i, j), sizeof(double)) != 0) {
                if (bad++ < 5)
                    ADD_FAILURE() << "tile " << m.myid << " point (" << i << ", " << j
                                  << "): exchange " << X(i, j) << ", window "
                                  << sh->X[m.myid](i, j);
            }
    EXPECT_EQ(bad, 0);
    // the halo did change: the corners came from the diagonal neighbours
    EXPECT_NE(X(1, 25), value(m.myid, 1, 25));
    if (m.nbr_n != MPI_PROC_NULL) {
        const int ne = sh->nbr[m.nbr_n][0];
        EXPECT_EQ(X(82, 50), value(ne, 2, 2));
    } else {
        EXPECT_EQ(X(40, 50), value(m.myid, 40, 50)) << "a wall row keeps its values";
    }
}

}  // namespace
