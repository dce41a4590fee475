// Equation of state of the KPP scheme and its buoyancy differences.
#include <cmath>

#include "kpp_fixture.hpp"

namespace kpptest {

static double rho_at(double T, double S, double p) {
    double r = 0.0;
    physics::eos_point(T, S, p, &r, nullptr, nullptr);
    return r;
}

// Check values published with the 25-term equation (salinity in psu,
// potential temperature in deg C, pressure in dbar, density in kg/m^3).  The
// single-precision-derived coefficients put this version about 3.5e-5 kg/m^3
// above them.
TEST(KppEos, PublishedCheckValues) {
    struct Case { double S, theta, p, rho; } cases[] = {
        {35.0, 25.0, 2000.0, 1031.654229},
        {20.0, 20.0, 1000.0, 1017.726743},
        {40.0, 12.0, 8000.0, 1062.928258},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(rho_at(c.theta, c.S * 0.001, c.p) * 1000.0, c.rho, 1e-4)
            << "S " << c.S << " theta " << c.theta << " p " << c.p;
}

TEST(KppEos, EdgeValuesAndPressure) {
    EXPECT_EQ(rho_at(0.0, 0.0, 0.0), 0.9998437364548707);
    EXPECT_NEAR(rho_at(10.0, 0.035, 0.0), 1.0269537491, 5e-11);
    EXPECT_NEAR(rho_at(3.0, 0.035, 4000.0), 1.0457655606, 5e-11);
    EXPECT_EQ(physics::pressure(0.0), 0.0);
    EXPECT_NEAR(physics::pressure(1000.0), 100.934597, 1e-6);
    EXPECT_NEAR(physics::pressure(4000.0), 406.658672, 1e-6);
    // The wide limits of the scheme: negative salinity counts as fresh water,
    // temperatures beyond +-1000 are clipped.
    EXPECT_EQ(rho_at(5.0, -0.01, 100.0), rho_at(5.0, 0.0, 100.0));
    EXPECT_EQ(rho_at(-5000.0, 0.03, 100.0), rho_at(-1000.0, 0.03, 100.0));
}

TEST(KppEos, DerivativesMatchFiniteDifferences) {
    struct Case { double T, S, p; } cases[] = {
        {25.0, 0.035, 0.0}, {2.0, 0.0345, 4000.0}, {-1.5, 0.030, 500.0}, {15.0, 0.001, 50.0}};
    for (const auto& c : cases) {
        double r, rt, rs;
        physics::eos_point(c.T, c.S, c.p, &r, &rt, &rs);
        const double hT = 1e-3, hS = 1e-6;
        const double fdT = (rho_at(c.T + hT, c.S, c.p) - rho_at(c.T - hT, c.S, c.p)) / (2 * hT);
        const double fdS = (rho_at(c.T, c.S + hS, c.p) - rho_at(c.T, c.S - hS, c.p)) / (2 * hS);
        EXPECT_NEAR(rt, fdT, 1e-6 * std::abs(fdT) + 1e-12) << "T " << c.T;
        EXPECT_NEAR(rs, fdS, 1e-6 * std::abs(fdS)) << "T " << c.T;
        EXPECT_LT(rt, 0.0);  // warmer is lighter in these waters
        EXPECT_GT(rs, 0.0);
    }
}

// A level plane at the pressure of level kk; absent results stay untouched.
TEST(KppEos, StateUsesThePressureOfTheLevel) {
    set_grid();
    static cnst::Tile2 T, S, RHO, RHOT, SENT;
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            T(i, j) = 0.2 * i - 3.0;
            S(i, j) = 0.030 + 1e-4 * j;
            SENT(i, j) = -7.0;
        }
    physics::state(1, 30, T.data(), S.data(), nullptr, RHO.data(), RHOT.data(), nullptr);
    physics::state(1, 30, T.data(), S.data(), SENT.data(), nullptr, nullptr, nullptr);
    for (int j = 1; j <= j0; j += 7)
        for (int i = 1; i <= i0; i += 9) {
            double r, rt;
            physics::eos_point(T(i, j), S(i, j), level_p(30), &r, &rt, nullptr);
            EXPECT_EQ(RHO(i, j), r);
            EXPECT_EQ(RHOT(i, j), rt);
            EXPECT_EQ(SENT(i, j), r);
        }
}

// A column of one water mass is neutral: both waters of every difference are
// compared at the same pressure.  A stable column gives positive differences
// down to the sea floor and none below it; land has none.
TEST(KppEos, BuoyancyDifferences) {
    set_grid();
    static physics::KppTrc TRCR;
    static cnst::Tile3 DBLOC, DBSFC;
    const int istab = 10, iland = 20, jj = 25;
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                const bool strat = i == istab || i == iland;
                TRCR(i, j, k, 1) = strat ? 20.0 - 0.4 * k : 4.0;
                TRCR(i, j, k, 2) = strat ? 0.034 + 2e-5 * k : 0.035;
            }
    set_kb(istab, jj, 5);
    set_kb(iland, jj, 0);
    // Below -2 deg C the temperature is raised to -2 (point 30: -5 at the top).
    for (int k = 1; k <= km; ++k) {
        TRCR(30, jj, k, 1) = k == 1 ? -5.0 : -2.0;
        TRCR(31, jj, k, 1) = -2.0;
    }
    physics::buoydiff(DBLOC, DBSFC, TRCR);
    for (int k = 1; k <= km; ++k) {
        EXPECT_EQ(DBLOC(40, jj, k), 0.0);
        EXPECT_EQ(DBSFC(40, jj, k), 0.0);
        EXPECT_EQ(DBLOC(iland, jj, k), 0.0);
        EXPECT_EQ(DBSFC(30, jj, k), DBSFC(31, jj, k));
        if (k >= 5) {
            EXPECT_EQ(DBLOC(istab, jj, k), 0.0) << k;
        } else {
            EXPECT_GT(DBLOC(istab, jj, k), 0.0) << k;
        }
        if (k > 1) {
            EXPECT_GT(DBSFC(istab, jj, k), DBSFC(istab, jj, k - 1)) << k;
            // Against a direct evaluation at the deeper level's pressure.
            const double r1 = rho_at(TRCR(istab, jj, 1, 1), TRCR(istab, jj, 1, 2), level_p(k));
            const double rk = rho_at(TRCR(istab, jj, k, 1), TRCR(istab, jj, k, 2), level_p(k));
            EXPECT_NEAR(DBSFC(istab, jj, k), (1.0 - r1 / rk) * 980.6, 1e-6 * DBSFC(istab, jj, k));
        }
    }
    EXPECT_EQ(DBSFC(istab, jj, 1), 0.0);
    set_grid();
}

}  // namespace kpptest
