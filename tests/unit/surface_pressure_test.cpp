// One-process checks of the parts of the surface-pressure code that need no
// communication: the three preconditioner sweeps invert the factorisations
// they stand for, and the land fill of the filtered surface tracers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "driver.hpp"
#include "solver.hpp"
#include "var.hpp"

using namespace var;
using cnst::Tile2;
using solver::Coef;

namespace {

double pseudo(int a, int b, int c) {
    unsigned h = static_cast<unsigned>(a) * 2654435761u ^ static_cast<unsigned>(b) * 40503u ^
                 static_cast<unsigned>(c) * 2246822519u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return (h & 0xffff) / 65536.0;
}

// Factors: diagonal entries near 1, couplings small enough to keep the
// products well conditioned.
void fill_factors(Coef& F, int seed, double lo, double hi) {
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) F(i, j) = lo + (hi - lo) * pseudo(i, j, seed);
}

// y = T v over the tile interior for a triangular factor with the given
// diagonal and two couplings (a coefficient taken at the point it acts from).
using Fac = std::function<double(int, int)>;
void lower(const Fac& diag, const Fac& from_west, const Fac& from_south, Tile2& v, Tile2& y) {
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            double s = diag(i, j) * v(i, j);
            if (i > 2) s += from_west(i - 1, j) * v(i - 1, j);
            if (j > 2) s += from_south(i, j - 1) * v(i, j - 1);
            y(i, j) = s;
        }
}
void upper(const Fac& diag, const Fac& from_east, const Fac& from_north, Tile2& v, Tile2& y) {
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            double s = diag(i, j) * v(i, j);
            if (i < 81) s += from_east(i + 1, j) * v(i + 1, j);
            if (j < 49) s += from_north(i, j + 1) * v(i, j + 1);
            y(i, j) = s;
        }
}

}  // namespace

// Each sweep routine applied to (L U) z gives back z, with L and U read off
// the routine's factor table.
TEST(Sweeps, InvertTheirFactorisations) {
    static solver::FactorCB F1;
    static solver::FactorCL F2;
    static solver::FactorCC F3;
    static solver::FactorCR F4;
    static solver::FactorCT F5;
    fill_factors(F1, 1, -0.2, 0.2);
    fill_factors(F2, 2, -0.2, 0.2);
    fill_factors(F3, 3, 0.8, 1.25);
    fill_factors(F4, 4, -0.2, 0.2);
    fill_factors(F5, 5, -0.2, 0.2);
    auto at = [](Coef& F) { return Fac([&F](int i, int j) { return F(i - 1, j - 1); }); };
    auto inv = [](Coef& F) { return Fac([&F](int i, int j) { return 1.0 / F(i - 1, j - 1); }); };
    const Fac one = [](int, int) { return 1.0; };

    struct Case {
        const char* name;
        Fac ld, lw, ls, ud, ue, un;
        void (*sweep)(solver::FactorCB&, solver::FactorCL&, solver::FactorCC&, solver::FactorCR&,
                      solver::FactorCT&, Tile2&, Tile2&);
    };
    const Case cases[] = {
        // live: L diagonal 1/F3, east F2, north F1; U unit, west F4, south F5
        {"p_sipsqelim", inv(F3), at(F2), at(F1), one, at(F4), at(F5), solver::p_sipsqelim},
        // L diagonal 1/F3, east F4, north F5; U diagonal 1/F3, west F4, south F5
        {"p_sqelim", inv(F3), at(F4), at(F5), inv(F3), at(F4), at(F5), solver::p_sqelim},
        // L unit, east F2, north F1; U diagonal 1/F3, west F4, south F5
        {"p_lusqelim", one, at(F2), at(F1), inv(F3), at(F4), at(F5), solver::p_lusqelim},
    };
    static Tile2 z, uz, mz, y;
    for (const auto& c : cases) {
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) z(i, j) = pseudo(i, j, 9) - 0.5;
        for (double& v : mz) v = 7.0;  // halo values pass through unchanged
        upper(c.ud, c.ue, c.un, z, uz);
        lower(c.ld, c.lw, c.ls, uz, mz);
        c.sweep(F1, F2, F3, F4, F5, mz, y);
        double err = 0.0;
        bool halo = true;
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                if (i == 1 || i == 82 || j == 1 || j == 50) halo = halo && y(i, j) == 7.0;
                else err = std::fmax(err, std::fabs(y(i, j) - z(i, j)));
            }
        EXPECT_LT(err, 1.0e-12) << c.name;
        EXPECT_TRUE(halo) << c.name;
    }
}

// Land points of the surface plane take the mean of their four neighbours,
// all formed from the unfilled plane; wet points and deeper levels keep
// their values exactly.
TEST(LandFill, SurfaceMeansOfNeighbours) {
    auto& b = bglo;
    auto& IN = bathyglo.IN;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                IN(i, j, k) = 1;
                b.T1(i, j, k) = 10.0 + pseudo(i, j, 11 + k);
                b.S1(i, j, k) = 35.0 + pseudo(i, j, 12 + k);
                b.C1(i, j, k) = pseudo(i, j, 13 + k);
            }
    // an isolated land point, a pair of land points side by side, and a
    // land point on the tile edge reading the halo
    IN(10, 10, 1) = 0;
    IN(20, 20, 1) = 0;
    IN(21, 20, 1) = 0;
    IN(2, 30, 1) = 0;
    static cnst::Tile3 T0, S0, C0;
    T0 = b.T1;
    S0 = b.S1;
    C0 = b.C1;
    driver::fill_surface_land();

    auto mean = [](cnst::Tile3& F, int i, int j) {
        return (((F(i - 1, j, 1) + F(i + 1, j, 1)) + F(i, j + 1, 1)) + F(i, j - 1, 1)) * 0.25;
    };
    struct Plane {
        cnst::Tile3& now;
        cnst::Tile3& old;
    };
    Plane planes[] = {{b.T1, T0}, {b.S1, S0}, {b.C1, C0}};
    for (auto& p : planes) {
        for (int k = 1; k <= 40; ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) {
                    const bool land = k == 1 && i >= 2 && i <= 81 && j >= 2 && j <= 49 &&
                                      IN(i, j, 1) == 0;
                    if (land)
                        EXPECT_EQ(p.now(i, j, 1), mean(p.old, i, j)) << i << " " << j;
                    else
                        ASSERT_EQ(p.now(i, j, k), p.old(i, j, k)) << i << " " << j << " " << k;
                }
    }
}
