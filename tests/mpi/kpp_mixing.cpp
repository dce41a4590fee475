// KPP mixing on 24 processes: kppglo's halo exchanges give every tile the
// same result as a computation of the tile from the global fields, and the
// coefficients stay within the scheme's bounds.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>

#include "comm.hpp"
#include "grid_env.hpp"
#include "kpp_grid.hpp"
#include "physics.hpp"
#include "var.hpp"

namespace kppmpi {

using cnst::i0;
using cnst::j0;
using cnst::km;

int gcol(int i) { return (80 * var::mpicomm.myid_x + i - 2 + 320) % 320 + 1; }
int grow(int j) { return 48 * var::mpicomm.myid_y + j - 1; }  // 0 and 289 beyond the walls
const double twopi = 2.0 * M_PI;

// An idealised ocean as functions of the global position.
int kb_of(int I, int J) {
    if (I >= 100 && I <= 130 && J >= 50 && J <= 60) return 0;  // an island
    return 40 - (I * 7 + J * 3) % 9;
}
double temp_of(int I, int J, int k) {
    // A mixed layer 20 to 60 m deep over the thermocline.
    const double z = var::zfsglo.Z(2 * k) / 100.0, hml = 40.0 + 20.0 * std::sin(twopi * I / 320.0);
    return 4.0 + 16.0 * std::exp(-std::max(z - hml, 0.0) / 300.0) + 2.0 * std::cos(twopi * J / 288.0);
}
double salt_of(int I, int J, int k) {
    return 34.5 + 0.5 * std::sin(twopi * J / 288.0) + 0.1 * std::cos(twopi * I / 80.0) -
           0.2 * std::exp(-var::zfsglo.Z(2 * k) / 20000.0);
}
double u_of(int I, int J, int k) {
    return 20.0 * std::cos(twopi * I / 320.0) * std::sin(twopi * J / 144.0) *
           std::exp(-var::zfsglo.Z(2 * k) / 8000.0);
}
double v_of(int I, int J, int k) {
    return 10.0 * std::sin(twopi * I / 160.0) * std::exp(-var::zfsglo.Z(2 * k) / 6000.0) +
           0.05 * J;
}
double qdot_of(int, int J) { return -60.0 + 120.0 * J / 288.0; }  // cooling south, heating north
double taux_of(int I, int J) { return 1.5 * std::sin(M_PI * J / 288.0) + 0.2 * std::cos(twopi * I / 320.0); }
double tauy_of(int I, int) { return 0.3 * std::sin(twopi * I / 320.0); }

void set_ocean() {
    kppgrid::set_vertical_grid();
    auto& b = var::bathyglo;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            const int kb = kb_of(gcol(i), grow(j));
            b.KB(i, j) = static_cast<std::int16_t>(kb);
            for (int k = 1; k <= km; ++k) b.IN(i, j, k) = k <= kb ? 1 : 0;
            for (int k = 1; k <= km + 1; ++k) b.IW(i, j, k) = k <= kb ? 1 : 0;
        }
    var::controglo.dt = 3600.0;
    for (int k = 1; k <= 39; ++k) {
        var::windmxglo.VBK(k) = 1.0;
        var::windmxglo.HBK(k) = 0.1;
    }
    var::klimatglo = {0.0, 1.0, 2, 1};
    for (int j = 2; j <= j0 - 1; ++j)
        for (int i = 2; i <= i0 - 1; ++i) {
            var::heatglo.QDOT(i - 1, j - 1) = qdot_of(gcol(i), grow(j));
            var::heatglo.QDOT2(i - 1, j - 1) = 10.0;
            var::windsglo.TAUX(i - 1, j - 1, 1) = taux_of(gcol(i), grow(j)) * b.IN(i, j, 1);
            var::windsglo.TAUY(i - 1, j - 1, 1) = tauy_of(gcol(i), grow(j)) * b.IN(i, j, 1);
            for (int k = 1; k <= 39; ++k) var::tauglo.ADD(i - 1, j - 1, k) = k == 1 ? 2.0 : 0.0;
        }
}

// The state with its halo: interior everywhere from the functions, the
// halo only where `halo` (else a sentinel the exchange must replace).
void set_state(bool halo) {
    auto& s = var::bglo;
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                const bool edge = i == 1 || i == i0 || j == 1 || j == j0;
                const bool wall = (j == 1 && var::mpicomm.myid_y == 0) ||
                                  (j == j0 && var::mpicomm.myid_y == 5);
                const int I = gcol(i), J = grow(j);
                const bool fill = !edge || halo || wall;
                s.T2(i, j, k) = fill ? temp_of(I, J, k) : -999.0;
                s.S2(i, j, k) = fill ? salt_of(I, J, k) : -999.0;
                s.U2(i, j, k) = fill ? u_of(I, J, k) : -999.0;
                s.V2(i, j, k) = fill ? v_of(I, J, k) : -999.0;
            }
}

TEST(KppMixing, ExchangesGiveTheGlobalResult) {
    set_ocean();
    set_state(false);
    physics::kppglo();
    const auto& b = var::bglo;
    const auto& vs = var::vmix_source;
    // The model's own fields keep their exchanged halos.
    for (int k = 1; k <= km; k += 13)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i)
                ASSERT_EQ(b.T2(i, j, k), temp_of(gcol(i), grow(j), k)) << i << " " << j;
    static cnst::Int3W EV, HV;
    static physics::KppTrc SRC;
    static cnst::Tile2 HBLT;
    EV = b.EV;
    HV = b.HV;
    SRC = vs.KPP_SRC;
    HBLT = vs.HBLT;

    // A second call on the same state changes nothing.
    physics::kppglo();
    for (std::size_t n = 0; n < EV.size; ++n) ASSERT_EQ(b.EV.a[n], EV.a[n]);

    // The same tile computed from the global fields without any exchange.
    set_state(true);
    static cnst::Tile3 VVC;
    static physics::KppDiff VDC;
    static physics::KppTrc TRCR;
    static physics::KppSfc STF, SMFT;
    static cnst::Tile2 QSW;
    const bool south = var::mpicomm.myid_y == 0, north = var::mpicomm.myid_y == 5;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            const int I = gcol(i), J = grow(j);
            const bool wall = (j == 1 && south) || (j == j0 && north);
            const double m = wall ? 0.0 : var::bathyglo.IN(i, j, 1);
            STF(i, j, 1) = (m * qdot_of(I, J)) / 40998.96091461182;
            STF(i, j, 2) = 0.0;
            QSW(i, j) = (m * 10.0) / 40998.96091461182;
            SMFT(i, j, 1) = m * (1.0 * (taux_of(I, J) * m) + 0.0 * 0.0);
            SMFT(i, j, 2) = m * (1.0 * (tauy_of(I, J) * m) + 0.0 * 0.0);
            for (int k = 1; k <= km; ++k) {
                TRCR(i, j, k, 1) = b.T2(i, j, k);
                TRCR(i, j, k, 2) = b.S2(i, j, k) * 0.001;
            }
        }
    physics::vmix_coeffs_kpp(var::bathyglo.IN, vs.TRANSMITTED, var::vmix_source.KPP_SRC, VDC, VVC,
                             TRCR, b.U2, b.V2, b.RHO, STF, QSW, 2000.0, 2000.0, nullptr, &SMFT);
    physics::kpp_interface_coeffs(VVC, VDC);
    int bad = 0;
    for (std::size_t n = 0; n < EV.size; ++n) bad += b.EV.a[n] != EV.a[n] || b.HV.a[n] != HV.a[n];
    EXPECT_EQ(bad, 0);
    for (int k = 1; k <= km; ++k)
        for (int j = 2; j <= j0 - 1; ++j)
            for (int i = 2; i <= i0 - 1; ++i) ASSERT_EQ(vs.KPP_SRC(i, j, k, 1), SRC(i, j, k, 1));
    for (int j = 2; j <= j0 - 1; ++j)
        for (int i = 2; i <= i0 - 1; ++i) ASSERT_EQ(vs.HBLT(i, j), HBLT(i, j));

    // Bounds: EV, HV between the floor and the cap over the centre distance,
    // zero below the sea floor; the boundary layer within the water column.
    const auto& ODZW = var::zfsglo.ODZW;
    double evmax = 0.0, srcmax = 0.0;
    for (int k = 1; k <= 39; ++k)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) {
                const double e = EV(i, j, k), h = HV(i, j, k);
                ASSERT_TRUE(std::isfinite(e) && std::isfinite(h));
                if (var::bathyglo.IW(i + 1, j + 1, k + 1) == 0) {
                    ASSERT_EQ(e + h, 0.0);
                    continue;
                }
                const double cap = std::min(1200.0, 0.5 / (3600.0 * ODZW(k + 1) * ODZW(k + 1)));
                ASSERT_GE(e, 5.0 * ODZW(k + 1) * (1 - 1e-15));
                ASSERT_LE(e, std::max(cap, 5.0) * ODZW(k + 1) * (1 + 1e-15));
                ASSERT_GE(h, 0.5 * ODZW(k + 1) * (1 - 1e-15));
                ASSERT_LE(h, std::max(cap, 0.5) * ODZW(k + 1) * (1 + 1e-15));
                evmax = std::max(evmax, e / ODZW(k + 1));
            }
    for (int j = 2; j <= j0 - 1; ++j)
        for (int i = 2; i <= i0 - 1; ++i) {
            const int kb = var::bathyglo.KB(i, j);
            if (kb > 0) {
                ASSERT_GT(HBLT(i, j), 0.0);
                ASSERT_LE(HBLT(i, j), var::zfsglo.Z(2 * kb));
            }
            for (int k = 1; k <= km; ++k) srcmax = std::max(srcmax, std::abs(SRC(i, j, k, 1)));
        }
    // Mixing really happened somewhere, and cooling drove a non-local flux.
    double g[2] = {evmax, srcmax}, gmax[2];
    MPI_Allreduce(g, gmax, 2, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_GT(gmax[0], 20.0);  // well above background and extra viscosity
    EXPECT_GT(gmax[1], 0.0);
}

}  // namespace kppmpi
