// Direct surface fluxes against the heat and salt budgets of the top layer,
// written in SI units: dT = Q dt / (rho0 cp dz) with rho0 cp = 1026 kg/m^3 x
// 3996 J/kg/K, and dS = (-S0 (E + P) + F_salt) dt / (rho_w dz) with
// rho_w = 1000 kg/m^3 and S0 = 34.7 psu.
#include <gtest/gtest.h>

#include "physics.hpp"
#include "var.hpp"

namespace {

cnst::Tile3 T, S;

void setup(double dt, double dz_cm) {
    var::controglo.dt = dt;
    var::zfsglo.ODZ(1) = 1.0 / dz_cm;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                T(i, j, k) = 15.0;
                S(i, j, k) = 35.0;
            }
    var::heatglo.QDOT = {};
    var::evapglo.EVAPO = {};
    var::evapglo.PREC = {};
    var::evapglo.SALT = {};
}

// Halo points and deeper levels never change.
void expect_rest_unchanged(const cnst::Tile3& F, double v) {
    long bad = 0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const bool top_interior = k == 1 && i >= 2 && i <= 81 && j >= 2 && j <= 49;
                if (!top_interior && F(i, j, k) != v) ++bad;
            }
    EXPECT_EQ(bad, 0);
}

TEST(SurfaceFluxes, HeatFluxWarmsTheTopLayer) {
    const double dt = 3600.0, dz = 10.0;  // s, m
    setup(dt, dz * 100.0);
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) var::heatglo.QDOT(i, j) = 10.0;
    var::heatglo.QDOT(5, 7) = -40.0;  // cooling
    physics::qsurfglo(T.data());
    const double want = 10.0 * dt / (1026.0 * 3996.0 * dz);
    EXPECT_NEAR((T(2, 2, 1) - 15.0) / want, 1.0, 1e-7);
    EXPECT_NEAR((T(81, 49, 1) - 15.0) / want, 1.0, 1e-7);
    EXPECT_NEAR((T(6, 8, 1) - 15.0) / want, -4.0, 1e-7);
    expect_rest_unchanged(T, 15.0);
    // No mask: a land point (IN = 0) warms like the sea.
    EXPECT_EQ(var::bathyglo.IN(3, 3, 1), 0);
    EXPECT_GT(T(3, 3, 1), 15.0);
    // The stated check: 40998.96... W/m^2 with dt ODZ(1) = 1 gives 1 degree.
    setup(100.0, 100.0);
    var::heatglo.QDOT(1, 1) = 40998.96091461182;
    physics::qsurfglo(T.data());
    EXPECT_EQ(T(2, 2, 1), 16.0);
    EXPECT_EQ(T(3, 2, 1), 15.0);
}

TEST(SurfaceFluxes, FreshWaterAndSaltFluxes) {
    const double dt = 1800.0, dz = 25.0;
    setup(dt, dz * 100.0);
    auto& e = var::evapglo;
    e.PREC(1, 1) = 1.0e-4;  // rain into the ocean: fresher
    e.EVAPO(2, 1) = -3.0e-5;  // evaporation out of it: saltier
    e.EVAPO(3, 1) = 2.0e-5;  // equal and opposite: no change
    e.PREC(3, 1) = -2.0e-5;
    e.SALT(4, 1) = 1.0e-3;  // virtual salt flux alone
    physics::salsurfglo(S.data());
    auto dS = [&](double fw, double salt) { return (-34.7 * fw + salt) * dt / (1000.0 * dz); };
    EXPECT_NEAR(S(2, 2, 1) - 35.0, dS(1.0e-4, 0.0), 1e-12);
    EXPECT_LT(S(2, 2, 1), 35.0);
    EXPECT_NEAR(S(3, 2, 1) - 35.0, dS(-3.0e-5, 0.0), 1e-12);
    EXPECT_GT(S(3, 2, 1), 35.0);
    EXPECT_EQ(S(4, 2, 1), 35.0);
    EXPECT_NEAR(S(5, 2, 1) - 35.0, dS(0.0, 1.0e-3), 1e-12);
    EXPECT_EQ(S(6, 2, 1), 35.0);
    expect_rest_unchanged(S, 35.0);
}

}  // namespace
