// Calendar, range search, output formats, record files and the array layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "prog.hpp"
#include "util.hpp"
#include "var.hpp"

using cnst::sp;

TEST(Calendar, StepsWith72PerDay) {
    struct Case { int itf; int iyear; int iday; };
    const Case cases[] = {
        {1, 1, 0},                  // 0.0139 days
        {71, 1, 1},                 // 0.986 days: the day turns 0.1 day early
        {359 * 72, 1, 359},         // 359.0 days
        {360 * 72 - 7, 1, 360},     // 359.903 days: iday reaches 360
        {360 * 72 - 1, 2, 0},       // 359.986 days: past the year turn at 359.964
        {360 * 72, 2, 0},           // 360.0 days
        {720 * 72 + 36, 3, 0},      // 720.5 days
    };
    for (const auto& c : cases) {
        double days;
        int iyear, iday;
        prog::calendar(c.itf, 72.0, days, iyear, iday);
        EXPECT_EQ(iyear, c.iyear) << "itf " << c.itf;
        EXPECT_EQ(iday, c.iday) << "itf " << c.itf;
        EXPECT_EQ(days, static_cast<double>(c.itf) / 72.0);
    }
    double days;
    int iyear, iday;
    prog::calendar(1, 72.0, days, iyear, iday);
    EXPECT_EQ(days, 0.013888888888888888);
}

// The cadences every reader of the calendar takes from it, at nday steps a day.
TEST(Calendar, CadencesInSteps) {
    const auto& cal = cnst::calendar;
    struct Case { int nday, itf; bool month_end; } cases[] = {
        {1, 29, true}, {1, 59, true}, {1, 89, true}, {1, 30, false}, {1, 28, false},
        {4, 119, true}, {4, 239, true}, {4, 120, false}, {4, 29, false}, {48, 1439, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cal.month_end(c.itf, c.nday), c.month_end) << c.nday << " " << c.itf;
    EXPECT_EQ(cal.year_days(), 360);
    EXPECT_EQ(cal.year_months, cnst::nmonth);
    EXPECT_EQ(cal.navg * 48, 1440);                   // a history file every 30 days
    EXPECT_EQ(cal.archive_steps(1), 10800);           // a copy of the set every 30 years
    EXPECT_EQ(21600 / cal.year_steps(1), 60);         // ... named opt060 at step 21600
    EXPECT_EQ(cal.learn_steps(4), 3600 * 4);          // ten years of 360 days
}

TEST(Constants, SinglePrecisionValues) {
    EXPECT_EQ(sp(0.1f), 0.10000000149011612);
    EXPECT_EQ(sp(1.0e-4f), 9.999999747378752e-05);
    EXPECT_EQ(sp(1.0e20f), 1.0000000200408773e20);
    EXPECT_EQ(sp(41679.36f), 41679.359375);
}

// rangerle on a 6 x 5 field, window i 2..5, j 2..4.
struct RangeFixture : ::testing::Test {
    double f[30];
    std::int16_t m[30];
    int ijlo[2], ijhi[2];
    double vmin = -7, vmax = -7;
    void SetUp() override {
        for (int n = 0; n < 30; ++n) {
            f[n] = 0.0;
            m[n] = 1;
        }
    }
    double& F(int i, int j) { return f[(i - 1) + 6 * (j - 1)]; }
    std::int16_t& M(int i, int j) { return m[(i - 1) + 6 * (j - 1)]; }
    void run() { util::rangerle(f, m, 6, 5, 2, 2, 5, 4, ijlo, ijhi, vmin, vmax); }
};

TEST_F(RangeFixture, PositionsAreWindowRelativeAndFirstTieWins) {
    F(2, 2) = -3.0;
    F(4, 3) = -3.0;   // same minimum, met later
    F(5, 4) = 8.0;
    F(3, 2) = 8.0;    // same maximum, met first (smaller j)
    F(1, 1) = 1e6;    // outside the window
    run();
    EXPECT_EQ(ijlo[0], 1); EXPECT_EQ(ijlo[1], 1);
    EXPECT_EQ(ijhi[0], 2); EXPECT_EQ(ijhi[1], 1);
    EXPECT_EQ(vmin, -3.0);
    EXPECT_EQ(vmax, 8.0);
}

TEST_F(RangeFixture, MaskedPointsAndEmptyWindow) {
    F(3, 3) = 500.0;
    M(3, 3) = 0;                  // land: ignored
    M(4, 4) = 2;                  // only exactly 1 takes part
    F(4, 4) = -500.0;
    run();
    EXPECT_EQ(vmax, 0.0);
    EXPECT_EQ(vmin, 0.0);
    for (auto& x : m) x = 0;
    run();
    EXPECT_EQ(ijlo[0], 0); EXPECT_EQ(ijlo[1], 0);
    EXPECT_EQ(ijhi[0], 0); EXPECT_EQ(ijhi[1], 0);
    EXPECT_EQ(vmin, 0.0);
    EXPECT_EQ(vmax, 0.0);
}

TEST_F(RangeFixture, NonNumbersNeverBecomeExtremes) {
    F(3, 3) = std::nan("");
    F(4, 3) = 2.0;
    F(2, 4) = -1.0;
    run();
    EXPECT_EQ(vmin, -1.0);
    EXPECT_EQ(vmax, 2.0);
    // A non-number met first stays the location candidate (nothing compares
    // smaller or greater), as the scan rule says.
    SetUp();
    F(2, 2) = std::nan("");
    F(3, 3) = 5.0;
    run();
    EXPECT_EQ(ijhi[0], 1); EXPECT_EQ(ijhi[1], 1);
    EXPECT_EQ(vmax, 5.0);
}

TEST_F(RangeFixture, HugeValuesReportZero) {
    F(3, 3) = 2.0e20;   // everything >= 1.0e20 in single precision
    for (int j = 2; j <= 4; ++j)
        for (int i = 2; i <= 5; ++i) F(i, j) = 2.0e20;
    run();
    EXPECT_EQ(vmin, 0.0);
    EXPECT_EQ(vmax, 2.0e20);
}

TEST(Ranger, MaskByMultiplicationAndLastMatchWins) {
    double f[12] = {0, 1, 5, 0, 2, -4, 5, 0, -4, 3, 0, 0};
    std::int16_t m[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int ilo = -1, jlo = -1, ihi = -1, jhi = -1;
    double vmin, vmax;
    util::ranger(f, m, 4, 1, 1, 4, 3, ilo, jlo, ihi, jhi, vmin, vmax);
    EXPECT_EQ(vmin, -4.0);
    EXPECT_EQ(vmax, 5.0);
    EXPECT_EQ(ihi, 3); EXPECT_EQ(jhi, 2);   // (3,2) is the last 5
    EXPECT_EQ(ilo, 1); EXPECT_EQ(jlo, 3);   // (1,3) is the last -4
    for (auto& x : m) x = 0;
    util::ranger(f, m, 4, 1, 1, 4, 3, ilo, jlo, ihi, jhi, vmin, vmax);
    EXPECT_EQ(vmin, sp(1.0e20f));
    EXPECT_EQ(vmax, -sp(1.0e20f));
}

TEST(Formats, FieldsAndOverflow) {
    struct Case { std::string got, want; };
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {util::fI(42, 5), "   42"},
        {util::fI(-1234, 5), "-1234"},
        {util::fI(123456, 5), "*****"},
        {util::fI_trunc(-7.9, 5), "   -7"},
        {util::fI_trunc(1.0e12, 5), "*****"},
        {util::fI_trunc(nan, 5), "*****"},
        {util::fF(1.5, 8, 3), "   1.500"},
        {util::fF(-0.25, 8, 4), " -0.2500"},
        {util::fF(9999.999, 8, 3), "9999.999"},
        {util::fF(9999.9996, 8, 3), "********"},
        {util::fF(0.5, 4, 3), ".500"},
        {util::fF(inf, 8, 3), "********"},
        {util::fF(nan, 8, 4), "********"},
        {util::fE(1234.56, 12, 4), "  0.1235E+04"},
        {util::fE(-0.00012, 11, 2), "  -0.12E-03"},
        {util::fE(1.0e-120, 10, 3), " 0.100-119"},
        {util::fE(1.0e-120, 8, 3), ".100-119"},
        {util::fES(1.23e-4, 9, 2), " 1.23E-04"},
        {util::fES(0.0, 9, 2), " 0.00E+00"},
        {util::fES(nan, 9, 2), "*********"},
        {util::fA("abc", 5), "abc  "},
        {util::fA("abcdef", 3), "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Formats, FreeLines) {
    EXPECT_EQ(util::free_line("mxit,itf,days", 0, 0, 0.0),
              " mxit,itf,days           0           0   0.0000000000000000     ");
    EXPECT_EQ(util::free_line("ng0=", 24, " is not equal to nproc=", 23),
              " ng0=          24  is not equal to nproc=          23");
    EXPECT_EQ(util::free_line("days = ", 0.013888888888888888),
              " days =    1.3888888888888888E-002");
    EXPECT_EQ(util::free_line(359.99), "   359.99000000000001     ");
    // 0.1 <= |v| < 1: 17 significant digits, the leading zero not counted
    const std::pair<double, const char*> below_one[] = {
        {0.1, "  0.10000000000000001     "},
        {std::nextafter(0.1, 1.0), "  0.10000000000000002     "},
        {0.7916666666666666, "  0.79166666666666663     "},
        {0.5, "  0.50000000000000000     "},
        {std::nextafter(1.0, 0.0), "  0.99999999999999989     "},
        {-0.25, " -0.25000000000000000     "},
        {-0.1041666666666667, " -0.10416666666666670     "},
        {0.0, "   0.0000000000000000     "},
        {std::nextafter(0.1, 0.0), "   9.9999999999999992E-002"},
        {1.0, "   1.0000000000000000     "},
    };
    for (const auto& [v, want] : below_one) EXPECT_EQ(util::free_real(v), want) << v;
    EXPECT_EQ(util::free_line("days = ", 0.1041666666666667),
              " days =   0.10416666666666670     ");
}

TEST(RecordFile, LengthMarkersFrameTheData) {
    const double v[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const char* path = "record_test.bin";
    ASSERT_TRUE(util::write_record(path, {{v, sizeof v}}));
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(b.size(), 88u);
    std::int32_t head, tail;
    std::memcpy(&head, b.data(), 4);
    std::memcpy(&tail, b.data() + 84, 4);
    EXPECT_EQ(head, 80);
    EXPECT_EQ(tail, 80);
    double d9;
    std::memcpy(&d9, b.data() + 4 + 8 * 8, 8);
    EXPECT_EQ(d9, 9.0);
    std::remove(path);
    // An open that fails is reported and does not crash.
    EXPECT_FALSE(util::write_record("no/such/dir/x", {{v, sizeof v}}));
}

TEST(Arrays, LayoutFollowsTheTileConventions) {
    // First index fastest; a level plane is 4100 consecutive values.
    auto& b = var::bglo;
    EXPECT_EQ(&b.T2(1, 1, 2) - &b.T2(1, 1, 1), 4100);
    EXPECT_EQ(&b.T2(1, 2, 1) - &b.T2(1, 1, 1), 82);
    // East-face masks start at i = 0, north-face masks at j = 0.
    auto& m = var::bathyglo;
    EXPECT_EQ(&m.IU(1, 1, 1) - &m.IU(0, 1, 1), 1);
    EXPECT_EQ(&m.IU(0, 2, 1) - &m.IU(0, 1, 1), 84);
    EXPECT_EQ(&m.IV(1, 1, 1) - &m.IV(1, 0, 1), 82);
    // A plane view of level k addresses the same memory.
    cnst::Plane p{&b.T2(1, 1, 3)};
    p(5, 7) = 2.5;
    EXPECT_EQ(b.T2(5, 7, 3), 2.5);
    b.T2(5, 7, 3) = 0.0;
    // Interior-only arrays: element (i - 1, j - 1) is point (i, j).
    EXPECT_EQ(&var::windsglo.TAUX(80, 48, 1) - &var::windsglo.TAUX(1, 1, 1), 80 * 48 - 1);
}

#ifdef OCEAN_BOUNDS_CHECK
TEST(ArraysDeathTest, OutOfBoundsIndexIsCaught) {
    EXPECT_DEATH(var::bglo.T2(83, 1, 1) = 1.0, "out of bounds");
    EXPECT_DEATH(var::bathyglo.IU(-1, 1, 1) = 1, "out of bounds");
}
#endif
