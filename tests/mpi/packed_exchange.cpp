// The packed halo exchanges on the 24-process grid: every process holds the
// same smooth global field in its interior and rank-marked values in its halo.
// The one-point halos must agree with the one-point exchange (away from the
// corners) and with the global field; the second layer must hold the global
// values one point further out; the corners and the wall rows behave as the
// packing order makes them (stale neighbour halo values, rows kept).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cnst.hpp"
#include "comm.hpp"
#include "var.hpp"

namespace {

using cnst::Tile3;
using cnst::Tile2;

struct Grid {
    Grid() {
        comm::init_comm();
        comm::mpi_grid_gen();
    }
};
const Grid& grid() {
    static Grid g;
    return g;
}

int rx(int r) { return r % 4; }
int ry(int r) { return r / 4; }

// Smooth global field number f at global column gx (wrapped) and row gy.
double glob(int f, int gx, int gy, int k) {
    gx = ((gx - 1) % 320 + 320) % 320 + 1;
    const double pi = std::numbers::pi;
    return std::sin(2.0 * pi * gx / 320.0) * std::cos(pi * (gy - 0.5) / 288.0) + 0.01 * k +
           0.1 * f;
}
// Marker of a halo point (or of a target array) before the call, unique per rank.
double marker(int r, int f, int i, int j, int k) {
    return -1.0 - r - 24.0 * (i + 100.0 * (j + 100.0 * (k + 100.0 * f)));
}
// Value of field f at tile point (i, j, k) of rank r before the call.
double pre(int r, int f, int i, int j, int k) {
    if (i >= 2 && i <= 81 && j >= 2 && j <= 49)
        return glob(f, 80 * rx(r) + i - 1, 48 * ry(r) + j - 1, k);
    return marker(r, f, i, j, k);
}

void fill(double* F, int f, int km) {
    const int me = var::mpicomm.myid;
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) F[(i - 1) + 82 * ((j - 1) + 50 * (k - 1))] = pre(me, f, i, j, k);
}
void fill_target(double* G, int g, int km) {
    const int me = var::mpicomm.myid;
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) G[(i - 1) + 82 * ((j - 1) + 50 * (k - 1))] = marker(me, g, i, j, k);
}

// Expected target after one slot: source field f packed from columns cw (sent
// west), ce (sent east) and rows cn (sent north), cs (sent south); `tpre` the
// target's value before the call.
template <typename Pre>
void expect_slot(const double* G, Pre tpre, int f, int cw, int ce, int cn, int cs, int km,
                 const char* what) {
    const auto& m = var::mpicomm;
    const int me = m.myid, py = m.myid_y;
    long bad = 0;
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                double e = tpre(i, j, k);
                if (i == 82) e = pre(m.nbr_e, f, cw, j, k);
                if (i == 1) e = pre(m.nbr_w, f, ce, j, k);
                if (j == 1 && py != 0) e = pre(m.nbr_s, f, i, cn, k);
                if (j == 50 && py != 5) e = pre(m.nbr_n, f, i, cs, k);
                const double g = G[(i - 1) + 82 * ((j - 1) + 50 * (k - 1))];
                if (g != e && bad++ < 3)
                    ADD_FAILURE() << what << " rank " << me << " (" << i << "," << j << "," << k
                                  << "): " << g << " expected " << e;
            }
    EXPECT_EQ(bad, 0) << what;
}

// Non-corner halo points against the global field `shift` points beyond the edge.
void expect_global(const double* G, int f, int shift, int km, const char* what) {
    const auto& m = var::mpicomm;
    const int x0 = 80 * m.myid_x, y0 = 48 * m.myid_y;
    long bad = 0;
    auto chk = [&](int i, int j, int k, double e) {
        const double g = G[(i - 1) + 82 * ((j - 1) + 50 * (k - 1))];
        if (g != e && bad++ < 3)
            ADD_FAILURE() << what << " rank " << m.myid << " (" << i << "," << j << "," << k
                          << "): " << g << " expected " << e;
    };
    for (int k = 1; k <= km; ++k) {
        for (int j = 2; j <= 49; ++j) {
            chk(1, j, k, glob(f, x0 - shift + 1, y0 + j - 1, k));
            chk(82, j, k, glob(f, x0 + 80 + shift, y0 + j - 1, k));
        }
        for (int i = 2; i <= 81; ++i) {
            if (m.myid_y != 0) chk(i, 1, k, glob(f, x0 + i - 1, y0 - shift + 1, k));
            if (m.myid_y != 5) chk(i, 50, k, glob(f, x0 + i - 1, y0 + 48 + shift, k));
        }
    }
    EXPECT_EQ(bad, 0) << what;
}

Tile3 A1, A2, R1, G3, G4;
Tile3 F[15];  // F[1..14]
Tile2 P1, P2, P3, P4;

TEST(PackedExchange, TsMatchesOnePointExchangeAndGlobalField) {
    grid();
    const int me = var::mpicomm.myid;
    fill(A1.data(), 1, 40);
    fill(A2.data(), 2, 40);
    fill(R1.data(), 1, 40);
    comm::mpi_exch_3d_r4(R1.data());
    comm::mpi_peri_ts(A1.data(), A2.data());

    // Away from the corners the packed exchange gives what the one-point one gives.
    long bad = 0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const bool corner = (i == 1 || i == 82) && (j == 1 || j == 50);
                if (!corner && A1(i, j, k) != R1(i, j, k)) ++bad;
            }
    EXPECT_EQ(bad, 0);
    expect_global(A1.data(), 1, 1, 40, "ts F1");
    expect_global(A2.data(), 2, 1, 40, "ts F2");
    // Everything, corners and wall rows included, as the packing order gives it.
    expect_slot(A1.data(), [&](int i, int j, int k) { return pre(me, 1, i, j, k); }, 1, 2, 81, 49, 2,
                40, "ts F1 full");
    expect_slot(A2.data(), [&](int i, int j, int k) { return pre(me, 2, i, j, k); }, 2, 2, 81, 49, 2,
                40, "ts F2 full");
    // The corner of a non-wall row is the northern neighbour's stale halo value,
    // not the diagonal neighbour's interior value of the one-point exchange.
    if (var::mpicomm.myid_y != 5) {
        EXPECT_EQ(A1(1, 50, 3), marker(var::mpicomm.nbr_n, 1, 1, 2, 3));
        EXPECT_NE(A1(1, 50, 3), R1(1, 50, 3));
    } else {
        // Wall row: the corner keeps the east-west exchange's value.
        EXPECT_EQ(A1(1, 50, 3), marker(var::mpicomm.nbr_w, 1, 81, 50, 3));
        EXPECT_EQ(A1(40, 50, 3), marker(me, 1, 40, 50, 3));
    }
}

TEST(PackedExchange, UvDeliversSecondLayer) {
    grid();
    const int me = var::mpicomm.myid;
    fill(A1.data(), 1, 40);
    fill(A2.data(), 2, 40);
    fill_target(G3.data(), 3, 40);
    fill_target(G4.data(), 4, 40);
    comm::mpi_peri_uv(A1.data(), A2.data(), G3.data(), G4.data());
    expect_global(A1.data(), 1, 1, 40, "uv F1");
    expect_global(A2.data(), 2, 1, 40, "uv F2");
    expect_global(G3.data(), 1, 2, 40, "uv F3 second layer");
    expect_global(G4.data(), 2, 2, 40, "uv F4 second layer");
    expect_slot(G3.data(), [&](int i, int j, int k) { return marker(me, 3, i, j, k); }, 1, 3, 80, 48,
                3, 40, "uv F3 full");
    expect_slot(G4.data(), [&](int i, int j, int k) { return marker(me, 4, i, j, k); }, 2, 3, 80, 48,
                3, 40, "uv F4 full");
}

TEST(PackedExchange, AllMapsFourteenFields) {
    grid();
    const int me = var::mpicomm.myid;
    for (int f = 1; f <= 9; ++f) fill(F[f].data(), f, 40);
    for (int f = 10; f <= 14; ++f) fill_target(F[f].data(), f, 40);
    comm::mpi_peri_all(F[1].data(), F[2].data(), F[3].data(), F[4].data(), F[5].data(),
                       F[6].data(), F[7].data(), F[8].data(), F[9].data(), F[10].data(),
                       F[11].data(), F[12].data(), F[13].data(), F[14].data());
    for (int f = 1; f <= 9; ++f) {
        expect_slot(F[f].data(), [&](int i, int j, int k) { return pre(me, f, i, j, k); }, f, 2, 81,
                    49, 2, 40, "all first halo");
        expect_global(F[f].data(), f, 1, 40, "all first halo global");
    }
    const int src[15] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 9};  // target -> source
    for (int g = 10; g <= 14; ++g) {
        expect_slot(F[g].data(), [&](int i, int j, int k) { return marker(me, g, i, j, k); }, src[g],
                    3, 80, 48, 3, 40, "all second layer");
        expect_global(F[g].data(), src[g], 2, 40, "all second layer global");
    }
}

TEST(PackedExchange, ScrFaceDifferenceGhosts) {
    grid();
    const int me = var::mpicomm.myid;
    fill(P1.data(), 1, 1);
    fill(P2.data(), 2, 1);
    fill_target(P3.data(), 3, 1);
    fill_target(P4.data(), 4, 1);
    comm::mpi_peri_scr(P1.data(), P2.data(), P3.data(), P4.data());
    expect_slot(P3.data(), [&](int i, int j, int k) { return marker(me, 3, i, j, k); }, 1, 2, 80, 48,
                2, 1, "scr F3");
    expect_slot(P4.data(), [&](int i, int j, int k) { return marker(me, 4, i, j, k); }, 2, 2, 80, 48,
                2, 1, "scr F4");
    // Sources untouched.
    long bad = 0;
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i)
            if (P1(i, j) != pre(me, 1, i, j, 1) || P2(i, j) != pre(me, 2, i, j, 1)) ++bad;
    EXPECT_EQ(bad, 0);
    // West ghost: the point west of the first interior column; east ghost: the
    // eastern neighbour's first interior column, i.e. the first halo value.
    const auto& m = var::mpicomm;
    const int x0 = 80 * m.myid_x, y0 = 48 * m.myid_y;
    EXPECT_EQ(P3(1, 20), glob(1, x0 - 1, y0 + 19, 1));
    EXPECT_EQ(P3(82, 20), glob(1, x0 + 81, y0 + 19, 1));
    if (m.myid_y != 0) {
        EXPECT_EQ(P4(30, 1), glob(2, x0 + 29, y0 - 1, 1));
    }
    if (m.myid_y != 5) {
        EXPECT_EQ(P4(30, 50), glob(2, x0 + 29, y0 + 49, 1));
    }
}

}  // namespace
