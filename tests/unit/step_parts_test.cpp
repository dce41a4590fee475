// The pointwise sections of the time step: time filter, Coriolis, drag, open
// boundary, restoring, surface heat flux and its month-end learning, month
// weights and wind stress.
#include <gtest/gtest.h>

#include <cmath>

#include "driver.hpp"
#include "filter.hpp"
#include "physics.hpp"
#include "var.hpp"

using namespace var;

namespace {

// Writes every element, halo included. The tests set a uniform background with it first and then
// overwrite single points, so the order of the two matters.
template <typename A, typename T>
void fill(A& a, T v) {
    for (auto& x : a) x = v;
}

// The three lists run in parallel: index n picks the same quantity at the oldest level (Q1), the
// newest (Q2) and the middle one (QLF). A change of order in one list must be made in all three.
cnst::Tile3* Q1[5] = {&bglo.U1, &bglo.V1, &bglo.T1, &bglo.S1, &bglo.C1};
cnst::Tile3* Q2[5] = {&bglo.U2, &bglo.V2, &bglo.T2, &bglo.S2, &bglo.C2};
cnst::Tile3* QLF[5] = {&bglo.ULF, &bglo.VLF, &bglo.TLF, &bglo.SLF, &bglo.CLF};

}  // namespace

// The expected numbers follow from d = fltw / 2 * (x1 - 2 xlf + x2), new1 = xlf + rawf * d and
// newlf = x2 - (1 - rawf) * d. In the third row d = 0.05 * 4 = 0.2, so new1 = -1 + 0.1 = -0.9 and
// newlf = 1 - 0.1 = 0.9.
TEST(TimeFilter, TableOfCases) {
    struct Case { double fltw, rawf, x1, xlf, x2, new1, newlf; } cases[] = {
        {0.0, 0.53, 1.0, 2.0, 5.0, 2.0, 5.0},    // no filter: levels move on
        {0.2, 1.0, 1.0, 4.0, 3.0, 3.6, 3.0},     // classical filter: qLF := q2
        {0.1, 0.5, 1.0, -1.0, 1.0, -0.9, 0.9},   // computational mode damped, sum kept
        {0.3, 0.7, 7.0, 7.0, 7.0, 7.0, 7.0},     // constant in time: unchanged
    };
    for (const auto& c : cases) {
        controglo.fltw = c.fltw;
        controglo.rawf = c.rawf;
        // The factor n + 1 gives each quantity its own values, so a filter that mixed up two
        // fields would fail.
        for (int n = 0; n < 5; ++n) {
            fill(*Q1[n], c.x1 * (n + 1));
            fill(*QLF[n], c.xlf * (n + 1));
            fill(*Q2[n], c.x2 * (n + 1));
        }
        filter::modified_filter();
        for (int n = 0; n < 5; ++n) {
            EXPECT_NEAR((*Q1[n])(40, 20, 7), c.new1 * (n + 1), 1e-14) << c.fltw << " " << n;
            EXPECT_NEAR((*QLF[n])(40, 20, 7), c.newlf * (n + 1), 1e-14) << c.fltw << " " << n;
            // The newest level is only read by the filter, hence the exact comparison, taken at a
            // corner of the interior.
            EXPECT_EQ((*Q2[n])(2, 49, 40), c.x2 * (n + 1));
            EXPECT_EQ((*Q1[n])(1, 20, 7), c.x1 * (n + 1));  // halo untouched
            EXPECT_EQ((*QLF[n])(40, 50, 7), c.xlf * (n + 1));
        }
    }
}

TEST(Coriolis, ConservesSpeedAndMatchesTheUnitCase) {
    // With dt = 2 the half step is 1, so the rotation number c equals the local f.
    controglo.dt = 2.0;
    // These row arrays have no halo: tile row j uses entry j - 1, which is why row 40 below is
    // computed with 39 and 15.
    for (int j = 1; j <= 48; ++j) {
        bglo.F(j) = 1e-4 * (j - 24);
        bglo.TANPHI(j) = 1e-9 * j;
    }
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const double u = std::sin(0.1 * i + k), v = std::cos(0.07 * j - k);
                bglo.U1(i, j, k) = u;
                bglo.V1(i, j, k) = v;
                // With the new level equal to the old one the step is a pure rotation. Another
                // tendency would change the speed and break the hypot check.
                bglo.U2(i, j, k) = u;  // no other tendency
                bglo.V2(i, j, k) = v;
                // The middle level differs from the other two by a factor of 50, so the TANPHI
                // term shows which level it reads.
                bglo.ULF(i, j, k) = 50.0 * u;
            }
    driver::coriolis();
    for (int k = 1; k <= 40; k += 13)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; i += 7) {
                const double s0 = std::hypot(bglo.U1(i, j, k), bglo.V1(i, j, k));
                ASSERT_NEAR(std::hypot(bglo.U2(i, j, k), bglo.V2(i, j, k)), s0, 1e-15);
            }
    // the rotation turns the flow: c = dt/2 f at j = 40, u, v rotated by 2 atan(c)
    const int i = 10, j = 40, k = 1;
    const double c = 1.0 * (1e-9 * 39 * bglo.ULF(i, j, k) + 1e-4 * 15);
    // A positive c turns the flow clockwise. Here ULF is about 45.5, so c is about 0.0015 and the
    // angle about -0.003 radians.
    const double th = -2 * std::atan(c), u = bglo.U1(i, j, k), v = bglo.V1(i, j, k);
    EXPECT_NEAR(bglo.U2(i, j, k), u * std::cos(th) - v * std::sin(th), 1e-15);
    EXPECT_NEAR(bglo.V2(i, j, k), u * std::sin(th) + v * std::cos(th), 1e-15);
    // c = 1: U2 := (U2 + V1 + V2 - U1) / 2, V2 := (V2 - U1 - U2 - V1) / 2
    fill(bglo.TANPHI, 0.0);
    fill(bglo.F, 1.0);
    controglo.dt = 2.0;
    // Four different values make a swapped term visible. The results, 4.5 and -0.5, are exact in
    // binary, so they can be compared for equality.
    bglo.U1(5, 5, 3) = 1.0; bglo.V1(5, 5, 3) = 2.0; bglo.U2(5, 5, 3) = 3.0; bglo.V2(5, 5, 3) = 5.0;
    driver::coriolis();
    EXPECT_EQ(bglo.U2(5, 5, 3), (3.0 + 2.0 + 5.0 - 1.0) / 2);
    EXPECT_EQ(bglo.V2(5, 5, 3), (5.0 - 1.0 - 3.0 - 2.0) / 2);
}

TEST(BottomDrag, CapAndLimits) {
    controglo.dt = 3600.0;
    controglo.drag = 1e-3;
    fill(zfsglo.ODZ, 1e-3);
    fill(bathyglo.IN, std::int16_t{1});
    fill(bathyglo.KB, std::int16_t{5});
    // This column and the next one cover the two ways to get no drag: no bottom level at all, or a
    // bottom level marked as land.
    bathyglo.KB(3, 3) = 0;   // no wet level
    bathyglo.IN(4, 4, 5) = 0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                bglo.U1(i, j, k) = 0.001 * i;
                bglo.V1(i, j, k) = 0.002 * j;
                bglo.U2(i, j, k) = 1.0;
                bglo.V2(i, j, k) = 1.0;
            }
    driver::bottom_drag();
    // slow: d = 3.6 e-3 |u|; fast columns reach the cap of 20 percent
    const double u = 0.001 * 2, v = 0.002 * 2, d = 3600.0 * 1e-3 * 1e-3 * std::hypot(u, v);
    // The speed and the velocity in the drag term come from the old level, while the loss is taken
    // from the new one. Here d is about 1.6e-5, far below the cap.
    EXPECT_DOUBLE_EQ(bglo.U2(2, 2, 5), 1.0 - u * d);
    EXPECT_DOUBLE_EQ(bglo.V2(2, 2, 5), 1.0 - v * d);
    // At this speed d would be 0.0036 * 300 = 1.08, which would more than stop the flow. The cap
    // makes it 0.2, leaving 240. The second call acts on the whole field again, so only points set
    // afresh or never changed are checked after it.
    bglo.U1(60, 30, 5) = 300.0;
    bglo.U2(60, 30, 5) = 300.0;
    driver::bottom_drag();
    EXPECT_DOUBLE_EQ(bglo.U2(60, 30, 5), 300.0 - 0.2 * 300.0);
    EXPECT_EQ(bglo.U2(3, 3, 5), 1.0 - 2 * 0.0);  // KB = 0: untouched
    EXPECT_EQ(bglo.U2(3, 3, 1), 1.0);
    EXPECT_EQ(bglo.U2(4, 4, 5), 1.0);            // land at the bottom level
    EXPECT_EQ(bglo.U2(2, 2, 4), 1.0);            // only the bottom level
}

TEST(OpenBoundary, UpwindThroughTheNorthernEdge) {
    controglo.dt = 100.0;
    fill(bathyglo.IN, std::int16_t{1});
    fill(metricglo.ODY, 1e-3);
    fill(metricglo.CSV, 0.5);
    fill(metricglo.OCS, 2.0);
    fill(cgridglo.V, 0.0);
    // Interior, middle level and halo row get values near 1, 10 and 100, so the result tells which
    // of them was carried through the edge.
    for (int n = 0; n < 5; ++n) {
        fill(*Q2[n], 1.0 + n);
        fill(*QLF[n], 10.0 + n);
        for (int i = 1; i <= 82; ++i)
            for (int k = 1; k <= 40; ++k) (*Q2[n])(i, 50, k) = 100.0 + n;
    }
    driver::northern_open_boundary();  // no flow through the edge: nothing changes
    for (int n = 0; n < 5; ++n) EXPECT_EQ((*Q2[n])(30, 49, 3), 1.0 + n);
    // V in row 49 sits on the face between row 49 and halo row 50, and a positive value flows out
    // to the north.
    cgridglo.V(30, 49, 3) = 2.0;   // outflow: the middle level leaves with 2 v c
    cgridglo.V(31, 49, 3) = -2.0;  // inflow: the halo value enters with 2 |v| c
    driver::northern_open_boundary();
    // CSV * OCS is 1, so 4 c = 0.2. For n = 0 the outflow point becomes 1 - 10 * 0.2 = -1 and the
    // inflow point 1 + 100 * 0.2 = 21.
    const double c = 50.0 * 1e-3;  // c0 ODY CSV OCS
    for (int n = 0; n < 5; ++n) {
        EXPECT_DOUBLE_EQ((*Q2[n])(30, 49, 3), 1.0 + n - (10.0 + n) * 4 * c);
        EXPECT_DOUBLE_EQ((*Q2[n])(31, 49, 3), 1.0 + n + (100.0 + n) * 4 * c);
        EXPECT_EQ((*Q2[n])(30, 48, 3), 1.0 + n);
    }
}

TEST(Restoring, SpongeAndSurfaceSalinityWeights) {
    fill(bathyglo.IN, std::int16_t{1});
    fill(bglo.T1, 10.0);
    fill(bglo.S1, 30.0);
    fill(climatglo.TCLIM, 2.0);
    fill(climatglo.SCLIM, 35.0);
    fill(nudging.HMEAN_NUDGE, 0.0);
    fill(nudging.S_NUDGE, 0.0);
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) {
            for (int m = 1; m <= 12; ++m) climatglo.SCLIS(i, j, 1, m) = 30.0 + m;
        }
    // A weight of 1 replaces the value by the climatology, and 0.25 moves it a quarter of the way.
    // The point at i = 12 has full weight too, but is land.
    nudging.HMEAN_NUDGE(10, 10, 5) = 1.0;
    nudging.HMEAN_NUDGE(11, 10, 5) = 0.25;
    nudging.HMEAN_NUDGE(12, 10, 5) = 1.0;
    bathyglo.IN(12, 10, 5) = 0;
    nudging.HMEAN_NUDGE(13, 10, 1) = 1.0;   // level 1 has no sponge
    nudging.S_NUDGE(20, 20) = 0.5;
    nudging.S_NUDGE(21, 20) = 0.5;
    bathyglo.IN(21, 20, 2) = 0;             // a single wet level: no restoring
    nudging.S_NUDGE(22, 20) = 1.0;
    klimatglo.WGT1 = 0.25; klimatglo.WGT2 = 0.75;
    klimatglo.MON1 = 12; klimatglo.MON2 = 1;  // December mixes with January
    driver::ts_nudging_for_watermass();
    EXPECT_EQ(bglo.T1(10, 10, 5), 2.0);
    EXPECT_EQ(bglo.S1(10, 10, 5), 35.0);
    EXPECT_EQ(bglo.T1(11, 10, 5), 0.75 * 10.0 + 0.25 * 2.0);
    EXPECT_EQ(bglo.T1(12, 10, 5), 10.0);
    EXPECT_EQ(bglo.T1(13, 10, 1), 10.0);
    EXPECT_EQ(bglo.T1(10, 10, 6), 10.0);
    // December holds 42 and January 31, so the target is 10.5 + 23.25 = 33.75, and a weight of 0.5
    // takes 30 to 31.875. The numbers are exact in binary, which permits EXPECT_EQ.
    const double target = 0.25 * 42.0 + 0.75 * 31.0;
    EXPECT_EQ(bglo.S1(20, 20, 1), 30.0 + 0.5 * (target - 30.0));
    EXPECT_EQ(bglo.S1(21, 20, 1), 30.0);
    EXPECT_EQ(bglo.S1(22, 20, 1), target);
    // The surface weight S_NUDGE acts on salinity alone, even at full strength.
    EXPECT_EQ(bglo.T1(22, 20, 1), 10.0);
}

TEST(MonthWeights, Calendar) {
    // Months have 30 days and years 360. Day 719 is day 359 of the second year, 29 days into
    // December, so January gets 29/30.
    struct Case { double days, w2; int m1, m2; } cases[] = {
        {0.0, 0.0, 1, 2}, {15.0, 0.5, 1, 2}, {345.0, 0.5, 12, 1}, {360.0, 0.0, 1, 2}, {719.0, 29.0 / 30, 12, 1},
    };
    for (const auto& c : cases) {
        scaglo.days = c.days;
        driver::set_month_weights();
        EXPECT_NEAR(klimatglo.WGT2, c.w2, 1e-14) << c.days;
        EXPECT_EQ(klimatglo.WGT1, 1.0 - klimatglo.WGT2);
        EXPECT_EQ(klimatglo.MON1, c.m1) << c.days;
        EXPECT_EQ(klimatglo.MON2, c.m2) << c.days;
    }
}

TEST(WindStress, InterpolatedStressOnTheTopLevel) {
    fill(bglo.U2, 1.0);
    fill(bglo.V2, -1.0);
    for (int m = 1; m <= 12; ++m)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) {
                windsglo.TAUX(i, j, m) = m;
                windsglo.TAUY(i, j, m) = -2.0 * m;
            }
    // Tile point (i, j) reads stress (i - 1, j - 1), so this entry belongs to point (5, 5). Both
    // months must be zero, or the interpolation would still give a stress.
    windsglo.TAUX(4, 4, 12) = 0.0;  // land: zero stress
    windsglo.TAUX(4, 4, 1) = 0.0;
    scaglo.days = 345.0;
    driver::set_month_weights();
    physics::windglo(bglo.U2.data(), bglo.V2.data(), scaglo.days, 10.0, 0.01);
    // Day 345 weighs December and January equally: 0.5 * (12 + 1) = 6.5, times 10 * 0.01, adds
    // 0.65.
    EXPECT_DOUBLE_EQ(bglo.U2(2, 2, 1), 1.0 + 0.5 * (12 + 1) * 0.1);
    EXPECT_DOUBLE_EQ(bglo.V2(81, 49, 1), -1.0 - 0.5 * (24 + 2) * 0.1);
    EXPECT_EQ(bglo.U2(5, 5, 1), 1.0);
    EXPECT_EQ(bglo.U2(2, 2, 2), 1.0);
    EXPECT_EQ(bglo.U2(1, 2, 1), 1.0);
}

TEST(SurfaceHeat, IncrementRestoringAndLandPoints) {
    fill(bathyglo.IN, std::int16_t{1});
    bathyglo.IN(30, 30, 1) = 0;
    fill(bglo.T1, 10.0);
    fill(bglo.T2, 11.0);
    fill(bglo.TLF, 12.0);
    fill(climatglo.TNUDGE, 0.0);
    fill(climatglo.QAVG, 0.0);
    fill(nudging.T_NUDGE, 0.1);
    nudging.T_NUDGE(40, 40) = 0.0;
    for (int m = 1; m <= 12; ++m)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) climatglo.TCLIS(i, j, 1, m) = 20.0 + m;
    for (int m = 1; m <= 12; ++m)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) climatglo.QAVG(i, j, m) = 0.01 * m;
    klimatglo.WGT1 = 0.5; klimatglo.WGT2 = 0.5; klimatglo.MON1 = 3; klimatglo.MON2 = 4;
    driver::surface_heat_flux();
    // The climatology is interpolated, 0.5 * 23 + 0.5 * 24 = 23.5, but the heat increment is that
    // of MON1 alone, 0.01 * 3 = 0.03.
    const double Tc = 23.5, q = 0.03, Tq = 11.0 + q;
    EXPECT_DOUBLE_EQ(bglo.T2(10, 10, 1), Tc * 0.1 + 0.9 * Tq);
    // The increment goes to all three time levels, while the restoring changes only T2.
    EXPECT_DOUBLE_EQ(bglo.T1(10, 10, 1), 10.0 + q);
    EXPECT_DOUBLE_EQ(bglo.TLF(10, 10, 1), 12.0 + q);
    // TNUDGE has no halo, hence the shift by one. It receives the restoring part only, without the
    // increment: 12.277 - 11.03 = 1.247.
    EXPECT_DOUBLE_EQ(climatglo.TNUDGE(9, 9), bglo.T2(10, 10, 1) - Tq);
    EXPECT_EQ(bglo.T2(30, 30, 1), Tc);       // land: the climatology, no increment
    EXPECT_EQ(bglo.T1(30, 30, 1), 10.0);
    EXPECT_EQ(climatglo.TNUDGE(29, 29), Tc - 11.0);
    EXPECT_EQ(bglo.T2(40, 40, 1), Tq);       // no restoring weight: the increment only
    EXPECT_EQ(climatglo.TNUDGE(39, 39), 0.0);
    EXPECT_EQ(bglo.T2(10, 10, 2), 11.0);
}

TEST(SurfaceHeat, MonthEndLearningWithSinglePrecisionWeight) {
    fill(bathyglo.IN, std::int16_t{1});
    bathyglo.IN(2, 2, 1) = 0;
    fill(metricglo.DX, 2.0);
    fill(metricglo.DY, 3.0);
    fill(bglo.T2, 15.0);
    fill(climatglo.TNUDGE, 0.3);
    for (int m = 1; m <= 12; ++m)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) climatglo.TCLIS(i, j, 1, m) = 14.0 + 0.5 * m;
    for (int m = 1; m <= 12; ++m)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) climatglo.QAVG(i, j, m) = 0.001 * m;
    fill(climatglo.NSOMBO, 2);
    // In both rows days equals itf / nday, for example 14519 / 4 = 3629.75, which is 29.75 days
    // into a January.
    struct Case { int nday, itf; double days; int nsombo; bool copy; } cases[] = {
        {1, 29, 29.0, 2, true},           // first month end of a cold start
        {4, 3600 * 4 + 119, 3629.75, 3, false},  // after ten years: the weight grows first
    };
    for (const auto& c : cases) {
        // The update changes the counter, the learned flux and the accumulated restoring, so each
        // case has to start from fresh values.
        fill(climatglo.NSOMBO, 2);
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) {
                climatglo.QAVG(i, j, 1) = 0.001;
                climatglo.QAVG(i, j, 2) = 0.002;
                climatglo.TNUDGE(i, j) = 0.3;
            }
        scaglo.nday = c.nday;
        scaglo.itf = c.itf;
        scaglo.days = c.days;
        driver::set_month_weights();
        ASSERT_EQ(klimatglo.MON1, 1);
        driver::update_heat_flux_climatology_tile();
        EXPECT_EQ(climatglo.NSOMBO(1), c.nsombo);
        // Each factor is rounded to single precision on its own and only then widened. Forming the
        // product in float, or the quotient in double, would change the last bits.
        const double f = static_cast<double>(1.0f / (30.0f * c.nday)) * static_cast<double>(1.0f / c.nsombo);
        EXPECT_NE(f, 1.0 / (30.0 * c.nday * c.nsombo));  // the single-precision weight, not the exact one
        // Adding and then subtracting 15 looks idle, but it reproduces the rounding of the sum.
        // Simplified to 0.3, the exact comparison below could fail.
        const double expect = ((0.3 + 15.0) - 15.0) * f + 0.001;
        EXPECT_EQ(climatglo.QAVG(5, 5, 1), expect);
        // In the cold-start case the learned value is also written to the following month. Later
        // on, February keeps its own 0.002.
        EXPECT_EQ(climatglo.QAVG(5, 5, 2), c.copy ? expect : 0.002);
        // The accumulated restoring is cleared once it has been learned, so it is not counted
        // again in the next month.
        EXPECT_EQ(climatglo.TNUDGE(5, 5), 0.0);
        // qsum: next month's value (before the copy) over the wet area, land left out
        EXPECT_NEAR(controglo.qsum, 6.0 * 0.002 * (80 * 48 - 1), 1e-10);
    }
}
