// Density and hydrostatic pressure against standard seawater and physical bounds.
#include <gtest/gtest.h>

#include "driver.hpp"
#include "var.hpp"

using namespace var;

namespace {

// Uniform T and S everywhere, levels 10 m apart below a 5 m surface centre.
void set_column(double t, double s, double dz_cm) {
    auto& z = zfsglo;
    for (int n = 1; n <= 81; ++n) z.Z(n) = 0.5 * dz_cm * (n - 1);
    for (int k = 2; k <= 40; ++k) z.ODZW(k) = 1.0 / (z.Z(2 * k) - z.Z(2 * k - 2));
    controglo.g = 980.6;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                bglo.T2(i, j, k) = t;
                bglo.S2(i, j, k) = s;
            }
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) bglo.P0(i, j) = 0.0;
}

double surface_density(double t, double s) {
    set_column(t, s, 1.0e-6);  // the level centre at a vanishing depth
    driver::solve_hydrostatic_equation();
    return bglo.RHO(10, 10, 1);
}

}  // namespace

TEST(Density, StandardSeawaterAtTheSurface) {
    // Standard seawater densities at 35 psu and atmospheric pressure, g/cm^3.
    EXPECT_NEAR(surface_density(0.0, 35.0), 1.02810, 2e-5);
    EXPECT_NEAR(surface_density(10.0, 35.0), 1.02695, 2e-5);
}

TEST(Density, ClampsAndDerivativeSigns) {
    struct Case { double t, s, t_ref, s_ref; } cases[] = {
        {-5.0, 35.0, static_cast<double>(-1.8f), 35.0},
        {10.0, 50.0, 10.0, 41.0},
        {10.0, -3.0, 10.0, 0.0},
        {-30.0, 99.0, static_cast<double>(-1.8f), 41.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(surface_density(c.t, c.s), surface_density(c.t_ref, c.s_ref)) << c.t << " " << c.s;
    // just above the clamp the value moves again
    EXPECT_NE(surface_density(-1.7, 35.0), surface_density(-1.8, 35.0));

    const double r = surface_density(10.0, 35.0);
    EXPECT_LT(surface_density(10.1, 35.0), r);  // warmer is lighter
    EXPECT_GT(surface_density(10.0, 35.1), r);  // saltier is heavier
    set_column(10.0, 35.0, 1000.0);              // 10 m levels: pressure makes it denser
    driver::solve_hydrostatic_equation();
    for (int k = 2; k <= 40; ++k) EXPECT_GT(bglo.RHO(10, 10, k), bglo.RHO(10, 10, k - 1));
}

TEST(Density, HydrostaticPressureBracketsAndSurfacePressure) {
    set_column(2.0, 34.7, 20000.0);  // 200 m levels, bottom centre 7900 m
    driver::solve_hydrostatic_equation();
    const double g = controglo.g;
    for (int k = 1; k <= 40; ++k) {
        const double z = zfsglo.Z(2 * k);
        const double p = bglo.P(30, 20, k);
        // density grows downward, so the weight of the column lies between the
        // surface density and the local one times g z
        EXPECT_GE(p, bglo.RHO(30, 20, 1) * g * z * (1 - 1e-15)) << k;
        EXPECT_LE(p, bglo.RHO(30, 20, k) * g * z * (1 + 1e-15)) << k;
    }
    // about 800 bar at 7.9 km
    EXPECT_NEAR(bglo.P(30, 20, 40) / 1.0e6, 1.04 * 980.6 * 7900e2 / 1.0e6, 20.0);
    // the halo of RHO is never written; P and RHO are the same at every interior column
    EXPECT_EQ(bglo.RHO(1, 20, 5), 0.0);
    EXPECT_EQ(bglo.P(2, 2, 40), bglo.P(81, 49, 40));

    // a surface pressure is carried down unchanged; tiny depths telescope to r g z
    const double p40 = bglo.P(30, 20, 40);
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) bglo.P0(i, j) = 1.0e5;
    driver::solve_hydrostatic_equation();
    EXPECT_NEAR(bglo.P(30, 20, 40) - 1.0e5, p40, 1e-7 * p40);
}
