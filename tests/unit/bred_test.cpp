// Breeding-vector rescaling on one process (its all-reduces and parallel reads
// run on one rank).  The control run is a set of restart field files in data/;
// the perturbed state is control + a known perturbation.  After rescaling,
// the perturbation in the region has its target size and its direction, and
// everything outside the region is the control run.
#include <gtest/gtest.h>
#include <mpi.h>
#include <pnetcdf.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "capture.hpp"
#include "io.hpp"
#include "var.hpp"

namespace {

namespace fs = std::filesystem;

struct RunDir {
    fs::path old, dir;
    RunDir() {
        old = fs::current_path();
        char tmpl[] = "/tmp/bred_test_XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directory(dir / "data");
        fs::current_path(dir);
    }
    ~RunDir() {
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

// The process of tile column 0, tile row 0, alone.
void one_process_grid() {
    auto& m = var::mpicomm;
    m.comm_cart = MPI_COMM_WORLD;
    m.myid = 0;
    m.myid_x = 0;
    m.myid_y = 0;
    auto& p = var::pnetcdf;
    p.KSTA3(1) = 1;
    p.KSTA3(2) = 1;
    p.KSTA3(3) = 1;
    p.KCNT3(1) = 40;
    p.KCNT3(2) = 48;
    p.KCNT3(3) = 80;
}

// Control value of field number f (0..11) at tile point (i, j, k).
double ctrl(int f, int i, int j, int k) {
    return 10.0 * f + std::sin(0.1 * i + 0.2 * j) + 0.01 * k;
}

// One field file as the restart writer lays it out: dimensions level 40,
// latitude 288, longitude 320 (level fastest); only this tile's block is
// written.
void write_field(const std::string& sname, const std::string& vname, int f) {
    int nc = 0, d[3], v = 0;
    const std::string fn = "data/" + sname + ".nc";
    ASSERT_EQ(ncmpi_create(MPI_COMM_SELF, fn.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, MPI_INFO_NULL,
                           &nc),
              NC_NOERR);
    ncmpi_def_dim(nc, "longitude", 320, &d[0]);
    ncmpi_def_dim(nc, "latitude", 288, &d[1]);
    ncmpi_def_dim(nc, "level", 40, &d[2]);
    ncmpi_def_var(nc, vname.c_str(), NC_DOUBLE, 3, d, &v);
    // The other tiles' blocks hold fill values, so that the file has the full
    // size of its header (the reader refuses a file cut short).
    ncmpi_set_fill(nc, NC_FILL, nullptr);
    ncmpi_enddef(nc);
    static double buf[80 * 48 * 40];
    std::size_t n = 0;
    for (int i = 2; i <= 81; ++i)
        for (int j = 2; j <= 49; ++j)
            for (int k = 1; k <= 40; ++k) buf[n++] = ctrl(f, i, j, k);
    const MPI_Offset start[3] = {0, 0, 0}, count[3] = {80, 48, 40};
    ASSERT_EQ(ncmpi_put_vara_double_all(nc, v, start, count, buf), NC_NOERR);
    ncmpi_close(nc);
}

struct Lev {
    cnst::Tile3* X[4];  // u, v, t, s
    int f0;             // field number of u
    double* target;
};
Lev lev(int n) {
    auto& b = var::bglo;
    auto& r = var::bred;
    if (n == 1) return {{&b.U1, &b.V1, &b.T1, &b.S1}, 0, &r.bnorm1};
    if (n == 2) return {{&b.U2, &b.V2, &b.T2, &b.S2}, 4, &r.bnorm2};
    return {{&b.ULF, &b.VLF, &b.TLF, &b.SLF}, 8, &r.bnorml};
}

void write_control() {
    const char* names[12][2] = {{"u1", "u1"}, {"v1", "v1"}, {"t1", "t1"}, {"s1", "s1"},
                                {"u2", "u2"}, {"v2", "v2"}, {"t2", "t2"}, {"s2", "s2"},
                                {"ul", "ulf"}, {"vl", "vlf"}, {"tl", "tlf"}, {"sl", "slf"}};
    for (int f = 0; f < 12; ++f) write_field(names[f][0], names[f][1], f);
}

bool in_region(int i, int j) { return i >= 10 && i <= 30 && j >= 5 && j <= 20; }

// Perturbation of field number f (of quantity q = 0..3) at (i, j, k).
double delta(int q, int i, int j, int k) { return (q + 1) * 0.01 * std::cos(0.3 * i + 0.1 * j * k); }

constexpr double halo = -777.0;

// State = control + perturbation everywhere (also outside the region and
// below level 30); halo points hold a marker.  `scale_uv` 0 leaves u and v
// unperturbed.
void set_state(int n, double scale_uv = 1.0) {
    const Lev L = lev(n);
    for (int q = 0; q < 4; ++q)
        for (int k = 1; k <= 40; ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) {
                    const bool inner = i >= 2 && i <= 81 && j >= 2 && j <= 49;
                    const double s = q < 2 ? scale_uv : 1.0;
                    (*L.X[q])(i, j, k) = inner ? ctrl(L.f0 + q, i, j, k) + s * delta(q, i, j, k) : halo;
                }
}

void set_masks() {
    auto& b = var::bathyglo;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) b.IN(i, j, k) = (i == 15 && j == 10) ? 0 : 1;  // one land column
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) var::bred.IBRED(i, j) = in_region(i + 1, j + 1) ? 1 : 0;
}

using testcapture::stdout_of;

TEST(Breeding, RescalesPerturbationToTargetKeepsControlElsewhere) {
    RunDir rd;
    one_process_grid();
    write_control();
    set_masks();
    var::bred.bnorm1 = 0.5;
    var::bred.bnorm2 = 2.0;
    var::bred.bnorml = 0.125;
    for (int n = 1; n <= 3; ++n) set_state(n);
    const std::string out = stdout_of([] { io::rescbred(); });

    for (int n = 1; n <= 3; ++n) {
        const Lev L = lev(n);
        // Size of the new perturbation (u and v in the region, wet points,
        // levels 1..30) and the size of the original one.
        double e_new = 0.0, e_old = 0.0;
        for (int k = 1; k <= 30; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i)
                    if (in_region(i, j) && var::bathyglo.IN(i, j, k) == 1)
                        for (int q = 0; q < 2; ++q) {
                            const double d = (*L.X[q])(i, j, k) - ctrl(L.f0 + q, i, j, k);
                            e_new += d * d;
                            e_old += delta(q, i, j, k) * delta(q, i, j, k);
                        }
        EXPECT_NEAR(std::sqrt(e_new) / *L.target, 1.0, 1e-10) << "level " << n;
        const double factor = *L.target / std::sqrt(e_old);
        long bad = 0;
        for (int q = 0; q < 4; ++q)
            for (int k = 1; k <= 40; ++k)
                for (int j = 1; j <= 50; ++j)
                    for (int i = 1; i <= 82; ++i) {
                        const double x = (*L.X[q])(i, j, k);
                        const bool inner = i >= 2 && i <= 81 && j >= 2 && j <= 49;
                        const bool pert = inner && k <= 30 && in_region(i, j) &&
                                          var::bathyglo.IN(i, j, k) == 1;
                        double want = halo;
                        if (inner) want = ctrl(L.f0 + q, i, j, k);
                        if (pert) {
                            // Same direction, every quantity with the same factor.
                            if (std::fabs(x - want - factor * delta(q, i, j, k)) > 1e-12) ++bad;
                        } else if (x != want) {
                            ++bad;  // control outside, halo untouched
                        }
                    }
        EXPECT_EQ(bad, 0) << "level " << n;
    }
    EXPECT_NE(out.find("bred ke1 factor ="), std::string::npos);
    EXPECT_NE(out.find("bred ke2 = "), std::string::npos);
    EXPECT_NE(out.find("bred kel factor ="), std::string::npos);
}

TEST(Breeding, ZeroPerturbationSizeSkipsRescaling) {
    RunDir rd;
    one_process_grid();
    write_control();
    set_masks();
    var::bred.bnorm1 = var::bred.bnorm2 = var::bred.bnorml = 1.0;
    set_state(1);
    set_state(2, 0.0);  // u and v equal the control: size 0, but t and s differ
    set_state(3);
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) var::bred.IBRED(i, j) = 0;  // empty region
    const std::string out = stdout_of([] { io::rescbred(); });
    EXPECT_NE(out.find("bred ke1 perturbation size is zero: rescaling skipped"), std::string::npos);
    EXPECT_NE(out.find("bred ke2 perturbation size is zero"), std::string::npos);
    long bad = 0;
    for (int n = 1; n <= 3; ++n) {
        const Lev L = lev(n);
        for (int q = 0; q < 4; ++q)
            for (int k = 1; k <= 40; ++k)
                for (int j = 2; j <= 49; ++j)
                    for (int i = 2; i <= 81; ++i)
                        if ((*L.X[q])(i, j, k) != ctrl(L.f0 + q, i, j, k)) ++bad;  // NaN counts
    }
    EXPECT_EQ(bad, 0);

    // Region set, u and v unperturbed: t and s keep their unscaled perturbation.
    set_masks();
    set_state(2, 0.0);
    io::rescbred();
    const auto& b = var::bglo;
    EXPECT_EQ(b.U2(20, 10, 3), ctrl(4, 20, 10, 3));
    EXPECT_NEAR(b.T2(20, 10, 3), ctrl(6, 20, 10, 3) + delta(2, 20, 10, 3), 1e-13);
    EXPECT_NEAR(b.S2(20, 10, 35), ctrl(7, 20, 10, 35), 0.0);
}

TEST(Breeding, InitbredRegionIsEmptyOnThisGrid) {
    RunDir rd;
    one_process_grid();
    write_control();
    set_masks();
    for (int n = 1; n <= 3; ++n) set_state(n);
    const std::string out = stdout_of([] { io::initbred(); });
    long ones = 0;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) ones += var::bred.IBRED(i, j);
    EXPECT_EQ(ones, 0);
    EXPECT_EQ(var::bred.bnorm1, 0.0);
    EXPECT_EQ(var::bred.bnorml, 0.0);
    EXPECT_NE(out.find("bred kelf factor ="), std::string::npos);
    // The state holds the control fields just read.
    EXPECT_EQ(var::bglo.ULF(20, 10, 3), ctrl(8, 20, 10, 3));
    EXPECT_EQ(var::bglo.ULF(1, 10, 3), halo);
}

}  // namespace
