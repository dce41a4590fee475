// CFC-11 gas exchange: solubility and Schmidt number against published
// values, the latitude blend, the history-file reader, the forcing reader and
// the surface exchange on one process (its collectives run on one rank).
#include <gtest/gtest.h>
#include <mpi.h>
#include <pnetcdf.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture.hpp"
#include "io.hpp"
#include "physics.hpp"
#include "var.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary run directory with data/, entered for the test and removed after.
// A death test's child ends through exit(), not through the destructor, so the
// directory is also removed at exit.
fs::path live_dir;
void remove_live_dir() {
    if (!live_dir.empty()) {
        std::error_code ec;
        fs::remove_all(live_dir, ec);
    }
}
struct RunDir {
    fs::path old, dir;
    RunDir() {
        static const bool registered = std::atexit(remove_live_dir) == 0;
        (void)registered;
        old = fs::current_path();
        char tmpl[] = "/tmp/cfc_test_XXXXXX";
        dir = mkdtemp(tmpl);
        live_dir = dir;
        fs::create_directory(dir / "data");
        fs::current_path(dir);
    }
    ~RunDir() {
        fs::current_path(old);
        fs::remove_all(dir);
        live_dir.clear();
    }
};

// One process plays the process of tile column x and tile row y.
void one_process_grid(int x, int y) {
    auto& m = var::mpicomm;
    m.comm_cart = MPI_COMM_WORLD;
    m.myid = 0;
    m.myid_x = x;
    m.myid_y = y;
    auto& p = var::pnetcdf;
    p.KSTAM(1) = 1;
    p.KSTAM(2) = 48 * y + 1;
    p.KSTAM(3) = 80 * x + 1;
    p.KCNTM(1) = 12;
    p.KCNTM(2) = 48;
    p.KCNTM(3) = 80;
}

// History file: six header lines, then one record per year 1931..1999 with
// CFC-11 north = year - 1900, CFC-12 north twice that, south 0.9 of north.
void write_history(const std::string& path, int first = 1931, int last = 1999) {
    std::ofstream f(path);
    for (int h = 1; h <= 6; ++h) f << "header line " << h << "\n";
    for (int y = first; y <= last; ++y) {
        const double v = y - 1900;
        f << y << ".5 " << v << " " << 2 * v << " " << 0.9 * v << " " << 1.8 * v << "\n";
    }
}

double enc(int lon, int lat, int mo) { return lon * 1000.0 + lat + mo * 0.01; }

// Gas forcing file with the layout of the global grid (month fastest).  fice
// and xkw follow the given functions, patm encodes its position.
template <typename Fi, typename Fx>
void write_gas(const std::string& path, Fi fice, Fx xkw, int nlon = 320, int nlat = 288,
               int nmon = 12, bool with_patm = true) {
    int nc = 0, d[3], v[3];
    ASSERT_EQ(ncmpi_create(MPI_COMM_SELF, path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET,
                           MPI_INFO_NULL, &nc),
              NC_NOERR);
    ncmpi_def_dim(nc, "longitude", nlon, &d[0]);
    ncmpi_def_dim(nc, "latitude", nlat, &d[1]);
    ncmpi_def_dim(nc, "month", nmon, &d[2]);
    const char* names[3] = {"fice", "xkw", "patm"};
    const int nv = with_patm ? 3 : 2;
    for (int n = 0; n < nv; ++n) ncmpi_def_var(nc, names[n], NC_DOUBLE, 3, d, &v[n]);
    ncmpi_enddef(nc);
    static double buf[320 * 288 * 12];
    for (int n = 0; n < nv; ++n) {
        std::size_t e = 0;
        for (int lon = 1; lon <= nlon; ++lon)
            for (int lat = 1; lat <= nlat; ++lat)
                for (int mo = 1; mo <= nmon; ++mo)
                    buf[e++] = n == 0 ? fice(lon, lat, mo) : n == 1 ? xkw(lon, lat, mo) : enc(lon, lat, mo);
        ncmpi_put_var_double_all(nc, v[n], buf);
    }
    ncmpi_close(nc);
}

using testcapture::stdout_of;

// ------------------------------------------------------------ published values

// Warner and Weiss (1985): gravimetric CFC-11 solubility 0.881e-2 mol/kg/atm
// at 20 degC, S = 35.  The routine uses their volumetric fit (mol/l/atm), so
// divide by the density of sea water at 20 degC, S = 35 (sigma-t 24.76).
TEST(CfcSolubility, MatchesWarnerWeissCheckValue) {
    double sol = 0.0;
    physics::sol_cfc(20.0, 35.0, 11, sol);
    const double mol_per_l_atm = sol / (1000.0 * 1.0e-12);  // undo the unit factors
    const double gravimetric = mol_per_l_atm / 1.02476;
    EXPECT_NEAR(gravimetric / 0.881e-2, 1.0, 0.005);
    // Solubility falls with temperature and with salinity.
    double cold = 0.0, fresh = 0.0;
    physics::sol_cfc(0.0, 35.0, 11, cold);
    physics::sol_cfc(20.0, 0.0, 11, fresh);
    EXPECT_GT(cold, 2.0 * sol);
    EXPECT_GT(fresh, sol);
}

// Wanninkhof (2014), CFC-11 in sea water: a later fit, within 2 %.
TEST(CfcSchmidt, MatchesWanninkhof2014) {
    auto w14 = [](double t) {
        return 3579.2 - 222.63 * t + 7.5749 * t * t - 0.14595 * t * t * t +
               0.0011874 * t * t * t * t;
    };
    EXPECT_NEAR(w14(20.0), 1179.0, 0.5);
    for (double t : {5.0, 10.0, 20.0, 25.0}) {
        double sc = 0.0;
        physics::sc_cfc(t, 11, sc);
        EXPECT_NEAR(sc / w14(t), 1.0, 0.02) << "t = " << t;
    }
    double sc20 = 0.0;
    physics::sc_cfc(20.0, 11, sc20);
    EXPECT_NEAR(sc20, 1168.6, 0.05);
}

// ------------------------------------------------------------ latitude blend

TEST(CfcInterp, BlendsHemispheresAndKeepsFirstWeights) {
    physics::cfc_interp_save.IENTRY = 0;
    const double lat[6] = {10.0, -10.0, 0.0, 5.0, 45.0, -60.0};
    const double want[6] = {1.0, 0.0, 0.5, 0.75, 1.0, 0.0};  // northern weight
    const double pn[2] = {200.0, 400.0}, ps[2] = {100.0, 300.0};
    double out[12];
    physics::cfc_interp(2, pn, ps, lat, 3, 2, out);
    for (int e = 0; e < 6; ++e) {
        EXPECT_DOUBLE_EQ(out[e], want[e] * 200.0 + (1.0 - want[e]) * 100.0) << e;
        EXPECT_DOUBLE_EQ(out[6 + e], want[e] * 400.0 + (1.0 - want[e]) * 300.0) << e;
    }
    // Later calls reuse the first call's weights and ignore the latitudes.
    const double other[6] = {-90.0, -90.0, -90.0, -90.0, -90.0, -90.0};
    physics::cfc_interp(2, pn, ps, other, 3, 2, out);
    EXPECT_DOUBLE_EQ(out[0], 200.0);
    EXPECT_DOUBLE_EQ(out[2], 150.0);
}

TEST(CfcInterpDeath, TooManyPointsStopsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static double lat[40401], out[40401];
    const double pn[1] = {1.0}, ps[1] = {1.0};
    EXPECT_EXIT(
        {
            dup2(2, 1);
            physics::cfc_interp(1, pn, ps, lat, 201, 201, out);
        },
        testing::ExitedWithCode(1), "cfc_interp: ERROR -> ijmax must be at least +40401");
}

// ------------------------------------------------------------ history file

TEST(CfcHistory, ReadsRecordsIntoTheirRows) {
    RunDir rd;
    {
        std::ofstream f("data/cfc1112_new.atm");
        for (int h = 1; h <= 6; ++h) f << "h\n";
        f << "1931.5, 1.0, 2.0, 3.0, 4.0 trailing words ignored\n";
        f << "1932.5 5.0\n  6.0 7.0,\n8.0\n";  // one record over three lines
        f << "1933.5 2*9.5 1.25D1 1.0e-1\n";
    }
    static double YEAR[99], P11[198], P12[198];
    for (double& v : YEAR) v = -1.0;
    std::string err;
    const int n = physics::parse_cfcatm("data/cfc1112_new.atm", 31, 33, YEAR, P11, P12, err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(n, 3);
    // Row 31: year stored minus 0.5; columns north (1) and south (2).
    EXPECT_EQ(YEAR[30], 1931.0);
    EXPECT_EQ(P11[30], 1.0);
    EXPECT_EQ(P12[30], 2.0);
    EXPECT_EQ(P11[30 + 33], 3.0);
    EXPECT_EQ(P12[30 + 33], 4.0);
    EXPECT_EQ(P11[31 + 33], 7.0);
    EXPECT_EQ(P12[31 + 33], 8.0);
    EXPECT_EQ(P11[32], 9.5);
    EXPECT_EQ(P12[32], 9.5);
    EXPECT_EQ(P11[32 + 33], 12.5);
    EXPECT_EQ(P12[32 + 33], 0.1);
    EXPECT_EQ(YEAR[29], -1.0);  // rows below IFIRST are not the parser's

    // read_cfcatm clears every row first and prints one line per record.
    var::mpicomm.comm_cart = MPI_COMM_WORLD;
    var::mpicomm.myid = 0;
    write_history("data/cfc1112_new.atm");
    static double Y2[99], Q11[198], Q12[198];
    for (double& v : Y2) v = -1.0;
    const std::string out = stdout_of([&] { physics::read_cfcatm(2, 31, 99, Y2, Q11, Q12); });
    int lines = 0;
    for (std::size_t p = out.find("read cfcatm file"); p != std::string::npos;
         p = out.find("read cfcatm file", p + 1))
        ++lines;
    EXPECT_EQ(lines, 69);
    EXPECT_EQ(Y2[0], 0.0);
    EXPECT_EQ(Y2[29], 0.0);
    EXPECT_EQ(Y2[89], 1990.0);
    EXPECT_EQ(Q11[89], 90.0);
    EXPECT_EQ(Q11[89 + 99], 0.9 * 90.0);
    // IFIRST beyond NMAX: header only, arrays all zero.
    Y2[5] = 7.0;
    physics::read_cfcatm(2, 100, 99, Y2, Q11, Q12);
    EXPECT_EQ(Y2[5], 0.0);
}

TEST(CfcHistory, FaultsAreReported) {
    RunDir rd;
    struct Case {
        const char* name;
        const char* body;  // after six header lines (nullptr: no file at all)
        int header;
        const char* msg;
    };
    const Case cases[] = {
        {"missing file", nullptr, 6, "cannot open"},
        {"short header", "", 3, "six header lines"},
        {"too few records", "1931.5 1 2 3 4\n1932.5 1 2 3 4\n", 6, "has 2 data records, 3 needed"},
        {"record cut by end of file", "1931.5 1 2 3 4\n1932.5 1 2 3 4\n1933.5 1 2\n", 6,
         "has 2 data records"},
        {"not a number", "1931.5 1 2 3 4\n1932.5 1 x 3 4\n1933.5 1 2 3 4\n", 6,
         "record 2 (row 32) is not five numbers"},
        {"null value", "1931.5 1,,3 4 5\n1932.5 1 2 3 4\n1933.5 1 2 3 4\n", 6,
         "record 1 (row 31) is not five numbers"},
        {"slash", "1931.5 1 2 /\n1932.5 1 2 3 4\n1933.5 1 2 3 4\n", 6, "not five numbers"},
        {"non-finite", "1931.5 1 2 3 4\n1932.5 1 2 3 4\n1933.5 nan 2 3 4\n", 6,
         "not five numbers"},
    };
    for (const Case& c : cases) {
        fs::remove("data/h.atm");
        if (c.body) {
            std::ofstream f("data/h.atm");
            for (int h = 1; h <= c.header; ++h) f << "h\n";
            f << c.body;
        }
        static double YEAR[99], P11[198], P12[198];
        std::string err;
        physics::parse_cfcatm("data/h.atm", 31, 33, YEAR, P11, P12, err);
        EXPECT_NE(err.find(c.msg), std::string::npos) << c.name << ": " << err;
    }
}

TEST(CfcHistoryDeath, ShortFileStopsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunDir rd;
    write_history("data/cfc1112_new.atm", 1931, 1950);
    var::mpicomm.comm_cart = MPI_COMM_WORLD;
    static double YEAR[99], P11[198], P12[198];
    EXPECT_EXIT(
        {
            dup2(2, 1);
            physics::read_cfcatm(2, 31, 99, YEAR, P11, P12);
        },
        testing::ExitedWithCode(1), "read_cfcatm: data/cfc1112_new.atm has 20 data records, 69 needed");
}

// ------------------------------------------------------------ forcing reader

TEST(GasReader, ReadsTheProcessBlockMonthFastest) {
    RunDir rd;
    one_process_grid(3, 5);  // reads longitudes 241..320, latitudes 241..288
    write_gas("data/orvask_gasx.nc", enc, [](int lon, int lat, int mo) { return -enc(lon, lat, mo); });
    static double FICE[80 * 48 * 12], XKW[80 * 48 * 12], PATM[80 * 48 * 12];
    io::read_gas(FICE, XKW, PATM);
    long bad = 0;
    for (int mo = 1; mo <= 12; ++mo)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) {
                const std::size_t e = (i - 1) + 80 * ((j - 1) + 48 * (mo - 1));
                const double v = enc(240 + i, 240 + j, mo);
                if (FICE[e] != v || XKW[e] != -v || PATM[e] != v) ++bad;
            }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(FICE[(80 - 1) + 80 * ((48 - 1) + 48 * 11)], enc(320, 288, 12));
}

TEST(GasReaderDeath, UnreadableForcingStopsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunDir rd;
    one_process_grid(0, 0);
    static double A[80 * 48 * 12], B[80 * 48 * 12], C[80 * 48 * 12];
    auto zero = [](int, int, int) { return 0.0; };
    EXPECT_EXIT(
        {
            dup2(2, 1);
            io::read_gas(A, B, C);
        },
        testing::ExitedWithCode(1), "read_gas: cannot open data/orvask_gasx.nc");
    write_gas("data/orvask_gasx.nc", zero, zero, 80, 48, 12);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            io::read_gas(A, B, C);
        },
        testing::ExitedWithCode(1), "variable \"fice\": extents are not \\(320, 288, 12\\)");
    write_gas("data/orvask_gasx.nc", zero, zero, 320, 288, 12, false);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            io::read_gas(A, B, C);
        },
        testing::ExitedWithCode(1), "variable \"patm\": no variable");
}

// ------------------------------------------------------------ the exchange

cnst::Tile3 Cf, Tf, Sf;
constexpr double xkw0 = 5.0e-5;  // m/s

// Run directory with both input files; tile (0, 1) with rows from 40S to 40N.
// Point (2, 2) is land, point (3, 2) has ice all year.
void exchange_setup() {
    one_process_grid(0, 0);
    write_history("data/cfc1112_new.atm");
    write_gas(
        "data/orvask_gasx.nc",
        [](int lon, int lat, int) { return lon == 2 && lat == 1 ? 1.0 : 0.0; },
        [](int, int, int) { return xkw0; });
    for (int j = 1; j <= 50; ++j) var::metricglo.YDEG(j) = -40.0 + (j - 1) * (80.0 / 49.0);
    var::bathyglo.IN = {};
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) var::bathyglo.IN(i, j, 1) = 1;
    var::bathyglo.IN(2, 2, 1) = 0;
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) {
            Tf(i, j, 1) = 20.0;
            Sf(i, j, 1) = 35.0;
            Cf(i, j, 1) = 0.0;
        }
    Tf(2, 2, 1) = -5.0;  // a land point still counts in the extremes
    physics::cfcsurf_save.FIRST_CALL = true;
    physics::cfc_interp_save.IENTRY = 0;
}

TEST(CfcSurf, ExchangeTowardSaturation) {
    RunDir rd;
    exchange_setup();
    const double dt = 3600.0, odz1 = 1.0 / 1000.0;  // one hour, 10 m
    const std::string out = stdout_of([&] { physics::cfcsurf(Cf.data(), Tf.data(), Sf.data(), 0.5, dt, odz1); });
    EXPECT_NE(out.find("first call Read CFC gas and atm!"), std::string::npos);
    EXPECT_NE(out.find("initial year,month:        1990           1"), std::string::npos);
    EXPECT_EQ(out.find("CFC check!"), std::string::npos);  // not a whole day

    // Northern point far from the equator: flux Kw (Csat - C) over the layer,
    // with Kw = xkw (Sc/660)^-1/2 (Sc of Wanninkhof 2014) and Csat = F pCFC
    // (F the gravimetric solubility of Warner and Weiss, pCFC in ppt gives
    // pmol/kg).  The routine's fits agree with these within about 1 %.
    const double w = 0.5 / 360.0;
    const double pnorth = 90.0 * (1.0 - w) + 91.0 * w;
    const double sc = 1179.0, F = 0.881e-2;
    const double want = (100.0 * xkw0 * std::sqrt(660.0 / sc)) * dt * odz1 * (F * pnorth);
    EXPECT_NEAR(Cf(40, 49, 1) / want, 1.0, 0.015);
    // Southern rows see the southern history (0.9 of the northern one).
    EXPECT_NEAR(Cf(40, 2, 1) / Cf(40, 49, 1), 0.9, 1e-12);
    // Land and full ice keep the tracer.
    EXPECT_EQ(Cf(2, 2, 1), 0.0);
    EXPECT_EQ(Cf(3, 2, 1), 0.0);
    // Halo points and level 2 are not touched.
    EXPECT_EQ(Cf(1, 20, 1), 0.0);
    EXPECT_EQ(Cf(40, 50, 1), 0.0);
    EXPECT_EQ(Cf(40, 20, 2), 0.0);

    // A saturated surface stays saturated; an oversaturated one loses tracer.
    const double c1 = Cf(40, 49, 1);
    double sol = 0.0;
    physics::sol_cfc(20.0, 35.0, 11, sol);
    const double t2 = 1.5;
    const double w2 = t2 / 360.0;
    const double csat = ((sol * 999999995904.0) * (90.0 * (1.0 - w2) + 91.0 * w2)) / 1030.0;
    Cf(40, 49, 1) = csat;
    Cf(41, 49, 1) = 2.0 * csat;
    const std::string out2 = stdout_of([&] { physics::cfcsurf(Cf.data(), Tf.data(), Sf.data(), t2, dt, odz1); });
    EXPECT_EQ(Cf(40, 49, 1), csat);
    EXPECT_LT(Cf(41, 49, 1), 2.0 * csat);
    EXPECT_GT(Cf(41, 49, 1), csat);
    EXPECT_GT(c1, 0.0);
    // The extremes cover land points and are kept across calls.
    const auto& s = physics::cfcsurf_save;
    EXPECT_EQ(s.STMIN, -5.0);
    EXPECT_EQ(s.STMAX, 20.0);
    EXPECT_EQ(s.XKWMAX, xkw0);
    EXPECT_EQ(s.KWMIN, 0.0);  // the ice point
    EXPECT_EQ(s.CMAX, Cf(41, 49, 1));
    EXPECT_EQ(out2.find("CFC check!"), std::string::npos);
}

TEST(CfcSurf, MonthAndYearCounters) {
    RunDir rd;
    exchange_setup();
    const auto& s = physics::cfcsurf_save;
    auto call = [](double d) {
        return stdout_of([&] { physics::cfcsurf(Cf.data(), Tf.data(), Sf.data(), d, 600.0, 1.0e-3); });
    };
    call(0.25);
    EXPECT_EQ(s.MONTH, 1);
    std::string out = call(30.0);
    EXPECT_EQ(s.MONTH, 2);
    EXPECT_NE(out.find(" month=           2"), std::string::npos);
    EXPECT_NE(out.find("CFC check! DT="), std::string::npos);  // a whole day
    for (int m = 3; m <= 12; ++m) call(30.0 * (m - 1));
    EXPECT_EQ(s.MONTH, 12);
    EXPECT_EQ(s.INDX1, 90);
    EXPECT_NEAR(s.PNORTH(1), 90.0 + 330.0 / 360.0, 1e-12);
    // The year change prints the capped month first, then starts month 1 with
    // the next pair of rows and w = 0.
    out = call(360.0);
    const auto pm = out.find(" month=          12");
    const auto py = out.find("New year: month,year1,year2=           1          91          92");
    EXPECT_NE(pm, std::string::npos);
    EXPECT_NE(py, std::string::npos);
    EXPECT_LT(pm, py);
    EXPECT_EQ(s.MONTH, 1);
    EXPECT_EQ(s.DAY0, 360.0);
    EXPECT_EQ(s.PNORTH(1), 91.0);
    EXPECT_EQ(s.PSOUTH(2), 1.8 * 91.0);
}

TEST(CfcSurfDeath, EndOfHistoryStopsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RunDir rd;
    exchange_setup();
    EXPECT_EXIT(
        {
            dup2(2, 1);
            // Rows 90..99 serve the years from model day 0 to 3600; the ninth
            // year change (day 3240) would need row 100.
            physics::cfcsurf(Cf.data(), Tf.data(), Sf.data(), 0.5, 600.0, 1.0e-3);
            for (int y = 1; y <= 9; ++y)
                physics::cfcsurf(Cf.data(), Tf.data(), Sf.data(), 360.0 * y, 600.0, 1.0e-3);
        },
        testing::ExitedWithCode(1), "history ends with row 99; model day +3240.0+ +needs row +100");
}

}  // namespace
