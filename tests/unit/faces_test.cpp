// Face values, the flux routines of one level and the pressure gradient on
// small, hand-checkable tables (one process, ghost halos filled by hand).
#include <gtest/gtest.h>

#include <cmath>

#include "driver.hpp"
#include "carried.hpp"
#include "var.hpp"

using namespace var;
using namespace testcarried;

namespace {

const double c12 = 0.0833333358168602;  // 1/12 in single precision
const double half2 = 0.5000000149011612;

template <typename A, typename T>
void fill(A& a, T v) {
    for (auto& x : a) x = v;
}

// All masks wet, unit velocities, no diffusion, the second halo consistent
// with f; every quantity n (its row in var::carried, from 1) carries
// n * f(i, j, k), time levels alike.
template <typename Fn>
void setup(Fn f) {
    fill(bathyglo.IU, std::int16_t{1});
    fill(bathyglo.IV, std::int16_t{1});
    fill(bathyglo.IW, std::int16_t{1});
    fill(bathyglo.IU0, std::int16_t{1});
    fill(bathyglo.IV0, std::int16_t{1});
    fill(cgridglo.U, 1.0);
    fill(cgridglo.V, 1.0);
    fill(cgridglo.W, 1.0);
    fill(filterglo.DMX, 0.0);
    fill(filterglo.DMY, 0.0);
    fill(blank.DHX, 0.0);
    fill(blank.DHY, 0.0);
    fill(bglo.EV, 0.0);
    fill(bglo.HV, 0.0);
    fill(metricglo.CSV, 1.0);
    fill(metricglo.ODYV, 1.0);
    fill(metricglo.ODX, 1.0);
    for (int n = 1; n <= ncarried; ++n) fill(FY(n), 0.0);
    mpicomm.jv_start = 1;
    mpicomm.jv_end = 49;
    for (int n = 1; n <= ncarried; ++n) {
        for (int k = 1; k <= 40; ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) {
                    const double v = n * f(i, j, k);
                    X2(n)(i, j, k) = v;
                    X1(n)(i, j, k) = v;
                    XLF(n)(i, j, k) = v;
                }
        const int p = n;  // the ghost plane of quantity n
        for (int j = 1; j <= 50; ++j) {
            driver::GHOST_EW(80, j, p) = n * f(0, j, 1);
            driver::GHOST_EW(3, j, p) = n * f(83, j, 1);
        }
        for (int i = 1; i <= 82; ++i) {
            driver::GHOST_NS(i, 48, p) = n * f(i, 0, 1);
            driver::GHOST_NS(i, 3, p) = n * f(i, 51, 1);
        }
    }
}

}  // namespace

// Uniform and linear fields: the fourth-order value is the exact mid-face
// value times 12 c12 at every face, the tile-edge faces (ghost halo) included.
TEST(FaceValues, UniformAndLinearFieldsOnEastNorthAndBottomFaces) {
    struct Case { double a, bi, bj, bk; } cases[] = {{3.0, 0, 0, 0}, {1.0, 0.25, -0.5, 2.0}};
    for (const auto& c : cases) {
        auto f = [&](int i, int j, int k) { return c.a + c.bi * i + c.bj * j + c.bk * k; };
        setup(f);
        driver::compute_longitudinal_fluxes(1);
        driver::compute_latitudinal_fluxes(1);
        for (int n = 1; n <= ncarried; ++n) {
            for (int j = 2; j <= 49; ++j)
                for (int i = 1; i <= 81; ++i) {
                    const double exact = n * (c.a + c.bi * (i + 0.5) + c.bj * j + c.bk);
                    ASSERT_NEAR(FX(n)(i, j - 1), 12 * c12 * exact, 1e-13) << n << " " << i;
                }
            for (int j = 1; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) {
                    const double exact = n * (c.a + c.bi * i + c.bj * (j + 0.5) + c.bk);
                    ASSERT_NEAR(FY(n)(i - 1, j), 12 * c12 * exact, 1e-13) << n << " " << j;
                }
        }
        for (int k : {1, 2, 20, 38, 39}) {
            driver::vertical_flux_values(k, 2);
            for (int n = 1; n <= ncarried; ++n) {
                const double exact = n * (c.a + c.bi * 7 + c.bj * 9 + c.bk * (k + 0.5));
                ASSERT_NEAR(FZ(n)(6, 8, 2), 12 * c12 * exact, 1e-13) << n << " " << k;
            }
        }
    }
    EXPECT_EQ(12 * c12, 1.0000000298023224);  // the round-off of the constant, made visible
}

// A land face on either outer side selects the two-point form, whatever lies
// beyond; a face whose own mask is 0 carries no flux.
TEST(FaceValues, MasksSelectTheTwoPointFormAndZeroTheFlux) {
    auto f = [](int i, int j, int k) { return std::cos(0.3 * i) + std::sin(0.2 * j) + 0.1 * k; };
    setup(f);
    const int k = 4;
    bathyglo.IU(9, 10, k) = 0;   // west of face 10 (row 10)
    bathyglo.IU(14, 10, k) = 0;  // east of face 13
    bathyglo.IU(20, 10, k) = 0;  // face 20 itself
    bathyglo.IV(30, 19, k) = 0;  // south of north face 20 (column 30)
    bathyglo.IW(7, 9, k) = 0;    // top face of level k: bottom face of level k is two-point
    bglo.U2(8, 10, k) = 1e30;    // values beyond the land faces must not matter
    driver::GHOST_EW(80, 10, 1) = 1e30;
    bathyglo.IU(0, 10, k) = 0;   // face 1 uses the ghost column only through the mask
    driver::compute_longitudinal_fluxes(k);
    driver::compute_latitudinal_fluxes(k);
    driver::vertical_flux_values(k, 1);
    auto& UX = flxglo.UX;
    auto& U2 = bglo.U2;
    EXPECT_DOUBLE_EQ(UX(10, 9), half2 * (U2(10, 10, k) + U2(11, 10, k)));
    EXPECT_DOUBLE_EQ(UX(13, 9), half2 * (U2(13, 10, k) + U2(14, 10, k)));
    EXPECT_DOUBLE_EQ(UX(1, 9), half2 * (U2(1, 10, k) + U2(2, 10, k)));
    EXPECT_EQ(UX(20, 9), 0.0);
    const double fourth = (7 * (U2(11, 10, k) + U2(12, 10, k)) - (U2(10, 10, k) + U2(13, 10, k))) / 12;
    EXPECT_NEAR(UX(11, 9), fourth, 1e-7 * std::fabs(fourth));
    auto& T2 = bglo.T2;
    EXPECT_DOUBLE_EQ(flxglo.TY(29, 20), half2 * (T2(30, 20, k) + T2(30, 21, k)));
    EXPECT_DOUBLE_EQ(flxglo.SZ(6, 8, 1), half2 * (bglo.S2(7, 9, k) + bglo.S2(7, 9, k + 1)));
}

// The diffusive parts: down-gradient, with the metric factors, the face mask
// and the single-precision 0.1 of the vertical salinity diffusivity.
TEST(FaceValues, DiffusivePartsAndWallRows) {
    auto f = [](int i, int j, int k) { return 0.01 * i * i + 0.02 * j * j + 0.03 * k * k; };
    setup(f);
    fill(cgridglo.U, 0.0);
    fill(cgridglo.V, 0.0);
    fill(cgridglo.W, 0.0);
    fill(filterglo.DMX, 5.0);
    fill(blank.DHX, 7.0);
    fill(filterglo.DMY, 3.0);
    fill(blank.DHY, 2.0);
    fill(bglo.EV, 4.0);
    fill(bglo.HV, 6.0);
    for (int j = 1; j <= 50; ++j) metricglo.ODX(j) = 0.5 + j;
    for (int j = 1; j <= 49; ++j) {
        metricglo.CSV(j) = std::cos(0.02 * j);
        metricglo.ODYV(j) = 0.25 * j;
    }
    mpicomm.jv_start = 2;  // southern process row: the wall face of row 1 is left alone
    flxglo.UY(5, 1) = 0.0;
    const int k = 6, i = 12, j = 17;
    bathyglo.IW(i, j, k + 1) = 0;
    driver::compute_longitudinal_fluxes(k);
    driver::compute_latitudinal_fluxes(k);
    driver::vertical_flux_values(k, 2);
    const auto& b = bglo;
    EXPECT_DOUBLE_EQ(flxglo.UX(i, j - 1), -(0.5 + j) * 5.0 * (b.U1(i + 1, j, k) - b.U1(i, j, k)));
    EXPECT_DOUBLE_EQ(flxglo.SX(i, j - 1), -(0.5 + j) * 7.0 * (b.S1(i + 1, j, k) - b.S1(i, j, k)));
    EXPECT_DOUBLE_EQ(flxglo.VY(i - 1, j),
                     -std::cos(0.02 * j) * 0.25 * j * 3.0 * (b.V1(i, j + 1, k) - b.V1(i, j, k)));
    EXPECT_DOUBLE_EQ(flxglo.CFCY(i - 1, j),
                     -std::cos(0.02 * j) * 0.25 * j * 2.0 * (b.C1(i, j + 1, k) - b.C1(i, j, k)));
    EXPECT_EQ(flxglo.UY(5, 1), 0.0);
    // vertical: masked interface gives no diffusion; elsewhere S has 0.1f of T's
    EXPECT_EQ(flxglo.TZ(i - 1, j - 1, 2), 0.0);
    const double tz = flxglo.TZ(i, j - 1, 2), sz = flxglo.SZ(i, j - 1, 2);
    EXPECT_DOUBLE_EQ(tz, -6.0 * (b.T1(i + 1, j, k + 1) - b.T1(i + 1, j, k)));
    const double nT = number(Carried::T), nS = number(Carried::S);  // S carries nS / nT of T's values
    EXPECT_DOUBLE_EQ(sz / tz * nT / nS, static_cast<double>(0.1f));
    EXPECT_DOUBLE_EQ(flxglo.UZ(i, j - 1, 2), -4.0 * (b.U1(i + 1, j, k + 1) - b.U1(i + 1, j, k)));
    // below level 40: no flux at all
    fill(flxglo.VZ, 9.0);
    driver::vertical_flux_values(40, 1);
    for (int jj = 1; jj <= 48; ++jj)
        for (int ii = 1; ii <= 80; ++ii) ASSERT_EQ(flxglo.VZ(ii, jj, 1), 0.0);
    EXPECT_EQ(flxglo.VZ(1, 1, 2), 9.0);
}

// The vertical face value takes the level above from the middle time level,
// because the level loop has already overwritten the new level there.
TEST(FaceValues, VerticalFaceReadsTheMiddleLevelAbove) {
    setup([](int, int, int k) { return 1.0 * k; });
    const int k = 10;
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) bglo.T2(i, j, k - 1) = 1e6;  // "already updated"
    driver::vertical_flux_values(k, 2);
    EXPECT_DOUBLE_EQ(flxglo.TZ(5, 5, 2), 12 * c12 * number(Carried::T) * (k + 0.5));
}

TEST(PressureGradient, UniformLinearAndSurfaceMasks) {
    setup([](int, int, int) { return 0.0; });
    auto& P = bglo.P;
    auto& XP = blank.XP;
    auto& YP = blank.YP;
    auto run = [&](int k, auto p) {
        for (int kk = 1; kk <= 40; ++kk)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) P(i, j, kk) = p(i, j);
        driver::pressure_east_differences(k);
        driver::pressure_north_differences(k);
        // the ghost faces, as the neighbours would send them
        for (int j = 1; j <= 50; ++j) {
            XP(0, j) = XP(1, j);
            XP(82, j) = XP(81, j);
        }
        for (int i = 1; i <= 82; ++i) {
            YP(i, 0) = YP(i, 1);
            YP(i, 50) = YP(i, 49);
        }
        driver::pressure_centre_values(k);
    };
    run(3, [](int, int) { return 1234.5; });
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            ASSERT_EQ(bglo.PX(i, j), 0.0);
            ASSERT_EQ(bglo.PY(i, j), 0.0);
        }
    run(3, [](int i, int j) { return 100.0 + 2.0 * i - 0.5 * j; });
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            ASSERT_EQ(bglo.PX(i, j), 12 * 2.0 * c12);
            ASSERT_EQ(bglo.PY(i, j), 12 * -0.5 * c12);
        }
    // a land face of cell (20, 10) selects the two-point form for both its neighbours
    bathyglo.IU(20, 10, 3) = 0;
    run(3, [](int i, int) { return 1.0 * i * i; });
    EXPECT_DOUBLE_EQ(bglo.PX(20, 10), half2 * (0.0 + XP(19, 10)));
    EXPECT_DOUBLE_EQ(bglo.PX(21, 10), half2 * XP(21, 10));
    EXPECT_NEAR(bglo.PX(30, 10), 2.0 * 30 * 12 * c12, 1e-12);  // quadratic: (7(a+b)-(c+d))/12 = P' exactly
    // level 1: the surface masks act, also on the ghost faces; deeper they do not
    bathyglo.IU(20, 10, 3) = 1;
    bathyglo.IU0(25, 10) = 0;
    bathyglo.IU0(0, 11) = 0;
    run(1, [](int i, int) { return 3.0 * i; });
    EXPECT_DOUBLE_EQ(bglo.PX(25, 10), (6.0 * 3.0 + ((3.0 - 3.0) - 3.0)) * c12);  // 4th order, face 25 = 0
    EXPECT_DOUBLE_EQ(bglo.PX(2, 11), (7 * 6.0 - 3.0) * c12);
    run(2, [](int i, int) { return 3.0 * i; });
    EXPECT_EQ(bglo.PX(25, 10), 12 * 3.0 * c12);
    // walls: on the southern process row PY of row 2 is two-point with a zero wall face
    fill(blank.YP, 0.0);
    mpicomm.jv_start = 2;
    run(2, [](int, int j) { return 4.0 * j; });
    EXPECT_DOUBLE_EQ(bglo.PY(40, 2), (4.0 + 0.0) * 6.0 * c12);
    EXPECT_DOUBLE_EQ(bglo.PY(40, 3), (6.0 * 8.0 + ((8.0 - 4.0) - 0.0)) * c12);  // the wall face enters as 0
}
