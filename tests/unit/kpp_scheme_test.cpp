// The pieces of the KPP scheme against the formulas of Large, McWilliams and
// Doney (1994) and the scheme's own limits: constants, velocity scales, shape
// function, interior mixing, double diffusion, boundary-layer depth and
// profiles, short-wave profile.
#include <mpi.h>

#include <cmath>

#include "kpp_fixture.hpp"

namespace kpptest {

using cnst::sp;
using cnst::Tile2;
using cnst::Tile3;

const double kappa = sp(0.4f);
const double eps = sp(1.0e-10f);

TEST(KppConstants, SetUpOfTheScheme) {
    set_grid();
    physics::init_vmix_kpp();
    for (int k = 1; k <= km; ++k) {
        EXPECT_EQ(physics::bckgrnd_vvc(1, 1, k), 1.0);
        EXPECT_EQ(physics::bckgrnd_vdc(i0, j0, k), 0.1);
        EXPECT_EQ(physics::ricr(k), sp(0.3f));
        EXPECT_NEAR(physics::hwide(k) * var::zfsglo.ODZ(k), 1.0, 1e-15);
    }
    EXPECT_GT(physics::zgrid(0), 0.0);
    for (int k = 1; k <= km + 1; ++k) EXPECT_LT(physics::zgrid(k), physics::zgrid(k - 1));
    EXPECT_EQ(physics::zgrid(km + 1), -var::zfsglo.Z(81));
    // The derived constants of the velocity scales: vtc = sqrt(-beta_T / (cs
    // eps)) / kappa^2 with beta_T = -0.2 (Cv and Ric enter where it is used),
    // and cg = C* kappa (cs kappa eps)^0.33 with C* = 10.
    const double cs = sp(98.96f), epsl = sp(0.1f);
    EXPECT_NEAR(physics::vtc, std::sqrt(0.2 / cs / epsl) / (kappa * kappa), 1e-15);
    EXPECT_NEAR(physics::cg, 10.0 * kappa * std::pow(cs * kappa * epsl, 0.33), 1e-14);
    // ... within 2% of the exact cube root of the published scheme.
    EXPECT_NEAR(physics::cg, 10.0 * 0.4 * std::cbrt(98.96 * 0.4 * 0.1), 0.02 * physics::cg);
}

// Velocity scales: w = kappa u* / phi(zeta) with the published phi, and the
// convective limit w = kappa (c kappa sigma h (-B))^0.33.
struct Scales { double wm, ws; };
Scales scales(double sigma, double h, double ustar, double b, int mode = 3) {
    static Tile2 S, H, U, B, WM, WS;
    fill2(S, sigma); fill2(H, h); fill2(U, ustar); fill2(B, b);
    fill2(WM, -99.0); fill2(WS, -99.0);
    physics::wscale(S, H, U, B, mode, WM, WS);
    return {WM(7, 9), WS(7, 9)};
}

TEST(KppVelocityScales, PublishedForms) {
    const double u = 1.3, h = 3000.0, sigma = 0.1;
    auto zeta_of = [&](double b) { return sigma * kappa * h * b / (u * u * u + eps); };
    // Neutral: kappa u*, exactly.
    auto n = scales(sigma, h, u, 0.0);
    EXPECT_EQ(n.wm, kappa * u);
    EXPECT_EQ(n.ws, kappa * u);
    struct Case { double b; double phim, phis; } cases[] = {
        {2e-4, 1 + 5 * zeta_of(2e-4), 1 + 5 * zeta_of(2e-4)},                                 // stable
        {-2e-4, std::pow(1 - 16 * zeta_of(-2e-4), -0.25), std::pow(1 - 16 * zeta_of(-2e-4), -0.5)},
        {-1.2e-3, 0, std::pow(1 - 16 * zeta_of(-1.2e-3), -0.5)},  // momentum convective, scalar not
    };
    for (const auto& c : cases) {
        auto w = scales(sigma, h, u, c.b);
        if (c.phim > 0) { EXPECT_NEAR(w.wm, kappa * u / c.phim, 1e-12) << c.b; }
        EXPECT_NEAR(w.ws, kappa * u / c.phis, 1e-12) << c.b;
    }
    // Pure convection.
    auto conv = scales(sigma, h, 0.0, -1e-4);
    const double zh = sigma * kappa * h * 1e-4;
    EXPECT_NEAR(conv.wm, kappa * std::pow(8.38 * zh, 0.33), 1e-6 * conv.wm);
    EXPECT_NEAR(conv.ws, kappa * std::pow(98.96 * zh, 0.33), 1e-6 * conv.ws);
    // Each mode writes only its own scale.
    EXPECT_EQ(scales(sigma, h, u, 0.0, 1).ws, -99.0);
    EXPECT_EQ(scales(sigma, h, u, 0.0, 2).wm, -99.0);
}

// The convective forms join the stability functions at zeta = -0.2
// (momentum) and -1 (scalars), to within the 0.33 power.
TEST(KppVelocityScales, BranchesJoin) {
    const double u = 1.0, h = 1000.0, sigma = 0.1;
    auto b_of = [&](double zeta) { return zeta * (u * u * u + eps) / (sigma * kappa * h); };
    const double dz = 1e-9;
    auto above_m = scales(sigma, h, u, b_of(-0.2 + dz)), below_m = scales(sigma, h, u, b_of(-0.2 - dz));
    auto above_s = scales(sigma, h, u, b_of(-1.0 + dz)), below_s = scales(sigma, h, u, b_of(-1.0 - dz));
    EXPECT_NEAR(below_m.wm / above_m.wm, 1.0, 0.01);
    EXPECT_NEAR(below_s.ws / above_s.ws, 1.0, 0.02);
    EXPECT_NE(below_m.wm, above_m.wm);  // really two branches
    // zeta = 0 exactly takes the neutral branch.
    EXPECT_EQ(scales(0.0, h, u, -1.0).wm, kappa * u);
}

// G(sigma) = sigma P(sigma): G(0) = 0, G'(0) = 1, G(1) = gat1, G'(1) = dat1.
TEST(KppShape, EndValuesAndSlopes) {
    const double cases[][2] = {{0.0, 0.0}, {5e-4, -2e-3}, {0.3, -0.7}, {1.2, 0.0}};
    const double h = 1e-6;
    for (const auto& c : cases) {
        auto G = [&](double s) { return s * physics::kpp_shape_p(s, c[0], c[1]); };
        EXPECT_EQ(G(0.0), 0.0);
        EXPECT_NEAR((G(h) - G(-h)) / (2 * h), 1.0, 1e-9);
        EXPECT_NEAR(G(1.0), c[0], 1e-15);
        EXPECT_NEAR((G(1 + h) - G(1 - h)) / (2 * h), c[1], 1e-8);
    }
}

// Shear instability: nu = 50 (1 - (Ri / 0.8)^2)^3 + background, for a column
// of one Richardson number (the smoothing leaves it unchanged).
TEST(KppInterior, ShearMixing) {
    set_grid();
    physics::init_vmix_kpp();
    static Tile3 DBLOC, U, V;
    static physics::KppCoef VISC;
    static physics::KppDiff VDC;
    const double ri[] = {-2.0, 0.0, 0.2, 0.4, 0.6, 0.8, 3.0};
    const int jj = 20;
    fill3(U, [](int k) { return 10.0 * k; });
    fill3(V, [](int) { return 0.0; });
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                const double r = i < 8 ? ri[i - 1] : 1.0;
                const double dz = physics::zgrid(k) - physics::zgrid(k + 1);
                DBLOC(i, j, k) = k < km ? r * (100.0 + eps) / dz : 0.0;
            }
    // Point 10: uniform velocity over a stable column; 11: three wet levels; 12: land.
    for (int k = 1; k <= km; ++k) U(10, jj, k) = 5.0;
    set_kb(11, jj, 3);
    set_kb(12, jj, 0);
    physics::ri_iwmix(DBLOC, VISC, VDC, U, V);
    for (int n = 0; n < 7; ++n) {
        const double f = std::min(std::max(ri[n], 0.0) / 0.8, 1.0);
        const double mix = 50.0 * std::pow(1.0 - f * f, 3);
        for (int k = 1; k <= 38; ++k) {
            EXPECT_NEAR(VISC(n + 1, jj, k), mix + 1.0, 1e-6) << "Ri " << ri[n] << " k " << k;
            EXPECT_NEAR(VDC(n + 1, jj, k, 1), mix + 0.1, 1e-6) << "Ri " << ri[n] << " k " << k;
            EXPECT_EQ(VDC(n + 1, jj, k, 1), VDC(n + 1, jj, k, 2));
        }
    }
    for (int k = 0; k <= km + 1; ++k) {
        const bool wet = k >= 1 && k < km;
        EXPECT_EQ(VISC(10, jj, k), wet ? 1.0 : 0.0) << k;
        EXPECT_EQ(VDC(10, jj, k, 2), wet ? 0.1 : 0.0) << k;
        if (k >= 3) { EXPECT_EQ(VISC(11, jj, k), 0.0) << k; }
        if (k >= 3) { EXPECT_EQ(VDC(11, jj, k, 1), 0.0) << k; }
        EXPECT_EQ(VISC(12, jj, k), 0.0);
        EXPECT_EQ(VDC(12, jj, k, 1), 0.0);
    }
    EXPECT_GT(VISC(11, jj, 2), 0.0);
    set_grid();
}

// Double diffusion across the face between levels 1 and 2: salt fingering
// (the scheme's 1 - (R - 1) / 1.55 cubed law, temperature at 0.7 of it),
// diffusive convection (0.015 x 0.909 exp(4.6 exp(-0.54 (1/R - 1))) cm^2/s
// with the published Prandtl number for salt), and nothing when both
// components stabilise.
TEST(KppInterior, DoubleDiffusion) {
    set_grid();
    static physics::KppTrc TRCR;
    static physics::KppDiff VDC;
    const int jj = 30;
    const double p1 = level_p(1), p2 = level_p(2);
    auto derivs = [&](double T, double S, double p, double& a, double& b) {
        double r;
        physics::eos_point(std::max(T, -2.0), S, p, &r, &a, &b);
    };
    // (T1, T2, ratio aimed at; 0 for both stabilising: fresh warm over salty cold).
    struct Case { double T1, T2, R; } cases[] = {
        {20.0, 10.0, 1.5}, {20.0, 10.0, 1.0004}, {20.0, 10.0, 3.0},  // fingering
        {2.0, 4.0, 0.3}, {2.0, 4.0, 0.7},                            // diffusive
        {20.0, 10.0, 0.0}};
    const int ncase = 6;
    double S1[ncase];
    for (int c = 0; c < ncase; ++c) {
        const double S2 = 0.035;
        S1[c] = cases[c].R != 0.0 ? S2 : 0.034;
        for (int it = 0; it < 8 && cases[c].R != 0.0; ++it) {
            double a1, b1, a2, b2;
            derivs(cases[c].T1, S1[c], p1, a1, b1);
            derivs(cases[c].T2, S2, p2, a2, b2);
            const double adt = -(a1 + a2) * 0.5 * (cases[c].T1 - cases[c].T2);
            S1[c] = S2 + adt / (cases[c].R * 0.5 * (b1 + b2));
        }
    }
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                const int c = i <= ncase ? i - 1 : ncase - 1;
                TRCR(i, j, k, 1) = k == 1 ? cases[c].T1 : cases[c].T2;
                TRCR(i, j, k, 2) = k == 1 ? S1[c] : 0.035;
            }
    for (double& x : VDC) x = 0.0;
    physics::ddmix(VDC, TRCR);
    for (int c = 0; c < ncase; ++c) {
        const int i = c + 1;
        double a1, b1, a2, b2;
        derivs(cases[c].T1, S1[c], p1, a1, b1);
        derivs(cases[c].T2, 0.035, p2, a2, b2);
        const double adt = -(a1 + a2) * 0.5 * (cases[c].T1 - cases[c].T2);
        const double bds = (b1 + b2) * 0.5 * (S1[c] - 0.035);
        const double R = adt / bds;
        double kt = 0.0, ks = 0.0;
        if (cases[c].R > 1.0) {
            const double f = R >= 2.55 ? 0.0 : std::pow(1.0 - (R - 1.0) / 1.55, 3);
            kt = 0.7 * f;
            ks = f;
        } else if (cases[c].R > 0.0) {
            kt = 0.015 * 0.909 * std::exp(4.6 * std::exp(-0.54 * (1.0 / R - 1.0)));
            ks = (R < 0.5 ? 0.15 * R : 1.85 * R - 0.85) * kt;
        }
        if (cases[c].R != 0.0) { EXPECT_NEAR(R, cases[c].R, 1e-6) << c; }
        EXPECT_NEAR(VDC(i, jj, 1, 1), kt, 1e-9) << c;
        EXPECT_NEAR(VDC(i, jj, 1, 2), ks, 1e-9) << c;
        for (int k = 2; k <= km + 1; ++k) EXPECT_EQ(VDC(i, jj, k, 1) + VDC(i, jj, k, 2), 0.0);
    }
    EXPECT_EQ(VDC(3, jj, 1, 2), 0.0);  // ratio beyond 2.55: exactly nothing
    EXPECT_NEAR(VDC(2, jj, 1, 2), 1.0, 2e-3);
    EXPECT_NEAR(VDC(2, jj, 1, 1), 0.7, 2e-3);
}

// ------------------------------------------------------------- boundary layer
struct BlFields {
    Tile3 TRANSMITTED, DBLOC, DBSFC, U, V;
    physics::KppTrc TRCR;
    physics::KppSfc STF, SMFT;
    Tile2 QSW, HBLT, USTAR, BFSFC, STABLE;
    physics::KppLevel KBL;
};
BlFields bl;

void run_bldepth() {
    physics::bldepth(bl.TRANSMITTED, bl.DBLOC, bl.DBSFC, bl.TRCR, bl.U, bl.V, bl.STF, bl.QSW,
                     bl.HBLT, bl.USTAR, bl.BFSFC, bl.STABLE, bl.KBL, nullptr, &bl.SMFT);
}

// Without shear, stress or forcing the bulk Richardson number of level k is
// DBSFC(k) (zgrid(1) - zgrid(k)) / 1e-10; the value of DBSFC that gives
// `target` exactly.
double dbsfc_for(int k, double target) {
    const double zz = physics::zgrid(1) - physics::zgrid(k);
    double d = target * eps / zz;
    for (int n = 0; n < 64; ++n) {
        const double ri = (d * zz) / ((0.0 + eps) + 0.0);
        if (ri == target) return d;
        d = std::nextafter(d, ri < target ? 1.0 : -1.0);
    }
    ADD_FAILURE() << "no exact input for Ri " << target;
    return d;
}

// Critical Richardson number reached with the bulk Richardson number linear
// in depth: the parabola through the last three levels degenerates into a
// line (quadratic coefficient 0, linear one below 1e-10).  A value exactly at
// the critical one does not count, so the depth lies at the centre of level 3.
TEST(KppBoundaryLayer, DepthWhereTheParabolaDegenerates) {
    set_grid();
    physics::init_vmix_kpp();
    const double rc = physics::ricr(1), delta = std::ldexp(1.0, -30);
    for (auto* a : {&bl.DBLOC, &bl.DBSFC, &bl.U, &bl.V, &bl.TRANSMITTED}) fill3(*a, [](int) { return 0.0; });
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                bl.TRCR(i, j, k, 1) = 10.0;
                bl.TRCR(i, j, k, 2) = 0.035;
            }
    for (double& x : bl.STF) x = 0.0;
    for (double& x : bl.SMFT) x = 0.0;
    const double d2 = dbsfc_for(2, rc - delta), d3 = dbsfc_for(3, rc), d4 = dbsfc_for(4, rc + delta);
    fill3(bl.DBSFC, [&](int k) { return k == 2 ? d2 : k == 3 ? d3 : k == 4 ? d4 : 0.0; });
    // The case really is the degenerate one.
    const double slope = (rc - (rc - delta)) / 1000.0;
    ASSERT_EQ((delta - slope * 1000.0) / 1e6, 0.0);
    ASSERT_LE(std::abs(slope), eps);
    // Land, and a single wet level, at two points of their own.
    set_kb(20, 20, 0);
    set_kb(60, 30, 1);
    run_bldepth();
    EXPECT_EQ(bl.HBLT(40, 25), 2500.0);
    EXPECT_EQ(bl.KBL(40, 25), 3);
    EXPECT_EQ(bl.HBLT(20, 20), 500.0);
    EXPECT_EQ(bl.KBL(20, 20), 1);
    EXPECT_EQ(bl.HBLT(60, 30), 500.0);
    EXPECT_EQ(bl.KBL(60, 30), 1);
    for (double h : bl.HBLT) EXPECT_TRUE(std::isfinite(h));
    // No stress, no forcing: stable with the two small additions.
    EXPECT_EQ(bl.USTAR(40, 25), 0.0);
    EXPECT_EQ(bl.STABLE(40, 25), 1.0);
    EXPECT_EQ(bl.BFSFC(40, 25), eps + eps);
    set_grid();
}

// One smoothing pass: land neighbours give their weight to the centre; the
// result is capped at the centre of the deepest wet level.
TEST(KppBoundaryLayer, Smoothing) {
    set_grid();
    physics::init_vmix_kpp();
    fill2(bl.HBLT, 800.0);
    bl.HBLT(11, 10) = 1600.0;
    bl.HBLT(10, 9) = 3200.0;
    set_kb(9, 10, 0);
    set_kb(10, 11, 0);
    // A two-level column among deep layers.
    set_kb(30, 30, 2);
    for (int i = 29; i <= 31; ++i)
        for (int j = 29; j <= 31; ++j) bl.HBLT(i, j) = 4000.0;
    bl.HBLT(30, 30) = 1200.0;
    physics::smooth_hblt(bl.HBLT, bl.KBL);
    EXPECT_EQ(bl.HBLT(10, 10), 0.125 * 1600.0 + 0.125 * 3200.0 + 0.75 * 800.0);
    EXPECT_EQ(bl.KBL(10, 10), 2);  // first centre at or below 1200 cm
    EXPECT_EQ(bl.HBLT(9, 10), 800.0);  // land keeps its depth
    EXPECT_EQ(bl.HBLT(30, 30), 1500.0);
    EXPECT_EQ(bl.KBL(30, 30), 2);
    set_grid();
}

// Boundary-layer profiles on an interior of background values: in neutral
// forcing K = kappa u* h sigma (1 - sigma)^2 + K_int sigma^2 (3 - 2 sigma)
// inside the layer (matched to the interior value K_int); stable forcing
// has no non-local transport; unstable forcing has gamma w h = cg above the
// layer's base; equal diffusivities stay equal.
TEST(KppBoundaryLayer, Profiles) {
    set_grid();
    physics::init_vmix_kpp();
    static Tile3 DBLOC, U, V, GHAT;
    static physics::KppCoef VISC, VISC0;
    static physics::KppDiff VDC, VDC0;
    fill3(DBLOC, [](int) { return 1e-3; });
    fill3(U, [](int) { return 0.0; });
    fill3(V, [](int) { return 0.0; });
    physics::ri_iwmix(DBLOC, VISC, VDC, U, V);
    VISC0 = VISC;
    VDC0 = VDC;
    const double h = 4000.0;  // between the centres of levels 4 and 5
    fill2(bl.HBLT, h);
    for (auto& k : bl.KBL) k = 5;
    // Rows: neutral, unstable, unstable with the depth inside level 5, depth
    // above the surface.
    const int jn = 10, ju = 20, jc = 25, jk = 30;
    for (int i = 1; i <= i0; ++i) {
        bl.HBLT(i, jc) = 4200.0;
        for (int j = 1; j <= j0; ++j) {
            const bool uns = j == ju || j == jc;
            bl.USTAR(i, j) = uns ? 0.5 : 1.0;
            bl.BFSFC(i, j) = uns ? -1e-6 : eps + eps;
            bl.STABLE(i, j) = uns ? 0.0 : 1.0;
        }
        bl.HBLT(i, jk) = -10.0;
        bl.KBL(i, jk) = 1;
    }
    physics::blmix(VISC, VDC, bl.HBLT, bl.USTAR, bl.BFSFC, bl.STABLE, bl.KBL, GHAT);
    const int i = 40;
    for (int k = 1; k <= 3; ++k) {
        const double s = 1000.0 * k / h;
        const double G = kappa * 1.0 * h * s * (1 - s) * (1 - s), M = s * s * (3 - 2 * s);
        EXPECT_NEAR(VISC(i, jn, k), G + VISC0(i, jn, 4) * M, 1e-4 * G) << k;
        EXPECT_NEAR(VDC(i, jn, k, 1), G + VDC0(i, jn, 4, 1) * M, 1e-4 * G) << k;
    }
    static Tile2 S, WM, WS;
    fill2(S, sp(0.1f));
    physics::wscale(S, bl.HBLT, bl.USTAR, bl.BFSFC, 3, WM, WS);
    for (int k = 1; k <= km; ++k) {
        EXPECT_EQ(GHAT(i, jn, k), 0.0);
        if (k <= 3) { EXPECT_NEAR(GHAT(i, ju, k) * (WS(i, ju) * h), physics::cg, 1e-9) << k; }
        if (k >= 5) { EXPECT_EQ(GHAT(i, ju, k), 0.0) << k; }
        EXPECT_EQ(VDC(i, ju, k, 1), VDC(i, ju, k, 2)) << k;
        if (k >= 5) {  // below the layer: interior values
            EXPECT_EQ(VISC(i, jn, k), VISC0(i, jn, k));
            EXPECT_EQ(VDC(i, ju, k, 1), VDC0(i, ju, k, 1));
        }
        // A depth above the top face of level 1: nothing replaced, no transport.
        EXPECT_EQ(VISC(i, jk, k), VISC0(i, jk, k));
        EXPECT_EQ(VDC(i, jk, k, 2), VDC0(i, jk, k, 2));
        EXPECT_EQ(GHAT(i, jk, k), 0.0);
    }
    // The face of level KBL - 1: no transport where the depth lies at or above
    // the top face of level KBL, the full one where it lies inside level KBL.
    EXPECT_EQ(GHAT(i, ju, 4), 0.0);
    EXPECT_GT(GHAT(i, jc, 4), 0.0);
    EXPECT_EQ(GHAT(i, jc, 4), GHAT(i, jc, 3));
    EXPECT_EQ(GHAT(i, jc, 5), 0.0);
}

// ----------------------------------------------------------------- short wave
TEST(KppShortWave, Profile) {
    set_grid();
    set_kb(5, 5, 0);
    set_kb(6, 5, 1);
    set_kb(7, 5, 12);
    set_masks();
    static Tile3 P;
    physics::qvolumeglo(nullptr, P, 0);
    auto f = [](int k) {  // two bands, 58% red over 0.35 m, the rest over 23 m
        const double z = var::zfsglo.Z(2 * k) / 100.0;
        return var::zfsglo.ODZ(k) * (0.58 * std::exp(-z / 0.35) + 0.42 * std::exp(-z / 23.0));
    };
    EXPECT_NEAR(f(1), 3.38e-4, 1e-6);  // level 1: centre 5 m, 10 m thick
    double sum = 0.0, sum7 = 0.0;
    for (int k = 1; k <= km; ++k) {
        sum += P(40, 30, k);
        sum7 += P(7, 5, k);
        EXPECT_NEAR(P(40, 30, k) / P(40, 30, 1), f(k) / f(1), 1e-12 * f(k) / f(1));
        EXPECT_EQ(P(5, 5, k), 0.0);
        EXPECT_EQ(P(6, 5, k), k == 1 ? 1.0 : 0.0);
        if (k > 12) { EXPECT_EQ(P(7, 5, k), 0.0); }
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    EXPECT_NEAR(sum7, 1.0, 1e-14);
}

// The dormant heating branch puts dt x (short-wave flux) / (rho c) into each
// wet column, spread by the profile.
TEST(KppShortWave, HeatingBranchConservesTheFlux) {
    set_grid();
    set_masks();
    var::mpicomm.comm_cart = MPI_COMM_WORLD;
    var::controglo.dt = 3600.0;
    for (double& q : var::heatglo.QDOT2) q = 100.0;
    static Tile3 P, T;
    fill3(T, [](int) { return 10.0; });
    physics::qvolumeglo(T.data(), P, 1);
    double heat = 0.0;
    for (int k = 1; k <= km; ++k) heat += (T(40, 30, k) - 10.0) * kpptest::thickness(k);
    EXPECT_NEAR(heat, 3600.0 * 100.0 / 40998.96091461182, 1e-9);
    EXPECT_EQ(T(1, 30, 1), 10.0);  // halo untouched
    for (double& q : var::heatglo.QDOT2) q = 0.0;
}

}  // namespace kpptest
