// The KPP scheme on whole columns, and the coupling of kppglo and kppsrcglo
// to the model state (the parts that need no exchange).
#include <cmath>

#include "kpp_fixture.hpp"

namespace kpptest {

using cnst::Tile2;
using cnst::Tile3;

const double wm2 = 40998.96091461182;  // W/m^2 per K cm/s

struct Column {
    Tile3 TRANSMITTED, U, V, RHO, VVC;
    physics::KppTrc TRCR, KPP_SRC;
    physics::KppDiff VDC;
    physics::KppSfc STF, SMFT;
    Tile2 QSW;
};
Column c;

// Temperature of level k by point, salinity 35 psu, fluxes and stress by row.
template <typename T, typename Q, typename W>
void set_column(T temp, Q heat, W stress) {
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                c.TRCR(i, j, k, 1) = temp(k);
                c.TRCR(i, j, k, 2) = 0.035;
                c.U(i, j, k) = c.V(i, j, k) = 0.0;
            }
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) {
            c.STF(i, j, 1) = heat(j) / wm2;
            c.STF(i, j, 2) = 0.0;
            c.QSW(i, j) = 0.0;
            c.SMFT(i, j, 1) = stress(j);
            c.SMFT(i, j, 2) = 0.0;
        }
}
void run_scheme() {
    physics::vmix_coeffs_kpp(var::bathyglo.IN, c.TRANSMITTED, c.KPP_SRC, c.VDC, c.VVC, c.TRCR,
                             c.U, c.V, c.RHO, c.STF, c.QSW, 2000.0, 2000.0, nullptr, &c.SMFT);
}
// A gentle thermocline: N about 2e-4 1/s.
double weak_strat(int k) { return 15.0 - 2.0e-7 * var::zfsglo.Z(2 * k); }

class KppColumn : public ::testing::Test {
protected:
    void SetUp() override {
        set_grid();
        set_kb(20, 20, 0);  // land
        set_kb(60, 30, 5);  // five wet levels
        set_masks();
    }
    void TearDown() override { set_grid(); set_masks(); }
};

// Heating (the model's fixed 10 W/m^2) makes the forcing stable: no
// non-local tendency anywhere.  Land has no mixing; the sea floor of a
// five-level column ends its coefficients.
TEST_F(KppColumn, StableHeatingHasNoNonLocalTendency) {
    set_column([](int k) { return 20.0 - 0.3 * k; }, [](int) { return 10.0; },
               [](int) { return 1.0; });
    run_scheme();
    for (double x : c.KPP_SRC) ASSERT_EQ(x, 0.0);
    for (int k = 1; k <= km; ++k) {
        EXPECT_EQ(c.VVC(20, 20, k), 0.0);
        EXPECT_EQ(c.VDC(20, 20, k, 1) + c.VDC(20, 20, k, 2), 0.0);
        if (k >= 5) {
            EXPECT_EQ(c.VVC(60, 30, k), 0.0);
            EXPECT_EQ(c.VDC(60, 30, k, 1) + c.VDC(60, 30, k, 2), 0.0);
        } else {
            EXPECT_GT(c.VVC(60, 30, k), 0.0);
        }
        EXPECT_EQ(c.VDC(40, 25, k, 1), c.VDC(40, 25, k, 2));
    }
    EXPECT_EQ(c.VVC(40, 25, km), 0.0);
    EXPECT_GT(var::vmix_source.HBLT(40, 25), 0.0);
}

// Cooling: the non-local flux only moves heat within the boundary layer, so
// weighted by level thickness the tendency sums to zero in every column.
TEST_F(KppColumn, NonLocalTendencyRedistributes) {
    set_column(weak_strat, [](int) { return -100.0; }, [](int) { return 1.0; });
    run_scheme();
    const auto& HBLT = var::vmix_source.HBLT;
    for (int j = 2; j <= j0 - 1; j += 5)
        for (int i = 2; i <= i0 - 1; i += 3) {
            double sum = 0.0, mag = 0.0;
            for (int k = 1; k <= km; ++k) {
                sum += c.KPP_SRC(i, j, k, 1) / var::zfsglo.ODZ(k);
                mag += std::abs(c.KPP_SRC(i, j, k, 1)) / var::zfsglo.ODZ(k);
            }
            EXPECT_NEAR(sum, 0.0, 1e-13 * mag) << i << " " << j;
        }
    // Inside the layer the tendency is nonzero; well below it, zero.
    EXPECT_NE(c.KPP_SRC(40, 25, 1, 1), 0.0);
    for (int k = 1; k <= km; ++k)
        if (var::zfsglo.Z(2 * k - 1) > HBLT(40, 25) + 2.0 / var::zfsglo.ODZ(k)) {
            EXPECT_EQ(c.KPP_SRC(40, 25, k, 1), 0.0) << k;
        }
    for (int k = 6; k <= km; ++k) EXPECT_EQ(c.KPP_SRC(60, 30, k, 1), 0.0) << k;
    for (int k = 1; k <= km; ++k) EXPECT_EQ(c.KPP_SRC(20, 20, k, 1), 0.0);
    // No surface salinity flux, no salinity tendency.
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) ASSERT_EQ(c.KPP_SRC(i, j, k, 2), 0.0);
}

// Without heat flux or resolved shear the bulk Richardson number of a
// uniformly stratified column reaches its critical value at a depth nearly
// proportional to u*: doubling u* (stress x 4) about doubles the layer.  A
// homogeneous column under the same wind mixes down to its deepest level.
TEST_F(KppColumn, WindDeepensTheLayer) {
    // Blocks of rows: stress 0.25, 1 and 4 dyne/cm^2.
    auto stress = [](int j) { return j <= 16 ? 0.25 : j <= 33 ? 1.0 : 4.0; };
    set_column(weak_strat, [](int) { return 0.0; }, stress);
    run_scheme();
    const auto& HBLT = var::vmix_source.HBLT;
    const double h1 = HBLT(40, 8), h2 = HBLT(40, 25), h3 = HBLT(40, 42);
    EXPECT_GT(h1, 1000.0);
    EXPECT_NEAR(h2 / h1, 2.0, 0.4);
    EXPECT_NEAR(h3 / h2, 2.0, 0.4);
    set_column([](int) { return 12.0; }, [](int) { return 0.0; }, [](int) { return 1.0; });
    run_scheme();
    EXPECT_EQ(HBLT(40, 25), -physics::zgrid(km));
}

// Below the boundary layer every interface that is not stably stratified
// (a homogeneous deep layer: buoyancy jump exactly 0) gets the convective
// 2000 cm^2/s on top of the interior values (there the full 50 cm^2/s of
// shear instability at Ri = 0, plus background).
TEST_F(KppColumn, ConvectionBelowTheLayer) {
    set_column([](int k) { return k < 20 ? 20.0 - 0.5 * k : 10.0; }, [](int) { return 0.0; },
               [](int) { return 0.0; });
    run_scheme();
    for (int k = 21; k <= 39; ++k) {
        EXPECT_DOUBLE_EQ(c.VDC(40, 25, k, 1), 2050.1) << k;
        EXPECT_DOUBLE_EQ(c.VVC(40, 25, k), 2051.0) << k;
    }
    EXPECT_DOUBLE_EQ(c.VDC(40, 25, 20, 1), 2000.1);  // stable above: no shear mixing
    EXPECT_DOUBLE_EQ(c.VDC(40, 25, 19, 1), 0.1);     // stable: background only
    EXPECT_LT(c.VDC(40, 25, 1, 1), 2000.0);
    EXPECT_EQ(c.VDC(40, 25, km, 1), 0.0);
}

// ------------------------------------------------------------ the coupling
TEST_F(KppColumn, SurfaceForcing) {
    auto& vs = var::vmix_source;
    for (double& x : var::heatglo.QDOT) x = 10.0;
    for (double& x : var::heatglo.QDOT2) x = 4.0;
    auto& w = var::windsglo;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) {
            w.TAUX(i, j, 3) = 1.0;
            w.TAUX(i, j, 4) = 3.0;
            w.TAUY(i, j, 3) = -2.0;
            w.TAUY(i, j, 4) = 2.0;
        }
    var::klimatglo = {0.75, 0.25, 4, 3};  // WGT2, WGT1, MON2, MON1
    for (double& x : vs.STF) x = 7.0;
    physics::kpp_forcing();
    EXPECT_EQ(vs.STF(40, 25, 1), 2.4390862053374752e-4);
    EXPECT_EQ(vs.SHF_QSW(40, 25), 4.0 / wm2);
    EXPECT_EQ(vs.SMFT(40, 25, 1), 2.5);
    EXPECT_EQ(vs.SMFT(40, 25, 2), 1.0);
    EXPECT_EQ(vs.STF(20, 20, 1), 0.0);  // land
    EXPECT_EQ(vs.SMFT(20, 20, 1), 0.0);
    EXPECT_EQ(vs.STF(1, 25, 1), 7.0);   // halo: left to the exchange
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) ASSERT_EQ(vs.STF(i, j, 2), 0.0);
    for (double& x : var::heatglo.QDOT) x = 0.0;
    for (double& x : var::heatglo.QDOT2) x = 0.0;
}

// EV, HV: min(cap, K + ADD) floored at 5 x background, over the centre
// distance, zero where the face mask is 0.  dt = 3600 s: at 10 m the cap is
// 0.5 / (3600 x 1e-6) = 138.9 cm^2/s, deeper it is 1200.
TEST_F(KppColumn, InterfaceCoefficients) {
    var::controglo.dt = 3600.0;
    set_kb(30, 10, 1);
    set_masks();
    auto& wm = var::windmxglo;
    for (int k = 1; k <= 39; ++k) { wm.VBK(k) = 1.0; wm.HBK(k) = 0.1; }
    wm.VBK(2) = 100.0;  // floor above the cap
    auto& ADD = var::tauglo.ADD;
    for (double& x : ADD) x = 0.0;
    ADD(40 - 1, 25 - 1, 1) = 3.0;
    fill3(c.VVC, [](int) { return 5000.0; });
    for (double& x : c.VDC) x = 5000.0;
    c.VVC(50, 25, 1) = 0.0;
    c.VDC(40, 25, 1, 1) = 2.0;
    physics::kpp_interface_coeffs(c.VVC, c.VDC);
    const auto& b = var::bglo;
    const auto& ODZW = var::zfsglo.ODZW;
    const double cap1 = 0.5 / (3600.0 * 1e-6);
    struct Case { int i, j, k; double ev, hv; } cases[] = {
        {41, 26, 1, cap1 * 0.001, cap1 * 0.001},          // capped
        {49, 24, 1, 5.0 * 0.001, cap1 * 0.001},           // floor (point (50, 25))
        {39, 24, 1, cap1 * 0.001, 5.0 * 0.001},           // ADD on the diffusivity too
        {39, 24, 30, 1200.0 * ODZW(31), 1200.0 * ODZW(31)},
        {39, 24, 2, 500.0 * ODZW(3), cap1 * ODZW(3)},     // floor 5 x 100 beats the cap
        {29, 9, 1, 0.0, 0.0},                             // sea floor under level 1
        {19, 19, 5, 0.0, 0.0},                            // land
    };
    for (const auto& e : cases) {
        EXPECT_NEAR(b.EV(e.i, e.j, e.k), e.ev, 1e-15) << e.i << " " << e.k;
        EXPECT_NEAR(b.HV(e.i, e.j, e.k), e.hv, 1e-15) << e.i << " " << e.k;
    }
    EXPECT_NEAR(cap1, 138.88889, 1e-5);
    EXPECT_EQ(ODZW(3), 0.001);
}

TEST_F(KppColumn, NonLocalTendencyApplied) {
    var::controglo.dt = 100.0;
    auto& src = var::vmix_source.KPP_SRC;
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                src(i, j, k, 1) = 1e-5;
                src(i, j, k, 2) = 2e-6;
            }
    static Tile3 T, S;
    fill3(T, [](int) { return 10.0; });
    fill3(S, [](int) { return 35.0; });
    physics::kppsrcglo(T.data(), S.data());
    EXPECT_EQ(T(40, 25, 3), 1e-5 * 100.0 + 10.0);
    EXPECT_EQ(S(40, 25, 3), 2e-6 * 100.0 + 35.0);
    EXPECT_EQ(T(20, 20, 1), 10.0);  // land
    EXPECT_EQ(S(60, 30, 6), 35.0);  // below the sea floor
    EXPECT_EQ(T(1, 25, 1), 10.0);   // halo
    EXPECT_EQ(S(40, j0, 1), 35.0);
    for (double& x : src) x = 0.0;
}

}  // namespace kpptest
