// The start-up set-up on one process: steps per day, restoring weights,
// lateral and extra vertical viscosity, the month loop of the climatology,
// the cold-start state and the land fill of the top levels.
#include <gtest/gtest.h>

#include <cmath>

#include "driver.hpp"
#include "driver/startup.hpp"
#include "var.hpp"

using namespace var;
using cnst::sp;

namespace {

// The single-precision constants the set-up relies on.
static_assert(sp(1.0f / 12.0f) == 0.0833333358168602);
static_assert(sp(300.9f) == 300.8999938964844 && sp(45.11f) == 45.11000061035156);
static_assert(sp(58.85f) == 58.849998474121094 && sp(42.21f) == 42.209999084472656);
static_assert(sp(143.4f) == 143.39999389648438 && sp(1.0e-8f) == 9.99999993922529e-09);

void fill_kb(int v) {
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) bathyglo.KB(i, j) = static_cast<short>(v);
}

}  // namespace

TEST(Startup, StepsPerDayAddTheSinglePrecisionMargin) {
    struct {
        double daodt;
        int nday;
    } cases[] = {{48.0, 48},     {47.99995, 48}, {47.9999, 47}, {47.99, 47},
                 {71.99995, 72}, {71.99999, 72}, {71.9, 71},    {72.5, 72}, {1.0, 1}};
    for (auto c : cases) EXPECT_EQ(driver::steps_per_day(c.daodt), c.nday) << c.daodt;
}

// Rows are laid out so that one tile holds every latitude of interest.
TEST(Startup, RestoringWeights) {
    auto& Y = metricglo.YDEG;
    for (int j = 1; j <= 13; ++j) Y(j) = 79.0 + 0.5 * (j - 1);  // 80.5 at j=4 .. 83 at j=9
    for (int j = 14; j <= 19; ++j) Y(j) = 10.0 * (j - 14);
    for (int j = 20; j <= 50; ++j) Y(j) = -72.0 + 0.5 * (j - 20);  // -69.5 at 25, -67.5 at 29
    fill_kb(5);
    bathyglo.KB(40, 30) = 1;  // a one-level column
    bathyglo.KB(60, 30) = 0;  // land
    controglo.daodt = 72.0;
    for (auto& v : scratchglo.SCR) v = 7.0;
    driver::set_ts_nudging();

    const double W = 1.0 / (90.0 * 72.0);
    for (double v : scratchglo.SCR) ASSERT_EQ(v, 0.0);
    struct {
        int j;
        double hmean;
    } rows[] = {
        {4, 0.0},                          // 80.5: below the northern taper
        {5, W * std::exp(-0.275 * 4.0)},   // 81.0: four rows from 83, tapered
        {7, W * std::exp(-0.55)},          // 82.0: two rows from 83
        {9, W},                            // 83.0
        {12, W},                           // 84.5
        {16, 0.0},                         // 20 N
        {24, W},                           // -70.0
        {25, W},                           // -69.5
        {27, W * std::exp(-0.275 * 2.0)},  // -68.5: two rows from -69.5
        {29, W * std::exp(-0.275 * 4.0)},  // -67.5: tapered
        {30, 0.0},                         // -67.0
    };
    auto& n = nudging;
    for (auto r : rows)
        for (int k : {1, 2, 41}) EXPECT_NEAR(n.HMEAN_NUDGE(20, r.j, k), r.hmean, 1e-18) << r.j;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            ASSERT_EQ(n.T_NUDGE(i, j), W);
            const bool next_to_shallow =
                (j == 30 && (i == 39 || i == 40 || i == 41 || i == 59 || i == 60 || i == 61)) ||
                ((i == 40 || i == 60) && (j == 29 || j == 31));
            ASSERT_EQ(n.S_NUDGE(i, j), next_to_shallow ? 0.0 : W) << i << " " << j;
            if (next_to_shallow) {
                for (int k = 1; k <= 41; ++k) ASSERT_EQ(n.HMEAN_NUDGE(i, j, k), 0.0);
            }
        }
    // The halo points keep zero.
    for (int i = 1; i <= 82; ++i)
        for (int j : {1, 50}) {
            EXPECT_EQ(n.T_NUDGE(i, j), 0.0);
            EXPECT_EQ(n.HMEAN_NUDGE(i, j, 1), 0.0);
        }
    for (int j = 1; j <= 50; ++j)
        for (int i : {1, 82}) {
            EXPECT_EQ(n.S_NUDGE(i, j), 0.0);
            EXPECT_EQ(n.HMEAN_NUDGE(i, j, 5), 0.0);
        }
}

// Rows at latitude 200 (no equatorial term, far from every patch) isolate
// the single-precision band along the southern and northern rows.
TEST(Startup, LateralViscosity) {
    controglo.dm0 = 1.0e6;
    for (int i = 1; i <= 82; ++i) metricglo.XDEG(i) = 20.0;  // far from every patch
    for (int j = 1; j <= 50; ++j) metricglo.YDEG(j) = 200.0;
    const double e12 = static_cast<double>(expf(-0.1f) * 1.0e6f);
    struct {
        int myid_y, j;
        double band;
    } cases[] = {{0, 2, 1.0e6}, {0, 12, e12}, {5, 49, 1.0e6}, {5, 39, e12}};
    for (auto c : cases) {
        mpicomm.myid_y = c.myid_y;
        driver::set_lateral_mixing();
        for (int k : {1, 40}) {
            EXPECT_EQ(filterglo.DMX(10, c.j, k) - 1.0e6, c.band) << c.myid_y << " " << c.j;
            EXPECT_EQ(filterglo.DMY(10, c.j, k), filterglo.DMX(10, c.j, k));
        }
    }
    // The equatorial term alone, away from the southern and northern rows.
    mpicomm.myid_y = 2;  // row 49 is global row 144
    metricglo.YDEG(49) = 0.0;  // the equator
    driver::set_lateral_mixing();
    EXPECT_NEAR(filterglo.DMX(40, 49, 7), 1.0e6 + 2.0e6, 0.01);
    mpicomm.myid_y = 0;
}

namespace {
// Interfaces every 20 m, centres between them: Z(n) = 1000 (n - 1) cm.
void linear_grid() {
    for (int n = 1; n <= 81; ++n) zfsglo.Z(n) = 1000.0 * (n - 1);
    for (int j = 1; j <= 50; ++j) {
        metricglo.YDEG(j) = 0.5 * (j - 25);  // equator at row 25, 0.5-degree rows
        metricglo.ODX(j) = 1.0e-7;
        metricglo.ODY(j) = 1.0e-7;
    }
    for (int k = 1; k <= 39; ++k) windmxglo.VBK(k) = 0.01 * k;
}
double e1_of(double Hb, double n) {
    return std::exp(-std::min(sp(2.0e-4f) * Hb, 10.0) - sp(0.01f) * n * n);
}
}  // namespace

TEST(Startup, ExtraVerticalViscosityOnAFlatBottom) {
    linear_grid();
    fill_kb(10);
    driver::set_extra_vertical_eddy_viscosity();
    const double Hb = 20000.0;  // bottom of level 10
    for (int j = 2; j <= 49; ++j)
        for (int k : {1, 10, 39}) {
            const int jj = std::min(std::max(j, 3), 48);
            const double n = metricglo.YDEG(jj) / 0.5;
            ASSERT_DOUBLE_EQ(tauglo.ADD(40, j - 1, k), 0.5 * e1_of(Hb, n) + windmxglo.VBK(k));
        }
    // A column deeper than 500 m keeps at most 0.5 exp(-10) of the equatorial term.
    fill_kb(40);
    driver::set_extra_vertical_eddy_viscosity();
    EXPECT_LE(tauglo.ADD(40, 24, 5) - windmxglo.VBK(5), 0.5 * std::exp(-10.0) * (1 + 1e-12));
}

TEST(Startup, ExtraVerticalViscosityOnASlope) {
    linear_grid();
    for (int k = 1; k <= 39; ++k) windmxglo.VBK(k) = 0.0;
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) bathyglo.KB(i, j) = static_cast<short>(2 + i / 4);
    // A land column next to the sea.
    bathyglo.KB(30, 20) = 0;
    driver::set_extra_vertical_eddy_viscosity();
    for (int k = 1; k <= 39; ++k) {
        for (int j = 1; j <= 48; ++j) {
            // The first and last interior columns take their inner neighbours' values.
            ASSERT_EQ(tauglo.ADD(1, j, k), tauglo.ADD(2, j, k));
            ASSERT_EQ(tauglo.ADD(80, j, k), tauglo.ADD(79, j, k));
        }
        for (int i = 1; i <= 80; ++i) {
            ASSERT_EQ(tauglo.ADD(i, 1, k), tauglo.ADD(i, 2, k));
            ASSERT_EQ(tauglo.ADD(i, 48, k), tauglo.ADD(i, 47, k));
        }
        // Next to the land column: finite, the slope term capped at 5.
        for (int i = 28; i <= 31; ++i)
            for (int j = 18; j <= 21; ++j) {
                ASSERT_TRUE(std::isfinite(tauglo.ADD(i, j, k)));
                ASSERT_LE(tauglo.ADD(i, j, k), 0.5 + 5.0);
            }
    }
    // A point whose west neighbour is one level shallower than its east
    // neighbour: H rises by one 20-m level over two cells, gx = 2000 cm x ODX,
    // s = 5 |gx| = 1.0e-3.  At the interface on the bottom (z = Hb) the slope
    // term is s itself.
    const int j = 30;
    int ip = 0;
    for (int c = 3; c <= 80; ++c)
        if (bathyglo.KB(c - 1, j) + 1 == bathyglo.KB(c + 1, j) && bathyglo.KB(c, j) == bathyglo.KB(c + 1, j)) {
            ip = c;
            break;
        }
    ASSERT_GT(ip, 0);
    const int kb = bathyglo.KB(ip, j);
    const double Hb = 1000.0 * (2 * kb);  // Z(2 KB + 1)
    const double n = metricglo.YDEG(j) / 0.5;
    EXPECT_NEAR(tauglo.ADD(ip - 1, j - 1, kb), 0.5 * e1_of(Hb, n) + 1.0e-3, 1e-15);
    // Higher up it fades as a Gaussian of the height above the bottom.
    const double h = Hb - 2000.0;
    EXPECT_NEAR(tauglo.ADD(ip - 1, j - 1, 1), 0.5 * e1_of(Hb, n) + 1.0e-3 * std::exp(-(h * sp(1.0e-8f)) * h),
                1e-15);
}

namespace {
// Month m: temperature m degrees everywhere, salinity 31.5 at the surface and
// 35 below; land at (10, 10) on the surface.
void load_month(int m) {
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                climatglo.TCLIM(i, j, k) = m + 0.001 * k;
                climatglo.SCLIM(i, j, k) = k == 1 ? 31.5 : 35.0;
            }
}
}  // namespace

TEST(Startup, MonthLoopAnnualMeansAndColdStart) {
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) bathyglo.IN(i, j, k) = 1;
    bathyglo.IN(10, 10, 1) = 0;
    for (int m = 1; m <= 12; ++m) {
        load_month(m);
        driver::add_climatology_month(m);
    }
    driver::finish_annual_means();
    const double w = 0.0833333358168602;
    const auto& c = climatglo;
    // Constant salinity: very nearly 12 w times the monthly value.
    EXPECT_NEAR(c.SCLIM(5, 5, 7), 35.0 * 12 * w, 1e-12);
    EXPECT_NEAR(c.SCLIM(5, 5, 7), 35.0 * 1.0000000298023224, 1e-12);
    // The surface floor acts after the value entered the annual sum.
    EXPECT_NEAR(c.SCLIM(5, 5, 1), 31.5 * 12 * w, 1e-12);
    EXPECT_NEAR(c.TCLIM(3, 4, 2), (78.0 + 12 * 0.002) * w, 1e-12);
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(c.SCLIS(1, 50, 1, m), 33.0);
        EXPECT_EQ(c.SCLIS(1, 50, 2, m), 35.0);
        EXPECT_EQ(c.TCLIS(7, 7, 3, m), m + 0.001 * 3);
    }
    EXPECT_EQ(bglo.S1(5, 5, 1), 33.0);  // January, floored
    const double jan4 = 1 + 0.001 * 4, jan3 = 1 + 0.001 * 3;
    EXPECT_EQ(bglo.T1(5, 5, 4), jan4);
    EXPECT_EQ(bglo.T2(5, 5, 4), 0.0);
    EXPECT_EQ(bglo.S2(5, 5, 4), 0.0);

    controglo.daodt = 48.0;  // 1440 steps per 30 days
    bglo.C1(3, 3, 3) = bglo.C2(3, 3, 3) = bglo.CLF(3, 3, 3) = 5.0;
    driver::cold_start_state();
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(c.NSOMBO(m), 2);
        const int m2 = m == 12 ? 1 : m + 1;  // December to January
        const double dT = (m2 + 0.001) - (m + 0.001);
        EXPECT_EQ(c.QAVG(20, 20, m), dT / 1440.0) << m;
        EXPECT_EQ(c.QAVG(9, 9, m), 0.0);  // land
    }
    EXPECT_EQ(bglo.TLF(5, 5, 4), jan4);
    EXPECT_EQ(bglo.T2(5, 5, 4), jan4);
    EXPECT_EQ(bglo.S2(5, 5, 1), 33.0);
    EXPECT_EQ(bglo.SLF(5, 5, 1), 33.0);
    EXPECT_EQ(bglo.C1(3, 3, 3) + bglo.C2(3, 3, 3) + bglo.CLF(3, 3, 3), 0.0);

    // The wall rows hold the annual means; inner rows keep January.
    for (int y : {0, 5}) {
        mpicomm.myid_y = y;
        driver::hold_wall_rows();
        const int jw = y == 0 ? 1 : 50;
        EXPECT_EQ(bglo.T1(9, jw, 3), c.TCLIM(9, jw, 3));
        EXPECT_EQ(bglo.S2(9, jw, 1), c.SCLIM(9, jw, 1));
        EXPECT_EQ(bglo.TLF(9, jw, 3), c.TCLIM(9, jw, 3));
    }
    EXPECT_EQ(bglo.T1(9, 2, 3), jan3);
    EXPECT_EQ(bglo.T1(9, 49, 3), jan3);
    mpicomm.myid_y = 0;
}

TEST(Startup, LandFillOfATopLevel) {
    const int k = 2;
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) {
            bathyglo.IN(i, j, k) = 1;
            bglo.T1(i, j, k) = 100.0 * i + j;
            bglo.S1(i, j, k) = 30.0 + 0.01 * i;
        }
    bathyglo.IN(10, 10, k) = 0;  // alone among ocean points
    bathyglo.IN(20, 10, k) = 0;  // a pair of land points
    bathyglo.IN(21, 10, k) = 0;
    bathyglo.IN(2, 30, k) = 0;  // next to the west halo
    const auto T0 = bglo.T1;
    double tmin, tmax, smin, smax;
    driver::fill_land_level(k, tmin, tmax, smin, smax);
    auto mean4 = [&](int i, int j) {
        return (T0(i + 1, j, k) + T0(i - 1, j, k) + T0(i, j - 1, k) + T0(i, j + 1, k)) * 0.25;
    };
    EXPECT_EQ(bglo.T1(10, 10, k), 1010.0);
    EXPECT_EQ(bglo.T1(20, 10, k), mean4(20, 10));  // uses the unfilled neighbour
    EXPECT_EQ(bglo.T1(21, 10, k), mean4(21, 10));
    EXPECT_EQ(bglo.T1(2, 30, k), mean4(2, 30));
    EXPECT_NEAR(bglo.S1(10, 10, k), 30.1, 1e-12);
    EXPECT_EQ(bglo.T1(11, 10, k), T0(11, 10, k));  // ocean untouched
    EXPECT_EQ(tmin, mean4(2, 30));
    EXPECT_EQ(tmax, mean4(21, 10));
    EXPECT_NEAR(smin, 30.02, 1e-12);
    EXPECT_NEAR(smax, 30.21, 1e-12);

    // No land: the starting extremes, printed as asterisks.
    bathyglo.IN(10, 10, k) = bathyglo.IN(20, 10, k) = bathyglo.IN(21, 10, k) = 1;
    bathyglo.IN(2, 30, k) = 1;
    driver::fill_land_level(k, tmin, tmax, smin, smax);
    EXPECT_EQ(tmin, 1.0e8);
    EXPECT_EQ(smax, -1.0e8);
}

TEST(Startup, HeaderNumberFormat) {
    struct {
        double v;
        const char* s;
    } cases[] = {{1800.0, " 1.80E+03"}, {0.0, " 0.00E+00"},     {-1.5e-5, "-1.50E-05"},
                 {980.6, " 9.81E+02"},  {1.0e100, " 1.00+100"},  {0.999, " 9.99E-01"},
                 {9.999, " 1.00E+01"},  {INFINITY, "*********"}, {-1.0e-100, "-1.00-100"}};
    for (auto c : cases) EXPECT_EQ(driver::fE1(c.v, 9, 2), c.s) << c.v;
}
