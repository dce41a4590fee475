// Richardson-number mixing against the Pacanowski-Philander form
//   nu = nu0 / (1 + 5 Ri)^2 + nu_b,  kappa = nu0 / (1 + 5 Ri)^3 + kappa_b
// with nu0 = 5 cm^2/s, Ri = N^2 / S^2 from a prescribed stratification and
// shear, the explicit-diffusion stability limit K dt / dz^2 <= 0.4, and the
// stored form coefficient x ODZW x IW of the mixing arrays.
#include <gtest/gtest.h>

#include <cmath>

#include "physics.hpp"
#include "var.hpp"

namespace {

constexpr double dz = 1000.0;  // 10 m between level centres
constexpr double r = 1.0 / dz;
constexpr double shear = 10.0;  // cm/s across every interface

// Column i gets the Richardson number ri[i] at every interface: a velocity
// difference `shear` and the density difference that gives N^2 / S^2 = ri
// (g = 980 cm/s^2, densities in g/cm^3).
void set_columns(const double (&ri)[83], const double (&du)[83]) {
    auto& b = var::bglo;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const double s = du[i] * r;  // shear, 1/s
                const double n2 = ri[i] * (du[i] == 0.0 ? 0.0 : s * s);
                b.U2(i, j, k) = du[i] * k;
                b.V2(i, j, k) = 0.0;
                b.RHO(i, j, k) = 1.025 + k * (n2 * dz / 980.0);
            }
}

void set_grid(double dt) {
    var::controglo.dt = dt;
    var::scaglo.orzmx = 0.0;
    for (int k = 1; k <= 41; ++k) var::zfsglo.ODZW(k) = r;
    for (int n = 1; n <= 81; ++n) var::zfsglo.Z(n) = 500.0 * (n - 1);
    for (int k = 1; k <= 41; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) var::bathyglo.IW(i, j, k) = 1;
    for (int k = 1; k <= 39; ++k) {
        var::windmxglo.VBK(k) = 1.0;
        var::windmxglo.HBK(k) = 0.1;
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) var::tauglo.ADD(i, j, k) = 1.0 + 0.01 * k;
    }
    var::cgridglo.W = {};
}

struct Case {
    int i;
    double ri;
};
// Stable, neutral, weakly and strongly unstable interfaces.
const Case cases[] = {{2, 0.0}, {3, 0.05}, {4, 0.25}, {5, 1.0}, {6, 10.0}, {7, -0.01}, {8, -0.5}};

TEST(Pp82glo, PacanowskiPhilanderFallOff) {
    set_grid(3600.0);
    double ri[83] = {}, du[83];
    for (double& d : du) d = shear;
    for (const Case& c : cases) ri[c.i] = c.ri;
    du[9] = 0.0;  // well stratified, no shear
    ri[9] = 0.0;
    set_columns(ri, du);
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j) var::bglo.RHO(9, j, k) = 1.025 + 1.0e-4 * k;
    var::bathyglo.IW(4, 7, 11) = 0;  // dry interface 10 of column (4, 7)
    physics::pp82glo();

    const auto& b = var::bglo;
    for (const Case& c : cases)
        for (int k : {1, 20, 39}) {
            // The shear carries the 0.001 cm^2/s^2 that keeps it positive.
            const double ri_eff = c.ri * (shear * shear) / (shear * shear + 0.001);
            const double x = std::max(ri_eff, -0.02);  // the floor of the stability
            const double add = 1.0 + 0.01 * k;
            const double nu = add + 5.0 / std::pow(1.0 + 5.0 * x, 2);
            const double kap = 0.1 + 5.0 / std::pow(1.0 + 5.0 * x, 3);
            EXPECT_NEAR(b.EV(c.i - 1, 19, k) / r / nu, 1.0, 1e-9) << "Ri " << c.ri << " k " << k;
            EXPECT_NEAR(b.HV(c.i - 1, 19, k) / r / kap, 1.0, 1e-9) << "Ri " << c.ri << " k " << k;
        }
    // Shear-free stratified column: the background values alone.
    EXPECT_NEAR(b.EV(8, 30, 5) / r, 1.05, 1e-9);
    EXPECT_NEAR(b.HV(8, 30, 5) / r, 0.1, 1e-9);
    // Dry interface: nothing stored.
    EXPECT_EQ(b.EV(3, 6, 10), 0.0);
    EXPECT_EQ(b.HV(3, 6, 10), 0.0);
    EXPECT_GT(b.EV(3, 6, 9), 0.0);
}

TEST(Pp82glo, VerticalVelocityTermAndStabilityCap) {
    set_grid(3600.0);
    double ri[83] = {}, du[83];
    for (double& d : du) d = shear;
    set_columns(ri, du);  // Ri = 0 everywhere
    var::scaglo.orzmx = 2.0;
    var::cgridglo.W(10, 10, 6) = -0.01;  // interface 5 of column (10, 10)
    physics::pp82glo();
    // orzmx |W| dz = 20 cm^2/s with f = 1.
    EXPECT_NEAR(var::bglo.EV(9, 9, 5) / r, 1.05 + 20.0 + 5.0, 1e-9);
    EXPECT_NEAR(var::bglo.HV(9, 9, 5) / r, 0.1 + 20.0 + 5.0, 1e-9);
    EXPECT_NEAR(var::bglo.EV(9, 9, 4) / r, 1.04 + 5.0, 1e-9);

    // A long step: every coefficient is held at the explicit stability limit.
    set_grid(1.0e6);
    set_columns(ri, du);
    physics::pp82glo();
    for (int k : {1, 39}) {
        const double nu = var::bglo.EV(40, 20, k) / r, kap = var::bglo.HV(40, 20, k) / r;
        EXPECT_NEAR(nu * 1.0e6 / (dz * dz), 0.4, 1e-7);
        EXPECT_NEAR(kap * 1.0e6 / (dz * dz), 0.4, 1e-7);
    }
}

TEST(Pp82glonew, EdgeRowsCapAndEquatorialTerm) {
    set_grid(600.0);  // stability limit 667 cm^2/s: the 200 cm^2/s cap holds
    double ri[83] = {}, du[83];
    for (double& d : du) d = shear;
    for (int i = 1; i <= 82; ++i) ri[i] = 1.0e6;  // stable: the f terms vanish
    ri[30] = -1.0;                                 // strongly unstable
    set_columns(ri, du);
    // Rows far from the equator and closely spaced: no equatorial term.
    for (int j = 1; j <= 50; ++j) var::metricglo.YDEG(j) = 80.0 + 1.0e-6 * j;
    const auto& b = var::bglo;
    auto e = [](int k) { return std::exp(500.0 * (2 * k) * -1.0e-4); };  // Z(2k+1) = 1000 k cm

    var::mpicomm.myid_y = 0;  // row 2 is global row 1
    physics::pp82glonew();
    for (int k : {1, 10, 39}) {
        const double edge = 10.0 * e(k) + std::exp(-14.35);
        EXPECT_NEAR(b.EV(9, 1, k) / r, 1.0 + edge, 1e-6) << k;
        EXPECT_NEAR(b.HV(9, 1, k) / r, 0.1 + edge, 1e-6) << k;
        // f = 1 / (1 - 0.95) = 20 at the floor: 400 cm^2/s before the cap.
        EXPECT_NEAR(b.EV(29, 1, k) / r, 200.0, 1e-9) << k;
        EXPECT_NEAR(b.HV(29, 1, k) / r, 200.0, 1e-9) << k;
    }
    var::mpicomm.myid_y = 5;  // row 49 is global row 288
    physics::pp82glonew();
    for (int k : {1, 39}) {
        const double edge = 1.0 + 10.0 * e(k) * std::exp(-14.35);
        EXPECT_NEAR(b.EV(9, 48, k) / r, 1.0 + edge, 1e-6) << k;
        EXPECT_NEAR(b.HV(9, 48, k) / r, 0.1 + edge, 1e-6) << k;
    }

    // Row j = 10 on the equator: its interior neighbour row gains 10 e cm^2/s,
    // added after the cap.
    var::mpicomm.myid_y = 2;
    for (int j = 1; j <= 50; ++j) var::metricglo.YDEG(j) = 0.5 * (j - 10);
    var::bathyglo.IW(30, 11, 6) = 0;
    physics::pp82glonew();
    EXPECT_NEAR(b.EV(29, 10, 4) / r, 200.0 + 10.0 * e(4), 1e-6);
    EXPECT_NEAR(b.HV(29, 10, 4) / r, 200.0 + 10.0 * e(4), 1e-6);
    // Ten rows away the term has fallen to 1 / (1 + 0.01 d^2) = 1/2.
    EXPECT_NEAR(b.EV(29, 20, 4) / r - b.EV(29, 30, 4) / r,
                10.0 * e(4) * (1.0 / 2.0 - 1.0 / 5.0), 1e-6);
    // Dry interface: nothing stored, the equatorial term included.
    EXPECT_EQ(b.EV(29, 10, 5), 0.0);
    EXPECT_EQ(b.HV(29, 10, 5), 0.0);
}

}  // namespace
