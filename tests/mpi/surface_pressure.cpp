// The surface-pressure machinery of the step on 24 processes: the BiCGSTAB
// solver, the interpolation to the faces and back, the correction loop, the
// incompressibility diagnostic, the mean surface pressure and the
// Smagorinsky viscosity, on a spherical test grid with walls, land and a
// rough bottom built here from functions of the global position.
//
// With OCEAN_BICG_DUMP=FILE the manufactured-solution test also writes the
// global operator, right-hand side and solution to FILE for a direct solve
// by an outside program (tests/e2e/test_bicgstab_direct.py).
#include <gtest/gtest.h>
#include <cblas.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "comm.hpp"
#include "driver.hpp"
#include "physics.hpp"
#include "solver.hpp"
#include "var.hpp"

using namespace var;
using cnst::sp;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double radius = 6.371e8;  // cm
// The single-precision constants widened to double; the exact comparisons below depend on these
// rounded values.
const double c12 = sp(1.0f / 12.0f);
const double c24 = sp(1.0f / 24.0f);

// Each test here builds its own grid through set_grid, so the flag keeps the communicator setup
// from running again within a process.
void grid_once() {
    static bool done = false;
    if (done) return;
    comm::init_comm();
    comm::mpi_grid_gen();
    done = true;
}

// Global column of tile column i (wrapping), global row of tile row j (0 and
// 289 lie beyond the walls).
int gcol(int i) { return ((80 * mpicomm.myid_x + i - 1 - 1 + 320) % 320) + 1; }
int grow(int j) { return 48 * mpicomm.myid_y + j - 1; }

// Repeatable pseudo-random value in [0, 1) that depends only on its arguments, so different
// processes get the same number for the same global point. Unsigned arithmetic wraps without
// undefined behaviour; the low 24 bits divided by 2^24 stay below 1.
double hash01(int a, int b, int c = 0) {
    std::uint32_t h = static_cast<std::uint32_t>(a) * 73856093u ^
                      static_cast<std::uint32_t>(b) * 19349663u ^
                      static_cast<std::uint32_t>(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffffff) / 16777216.0;
}

// Wet levels of a global column: continents, an island, a land patch across
// a tile corner, and a rough bottom of 2..40 levels elsewhere.
int kb_global(int gc, int gr) {
    // The column must already lie in 1..320, since nothing is wrapped here; rows beyond the walls
    // count as land.
    if (gr < 1 || gr > 288) return 0;
    if (gc >= 150 && gc <= 165 && gr >= 30 && gr <= 260) return 0;
    if (gc >= 40 && gc <= 50 && gr >= 100 && gr <= 120) return 0;
    // This patch straddles the seams between columns 80 and 81 and between rows 144 and 145, where
    // four tiles meet.
    if (gc >= 78 && gc <= 83 && gr >= 140 && gr <= 150) return 0;
    // The product is below 39, so truncation gives 0..38 and the depth is 2..40. A hash of 0.5
    // gives 19.5, cut to 19, and 21 levels.
    return 2 + static_cast<int>(hash01(gc, gr, 7) * 39.0);
}

// Row centres run from -71.75 to 71.75 degrees. The faces of lat_n lie a quarter degree further
// north, so lat_n(0) and lat_n(288) are the walls at -72 and 72.
double lat_c(int gr) { return -72.0 + (gr - 0.5) * 0.5; }
double lat_n(int gr) { return -72.0 + gr * 0.5; }
// Each level is 8 percent thicker than the one above: 1000 at level 1, 1080 at level 2, about
// 20100 at level 40.
double thick(int k) { return 1000.0 * std::pow(1.08, k - 1); }

// Spherical metrics, vertical grid, masks.  all_wet: every point ocean with
// 40 levels (the walls stay closed).
void set_grid(bool all_wet = false) {
    grid_once();
    auto& M = metricglo;
    const double dlon = 1.125 * pi / 180.0, dlat = 0.5 * pi / 180.0;
    for (int j = 1; j <= 50; ++j) {
        const int gr = grow(j);
        M.DX(j) = radius * std::cos(lat_c(gr) * pi / 180.0) * dlon;
        M.DY(j) = radius * dlat;
        M.ODX(j) = 1.0 / M.DX(j);
        M.ODY(j) = 1.0 / M.DY(j);
        M.OCS(j) = 1.0 / std::cos(lat_c(gr) * pi / 180.0);
        // CSV and ODYV belong to the faces north of rows 1 to 49. The rows are equally spaced, so
        // the distance between centres equals the row height DY.
        if (j <= 49) {
            M.CSV(j) = std::cos(lat_n(gr) * pi / 180.0);
            M.ODYV(j) = 1.0 / M.DY(j);
        }
    }
    for (int k = 1; k <= 40; ++k) zfsglo.ODZ(k) = 1.0 / thick(k);
    auto& B = bathyglo;
    // Depth from the global position, halo included, so no exchange is needed. Rows beyond the
    // walls are 0 in both modes, which closes the walls even when everything else is wet.
    auto kb = [all_wet](int i, int j) {
        const int gr = grow(j);
        if (all_wet) return (gr < 1 || gr > 288) ? 0 : 40;
        return kb_global(gcol(i), gr);
    };
    auto kbx = [&](int i, int j) {  // i = 0..83
        const int gr = grow(j);
        if (all_wet) return (gr < 1 || gr > 288) ? 0 : 40;
        // The added 640 keeps the operand of % positive, since a negative one would give a
        // negative remainder in C++. On the westernmost tiles i = 0 gives 638 % 320 + 1 = 319, two
        // columns west of column 1.
        return kb_global(((80 * mpicomm.myid_x + i - 2 + 640) % 320) + 1, gr);
    };
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) {
            B.KB(i, j) = static_cast<std::int16_t>(kb(i, j));
            for (int k = 1; k <= 40; ++k) B.IN(i, j, k) = k <= B.KB(i, j);
            // Interface 1 is open everywhere here, land included. Interface 41 is closed because
            // no column has more than 40 levels.
            for (int k = 1; k <= 41; ++k) B.IW(i, j, k) = (k == 1 || k <= B.KB(i, j));
        }
    for (int j = 1; j <= 50; ++j)
        for (int i = 0; i <= 83; ++i) {
            // A face is open down to the shallower of its two columns, which makes steps in the
            // bottom closed walls below that depth.
            const int a = kbx(i, j), b = kbx(i + 1, j);
            for (int k = 1; k <= 40; ++k) B.IU(i, j, k) = (k <= a && k <= b);
            B.IU0(i, j) = B.IU(i, j, 1);
        }
    for (int j = 0; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) {
            // Called for tile rows 0 to 51, so the row beyond the halo is computed from its global
            // position as well.
            auto kbr = [&](int jj) {
                const int gr = 48 * mpicomm.myid_y + jj - 1;
                if (gr < 1 || gr > 288) return 0;
                return all_wet ? 40 : kb_global(gcol(i), gr);
            };
            const int a = kbr(j), b = kbr(j + 1);
            for (int k = 1; k <= 40; ++k) B.IV(i, j, k) = (k <= a && k <= b);
            B.IV0(i, j) = B.IV(i, j, 1);
        }
}

// The operator that the correction poses (face depths over the wet levels),
// with an optional positive shift of the diagonal; land rows are X = S.
void set_operator(double shift) {
    // Five-point operator for the tile interior plus its incomplete factorisation. It reads the
    // metrics and masks, so set_grid must come first. With shift 0 the coefficients of every ocean
    // row add up to zero apart from rounding, so a constant field is mapped to zero and the system
    // is singular; a positive shift removes that.
    auto& e = sevp;
    auto& M = metricglo;
    auto& B = bathyglo;
    auto hu = [&](int i, int j) {
        double h = 0.0;
        for (int k = 1; k <= 40; ++k) h += thick(k) * B.IU(i, j, k);
        return h;
    };
    auto hv = [&](int i, int j) {
        double h = 0.0;
        for (int k = 1; k <= 40; ++k) h += thick(k) * B.IV(i, j, k);
        return h;
    };
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            const double ar = -M.ODX(j) * M.ODX(j) * hu(i, j);
            const double al = -M.ODX(j) * M.ODX(j) * hu(i - 1, j);
            const double at = -M.OCS(j) * M.ODY(j) * M.CSV(j) * M.ODYV(j) * hv(i, j);
            const double ab = -M.OCS(j) * M.ODY(j) * M.CSV(j - 1) * M.ODYV(j - 1) * hv(i, j - 1);
            e.AR(i - 1, j - 1) = ar;
            e.AL(i - 1, j - 1) = al;
            // AT is stored one row higher than the other coefficients: tile cell (i, j) uses AT(i
            // - 1, j) but AB(i - 1, j - 1). An expression with AT(i - 1, j - 1) therefore means
            // the cell to the south.
            e.AT(i - 1, j) = at;
            e.AB(i - 1, j - 1) = ab;
            const double ac = -(al + ar + ab + at);
            // Every face of a land cell has zero depth, so its row would be empty. The diagonal 1
            // turns it into X = S and keeps the pivots below from becoming zero.
            e.AC(i - 1, j - 1) = B.KB(i, j) == 0 ? 1.0 : ac + shift;
        }
    // tile-local ILU(0) in the form the sweeps apply
    static cnst::Tile2 d;
    // Pivots must be formed in ascending order, since each needs those of its western and southern
    // neighbours. Terms that cross the tile edge are dropped, so no communication is needed. Along
    // a line with diagonal 2 and neighbours -1 the pivots are 2, then 2 - 1/2 = 1.5, then 2 -
    // 1/1.5 = 1.33.
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            double dd = e.AC(i - 1, j - 1);
            if (i > 2) dd -= e.AL(i - 1, j - 1) * e.AR(i - 2, j - 1) / d(i - 1, j);
            if (j > 2) dd -= e.AB(i - 1, j - 1) * e.AT(i - 1, j - 1) / d(i, j - 1);
            d(i, j) = dd;
        }
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            // The factors are stored with the cell that sends the update, not the one that
            // receives it. cl and cb hold the AL of the eastern and the AB of the northern cell
            // for the forward sweep; cr and ct hold the AR of the western and the AT of the
            // southern cell, divided by that cell's pivot, for the backward sweep. They are 0 at
            // the tile edge.
            e.cc(i - 1, j - 1) = 1.0 / d(i, j);
            e.cl(i - 1, j - 1) = i < 81 ? e.AL(i, j - 1) : 0.0;
            e.cb(i - 1, j - 1) = j < 49 ? e.AB(i - 1, j) : 0.0;
            e.cr(i - 1, j - 1) = i > 2 ? e.AR(i - 2, j - 1) / d(i - 1, j) : 0.0;
            e.ct(i - 1, j - 1) = j > 2 ? e.AT(i - 1, j - 1) / d(i, j - 1) : 0.0;
        }
}

// Manufactured solution: smooth and rough parts, zero beyond the walls.
double xstar(int gc, int gr) {
    if (gr < 1 || gr > 288) return 0.0;
    return 1.0e7 * (std::sin(2.0 * pi * gc / 320.0) * std::cos(pi * gr / 288.0) +
                    0.3 * hash01(gc, gr, 3));
}
double xstar_tile(int i, int j) { return xstar(gcol(i), grow(j)); }

// S = A x* from the equation, global values throughout.
void set_rhs_from_xstar() {
    // Neighbour values come from the function and not from X, so S is right at tile edges without
    // an exchange. The terms are added in the same order as in Plain::prod, which keeps the
    // residual of the exact solution at rounding level or below.
    auto& e = sevp;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i)
            e.S(i - 1, j - 1) = ((((e.AB(i - 1, j - 1) * xstar_tile(i, j - 1) +
                                    e.AL(i - 1, j - 1) * xstar_tile(i - 1, j)) +
                                   e.AC(i - 1, j - 1) * xstar_tile(i, j)) +
                                  e.AR(i - 1, j - 1) * xstar_tile(i + 1, j)) +
                                 e.AT(i - 1, j) * xstar_tile(i, j + 1));
}

// X is both the first guess and the result; the arrays from bicg are handed over as work space.
void call_bicgstab() {
    auto& e = sevp;
    auto& b = bicg;
    solver::p_bicgstab_le(e.AB, e.AL, e.AC, e.AR, e.AT, e.S, e.X, e.cb, e.cl, e.cc, e.cr, e.ct,
                          b.R, b.RES0, b.PV, b.APV, b.SV, b.ASV, b.MPV, b.MSV);
}

bool south() { return mpicomm.myid_y == 0; }
bool north() { return mpicomm.myid_y == 5; }
// Written into the halo rows beyond the walls, which the solve must leave alone. The coefficients
// towards the walls are zero, so the value does not enter the equations.
const double wall_marker = 5.0;

// Presets the halo as well as the interior, then puts the marker over the complete wall rows,
// corners included.
void set_x_with_wall_marker(double interior) {
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) sevp.X(i, j) = interior;
    for (int i = 1; i <= 82; ++i) {
        if (south()) sevp.X(i, 1) = wall_marker;
        if (north()) sevp.X(i, 50) = wall_marker;
    }
}

// A collective call: every process has to reach it, so it must not stand behind a condition that
// differs between processes.
double gmax(double v) {
    double r = 0.0;
    MPI_Allreduce(&v, &r, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return r;
}
double gsum(double v) {
    double r = 0.0;
    MPI_Allreduce(&v, &r, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return r;
}

// Gathers interior tiles into one global (320, 288) array on rank 0.
std::vector<double> gather(const std::function<double(int, int)>& f) {
    // Collective as well. A tile has 80 * 48 = 3840 interior points and the globe 320 * 288 =
    // 92160. Processes other than 0 return an empty vector.
    std::vector<double> tile(3840), all(24 * 3840), glob;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) tile[(i - 2) + 80 * (j - 2)] = f(i, j);
    MPI_Gather(tile.data(), 3840, MPI_DOUBLE, all.data(), 3840, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    if (mpicomm.myid == 0) {
        glob.assign(92160, 0.0);
        for (int r = 0; r < 24; ++r) {
            // Rank r is taken to sit at column r % 4 and row r / 4 of the process grid: rank 5 is
            // at (1, 1), so its points start at offset 80 in longitude and 48 in latitude.
            const int px = r % 4, py = r / 4;
            for (int j = 0; j < 48; ++j)
                for (int i = 0; i < 80; ++i)
                    glob[(80 * px + i) + 320 * (48 * py + j)] = all[r * 3840 + i + 80 * j];
        }
    }
    return glob;
}

}  // namespace

// ---------------------------------------------------------------- BiCGSTAB
TEST(BiCGSTAB, ManufacturedSolution) {
    // The order of these calls matters: the operator is built from the grid, and the right-hand
    // side from the operator. The shift makes the solution unique, so X can be compared with xstar
    // point by point.
    set_grid();
    set_operator(2.0e-11);
    set_rhs_from_xstar();
    set_x_with_wall_marker(0.0);
    call_bicgstab();

    double err = 0.0, scale = 0.0, halo_err = 0.0;
    bool wall_kept = true;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            err = std::fmax(err, std::fabs(sevp.X(i, j) - xstar_tile(i, j)));
            scale = std::fmax(scale, std::fabs(xstar_tile(i, j)));
        }
    // the returned halo holds the neighbours' values
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) {
            // The wall test comes before the halo test because the corners of a wall row satisfy
            // both, and they must still hold the marker.
            const bool wall = (j == 1 && south()) || (j == 50 && north());
            const bool halo = i == 1 || i == 82 || j == 1 || j == 50;
            if (wall) {
                wall_kept = wall_kept && sevp.X(i, j) == wall_marker;
            } else if (halo) {
                halo_err = std::fmax(halo_err, std::fabs(sevp.X(i, j) - xstar_tile(i, j)));
            }
        }
    // Reducing the errors first gives each process the same numbers, so they pass or fail
    // together.
    err = gmax(err);
    scale = gmax(scale);
    halo_err = gmax(halo_err);
    EXPECT_LT(err, 1.0e-7 * scale);
    EXPECT_LT(halo_err, 1.0e-7 * scale);
    EXPECT_TRUE(wall_kept);

    // The variable must be set on every process, because gather is collective although only rank 0
    // writes.
    if (const char* path = std::getenv("OCEAN_BICG_DUMP")) {
        auto& e = sevp;
        std::vector<std::vector<double>> fields;
        // The file holds the arrays in the order AL, AB, AC, AR, AT, S, X as raw doubles with the
        // longitude running fastest: 7 * 92160 * 8 = 5160960 bytes. A reader depends on this
        // order, as there is no header.
        fields.push_back(gather([&](int i, int j) { return e.AL(i - 1, j - 1); }));
        fields.push_back(gather([&](int i, int j) { return e.AB(i - 1, j - 1); }));
        fields.push_back(gather([&](int i, int j) { return e.AC(i - 1, j - 1); }));
        fields.push_back(gather([&](int i, int j) { return e.AR(i - 1, j - 1); }));
        fields.push_back(gather([&](int i, int j) { return e.AT(i - 1, j); }));
        fields.push_back(gather([&](int i, int j) { return e.S(i - 1, j - 1); }));
        fields.push_back(gather([&](int i, int j) { return e.X(i, j); }));
        if (mpicomm.myid == 0) {
            std::FILE* f = std::fopen(path, "wb");
            ASSERT_NE(f, nullptr);
            for (auto& v : fields) std::fwrite(v.data(), sizeof(double), v.size(), f);
            std::fclose(f);
        }
    }
}

TEST(BiCGSTAB, ExactGuessMakesNoIteration) {
    set_grid();
    set_operator(2.0e-11);
    set_rhs_from_xstar();
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) sevp.X(i, j) = xstar_tile(i, j);
    // stale halo values that the solve must replace; wall rows kept
    for (int j = 1; j <= 50; ++j) {
        sevp.X(1, j) = -99.0;
        sevp.X(82, j) = -99.0;
    }
    // This must follow the loop over the halo columns, which also sets the corners to -99; the
    // wall rows get their marker back here.
    for (int i = 1; i <= 82; ++i) {
        if (!south()) sevp.X(i, 1) = -99.0;
        if (!north()) sevp.X(i, 50) = -99.0;
        if (south()) sevp.X(i, 1) = wall_marker;
        if (north()) sevp.X(i, 50) = wall_marker;
    }
    // A value that no solve can return, so a counter left untouched is not mistaken for zero
    // iterations.
    solver::bicgstat.iterations = -1;
    call_bicgstab();

    bool interior_same = true, halo_ok = true;
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) {
            const bool wall = (j == 1 && south()) || (j == 50 && north());
            const bool halo = i == 1 || i == 82 || j == 1 || j == 50;
            // Exact equality: with the starting residual already small enough, the solve must
            // return the interior without changing a bit.
            if (!halo) interior_same = interior_same && sevp.X(i, j) == xstar_tile(i, j);
            else if (wall) halo_ok = halo_ok && sevp.X(i, j) == wall_marker;
            else halo_ok = halo_ok && sevp.X(i, j) == xstar_tile(i, j);
        }
    EXPECT_TRUE(interior_same);
    EXPECT_TRUE(halo_ok);
    EXPECT_EQ(solver::bicgstat.iterations, 0) << "the solve iterated";
}

namespace {

// The iteration as the algorithm states it, with none of the solver's
// merges: four paired send-receives per halo exchange, a barrier before
// each product and inner product, one all-reduce per inner product, the
// sweeps row by row, the closing barrier.
struct Plain {
    // Full tiles with halo, 82 * 50 = 4100 values each.
    cnst::Tile2 R, R0, P, AP, SS, AS, MP, MS;

    static void halo(cnst::Tile2& F) {
        // Offsets count from element (1, 1) with 82 values per row: f + 1 is column 2, f + 80
        // column 81, f + 81 column 82, f + 82 row 2, f + 82 * 48 row 49 and f + 82 * 49 row 50.
        // The columns are exchanged first; the row transfers start at column 1, so they pick up
        // halo values that are already fresh.
        auto& m = mpicomm;
        double* f = F.data();
        MPI_Sendrecv(f + 1, 1, m.type2d_ew, m.nbr_w, 1, f + 81, 1, m.type2d_ew, m.nbr_e, 1,
                     m.comm_cart, MPI_STATUS_IGNORE);
        MPI_Sendrecv(f + 80, 1, m.type2d_ew, m.nbr_e, 1, f + 0, 1, m.type2d_ew, m.nbr_w, 1,
                     m.comm_cart, MPI_STATUS_IGNORE);
        MPI_Sendrecv(f + 82, 1, m.type2d_ns, m.nbr_s, 1, f + 82 * 49, 1, m.type2d_ns, m.nbr_n, 1,
                     m.comm_cart, MPI_STATUS_IGNORE);
        MPI_Sendrecv(f + 82 * 48, 1, m.type2d_ns, m.nbr_n, 1, f + 0, 1, m.type2d_ns, m.nbr_s, 1,
                     m.comm_cart, MPI_STATUS_IGNORE);
    }
    static void prod(cnst::Tile2& q, cnst::Tile2& y) {
        auto& e = sevp;
        MPI_Barrier(mpicomm.comm_cart);
        // The product reads one point beyond the interior on each side, so the halo of q is
        // refreshed here. That is why q cannot be const.
        halo(q);
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i)
                y(i, j) = ((((e.AB(i - 1, j - 1) * q(i, j - 1) + e.AL(i - 1, j - 1) * q(i - 1, j)) +
                             e.AC(i - 1, j - 1) * q(i, j)) +
                            e.AR(i - 1, j - 1) * q(i + 1, j)) +
                           e.AT(i - 1, j) * q(i, j + 1));
    }
    static double dot(const cnst::Tile2& a, const cnst::Tile2& b) {
        // Interior points only, since halo points belong to a neighbour and would be counted
        // twice. The order of summation fixes the rounding, which matters for a comparison of
        // bits.
        double s = 0.0, r = 0.0;
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) s = s + a(i, j) * b(i, j);
        MPI_Barrier(mpicomm.comm_cart);
        MPI_Allreduce(&s, &r, 1, MPI_DOUBLE, MPI_SUM, mpicomm.comm_cart);
        return r;
    }
    static void precon(const cnst::Tile2& z, cnst::Tile2& y) {
        auto& e = sevp;
        y = z;
        // Forward sweep: each value is final once scaled, and its effect is then subtracted from
        // the eastern and northern neighbours, which are visited later. Changing the loop
        // direction would use unfinished values.
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                y(i, j) = y(i, j) * e.cc(i - 1, j - 1);
                if (i < 81) y(i + 1, j) = y(i + 1, j) - e.cl(i - 1, j - 1) * y(i, j);
                if (j < 49) y(i, j + 1) = y(i, j + 1) - e.cb(i - 1, j - 1) * y(i, j);
            }
        // Backward sweep in the opposite order, passing each finished value to the west and south.
        // No scaling is needed, because cr and ct already contain the division by the pivot.
        for (int j = 49; j >= 2; --j)
            for (int i = 81; i >= 2; --i) {
                if (i > 2) y(i - 1, j) = y(i - 1, j) - e.cr(i - 1, j - 1) * y(i, j);
                if (j > 2) y(i, j - 1) = y(i, j - 1) - e.ct(i - 1, j - 1) * y(i, j);
            }
    }
    int solve(cnst::Tile2& X) {
        // The vector updates run over the whole tile, halo included, so the halo values take part
        // in the comparison of bits too.
        const int n = 4100;
        double rho_old = 1.0, alpha = 1.0, omega = 1.0;
        int count = 0;
        // P and AP must be zero at the start: the first pass then yields P = R whatever beta is.
        // The object is also reusable, since nothing remains from an earlier solve.
        for (auto* v : {&R, &R0, &P, &AP, &SS, &AS, &MP, &MS})
            for (double& x : *v) x = 0.0;
        prod(X, R);
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) R(i, j) = sevp.S(i - 1, j - 1) - R(i, j);
        // The starting residual is kept unchanged as the second vector of the inner products rho
        // and alpha.
        R0 = R;
        double rr = dot(R, R);
        const double r0 = std::sqrt(rr);
        // A first guess that is already good enough returns without iterating, but the caller
        // still gets a refreshed halo.
        if (r0 < sp(1.0e-7f)) {
            halo(X);
            return 0;
        }
        for (;;) {
            ++count;
            const double rho_new = dot(R, R0);
            const double beta = (rho_new / rho_old) * (alpha / omega);
            // Three steps form P = R + beta * (P - omega * AP). Another grouping would be equal in
            // exact arithmetic but could round differently.
            cblas_daxpy(n, -omega, AP.data(), 1, P.data(), 1);
            cblas_dscal(n, beta, P.data(), 1);
            cblas_daxpy(n, 1.0, R.data(), 1, P.data(), 1);
            precon(P, MP);
            prod(MP, AP);
            alpha = rho_new / dot(R0, AP);
            // SS is the residual after the first half step; its product with the operator then
            // gives omega.
            SS = R;
            cblas_daxpy(n, -alpha, AP.data(), 1, SS.data(), 1);
            precon(SS, MS);
            prod(MS, AS);
            const double tt = dot(AS, AS);
            const double ts = dot(AS, SS);
            // This omega minimises the norm of SS - omega * AS, the residual left after the second
            // half step.
            omega = ts / tt;
            cblas_daxpy(n, alpha, MP.data(), 1, X.data(), 1);
            cblas_daxpy(n, omega, MS.data(), 1, X.data(), 1);
            R = SS;
            cblas_daxpy(n, -omega, AS.data(), 1, R.data(), 1);
            rr = dot(R, R);
            rho_old = rho_new;
            // Two conditions end the loop: a norm of at most 1e-9, and a reduction by a factor of
            // 1000 from the start. From r0 = 5e-7, a norm of 1e-9 is a ratio of 0.002, so the
            // iteration goes on down to 5e-10. Once the first holds, a count divisible by 1000
            // also ends it.
            if (std::sqrt(rr) > sp(1.0e-9f)) continue;
            if (std::sqrt(rr) / r0 <= sp(1.0e-3f) || count % 1000 == 0) break;
        }
        MPI_Barrier(mpicomm.comm_cart);
        halo(X);
        return count;
    }
};

}  // namespace

// The solver against the iteration as written, bit for bit in every value of
// X, halo and corners included, from a first guess whose halo (corners and
// wall rows too) holds values that are not the neighbours'.
TEST(BiCGSTAB, SameBitsAsTheIterationAsWritten) {
    // Static storage keeps the eight vectors, about 260 kB, off the stack.
    static Plain plain;
    static cnst::Tile2 X0, Xp;
    set_grid();
    set_operator(2.0e-11);
    set_rhs_from_xstar();
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i)
            X0(i, j) = 1.0e6 * hash01(gcol(i) + 7 * mpicomm.myid, grow(j), 11);
    Xp = X0;
    // The reference works on a copy, so the solver afterwards starts from the same X0 with the
    // same coefficients.
    const int n_plain = plain.solve(Xp);
    sevp.X = X0;
    call_bicgstab();
    // Makes sure the comparison spans a fair number of iterations and not just an early return.
    EXPECT_GT(n_plain, 10);
    EXPECT_EQ(solver::bicgstat.iterations, n_plain);
    // Comparing memory is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(sevp.X.data(), Xp.data(), sizeof(double) * 4100), 0);
}

// A non-number in the right-hand side, or one that appears within the
// iteration (a broken preconditioner factor), ends the solve on every
// process with one line from rank 0.
TEST(BiCGSTAB, NonNumberStopsWithOneLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int where = 0; where < 2; ++where) {
        // Rebuilt on each pass, so the NaN put into S in the first does not remain for the second.
        set_grid();
        set_operator(2.0e-11);
        set_rhs_from_xstar();
        set_x_with_wall_marker(0.0);
        // A single process holds the NaN, yet all 24 must leave the solve; a process that went on
        // alone would wait in its next reduction.
        if (mpicomm.myid == 7) {
            if (where == 0) sevp.S(10, 10) = nan;
            else sevp.cc(10, 10) = nan;
        }
        // Output is captured on rank 0, the process expected to print.
        if (mpicomm.myid == 0) testing::internal::CaptureStdout();
        call_bicgstab();
        if (mpicomm.myid == 0) {
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("not a number"), std::string::npos) << out;
            int lines = 0;
            for (char c : out) lines += c == '\n';
            EXPECT_EQ(lines, 1) << out;
        }
    }
}

// An inconsistent singular system (closed basins, no shift, a net source)
// cannot converge: the count is bounded and the solve says so.
TEST(BiCGSTAB, IterationBound) {
    set_grid();
    set_operator(0.0);
    // Every ocean cell gets a positive source. With the walls closed and no shift there is nowhere
    // for it to go, so no X can satisfy the equations.
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) sevp.S(i - 1, j - 1) = bathyglo.KB(i, j) > 0 ? 1.0e-3 : 0.0;
    set_x_with_wall_marker(0.0);
    if (mpicomm.myid == 0) testing::internal::CaptureStdout();
    call_bicgstab();
    if (mpicomm.myid == 0) {
        const std::string out = testing::internal::GetCapturedStdout();
        const bool bound = out.find("no convergence in 1000 iterations") != std::string::npos;
        const bool nan = out.find("not a number") != std::string::npos;
        // Either ending is accepted: reaching the bound, or a breakdown of the iteration into a
        // NaN on the way.
        EXPECT_TRUE(bound || nan) << out;
    }
}

// ---------------------------------------------------------------- faces and back
namespace {

void set_step_scalars(int lfsrf) {
    controglo.lfsrf = lfsrf;
    controglo.lsolver = 2;
    scaglo.odt = 1.0;
    // With it0 = 0, step 5 is the number the correction test looks for in the logged line.
    scaglo.itf = 5;
    scaglo.it0 = 0;
    scaglo.nday = 2;  // solver line logged, diagnostic not due
}

// The face velocities as the step forms them: the halos and second halos of
// U2 and V2, then the interpolation.
void to_faces() {
    driver::exchange_velocities();
    driver::interpolate_to_faces();
}

// A smooth wave plus noise. The wave has 1 + seed periods around the globe, so it joins up at the
// seam. The noise differs between points: k is at most 40, below the factor 41, and rows stay
// below the offset of 300 per seed.
double field(int gc, int gr, int k, int seed) {
    return std::sin(2.0 * pi * gc / 320.0 * (1 + seed)) * std::cos(0.05 * gr + k) +
           hash01(gc * 41 + k, gr + 300 * seed, seed);
}

}  // namespace

// A uniform flow through the faces and back is multiplied by
// (12 x 1/12) x (24 x 1/24), the two constants in single precision.
TEST(Faces, UniformRoundTripFactor) {
    set_grid(true);
    set_step_scalars(1);
    for (double& v : bglo.U2) v = 1.0;
    for (double& v : bglo.V2) v = 1.0;
    to_faces();
    // For a flow of 1 the four-point correction is zero and the two-point part is 6 * (1 + 1) =
    // 12, so each open face holds 12 * c12, about 1.00000003.
    const double a = 12.0 * c12;
    bool faces = true;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j) {
            for (int i = 1; i <= 81; ++i) faces = faces && cgridglo.U(i, j, k) == a;
            for (int i = 2; i <= 81; ++i)
                if (j >= mpicomm.jv_start && j <= mpicomm.jv_end)
                    faces = faces && cgridglo.V(i, j, k) == a;
        }
    EXPECT_TRUE(faces);
    driver::interpolate_to_centres();
    // The decimals are written with enough digits to round to the same doubles as c12 and c24,
    // which allows the exact comparison below.
    const double factor = (12.0 * 0.0833333358168602) * (24.0 * 0.0416666679084301);
    const double wall = c24 * (12.0 * a);  // next to a wall one face is the wall
    int bad_u = 0, bad_v = 0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                bad_u += bglo.U2(i, j, k) != factor;
                // next to a wall, and one row further where the wall face is
                // the outer of the four
                const bool at_wall = (j == 2 && south()) || (j == 49 && north());
                // Here the weights are 13 * (a + a) - 0 - a = 25 * a, because the outer face on
                // the wall contributes nothing. In the interior they are 26 * a - 2 * a = 24 * a,
                // and next to the wall 12 * (0 + a) = 12 * a.
                const bool near_wall = (j == 3 && south()) || (j == 48 && north());
                bad_v += bglo.V2(i, j, k) !=
                         (at_wall ? wall : near_wall ? c24 * (25.0 * a) : factor);
            }
    EXPECT_EQ(gsum(bad_u), 0.0);
    EXPECT_EQ(gsum(bad_v), 0.0);
}

// An arbitrary flow over land and tile edges: the face values and the values
// back at the centres equal the formulas evaluated on the global grid.
TEST(Faces, RoughFlowMatchesGlobalFormulas) {
    set_grid();
    set_step_scalars(1);
    auto u2 = [](int gc, int gr, int k) { return field(gc, gr, k, 0); };
    auto v2 = [](int gc, int gr, int k) { return field(gc, gr, k, 1); };
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                bglo.U2(i, j, k) = u2(gcol(i), grow(j), k);
                bglo.V2(i, j, k) = v2(gcol(i), grow(j), k);
            }
    to_faces();
    // global faces: u on the face east of column gc, v north of row gr
    auto wrap = [](int gc) { return ((gc - 1 + 320) % 320) + 1; };
    auto umask = [&](int gc, int gr, int k) {
        return (k <= kb_global(wrap(gc), gr) && k <= kb_global(wrap(gc + 1), gr)) ? 1 : 0;
    };
    auto vmask = [&](int gc, int gr, int k) {
        return (k <= kb_global(gc, gr) && k <= kb_global(gc, gr + 1)) ? 1 : 0;
    };
    auto uface = [&](int gc, int gr, int k) {
        const double a = u2(wrap(gc - 1), gr, k), b = u2(wrap(gc), gr, k),
                     c = u2(wrap(gc + 1), gr, k), d = u2(wrap(gc + 2), gr, k);
        // The mask is that of the face itself, not of its neighbours. The value of a land cell
        // further out therefore does enter the four-point sum, and the test fills land with
        // nonzero velocities.
        const int m = umask(gc, gr, k);
        return (((m * (((b - a) + c) - d) + (b + c) * 6.0)) * c12) * m;
    };
    // tile rows 0 and 51 of V2 beyond a wall are what the tile holds there
    auto vface = [&](int gc, int gr, int k) {
        // Faces 0 and 288 are the walls; the return also avoids evaluating rows further out.
        if (gr < 1 || gr >= 288) return 0.0;
        const double a = v2(gc, gr - 1, k), b = v2(gc, gr, k), c = v2(gc, gr + 1, k),
                     d = v2(gc, gr + 2, k);
        return ((((((b + c) * 6.0 - a) + b) + c) - d) * c12) * vmask(gc, gr, k);
    };
    double eu = 0.0, ev = 0.0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j) {
            for (int i = 1; i <= 81; ++i)
                eu = std::fmax(eu, std::fabs(cgridglo.U(i, j, k) - uface(gcol(i), grow(j), k)));
        }
    for (int k = 1; k <= 40; ++k)
        for (int j = mpicomm.jv_start; j <= mpicomm.jv_end; ++j)
            for (int i = 2; i <= 81; ++i)
                ev = std::fmax(ev, std::fabs(cgridglo.V(i, j, k) - vface(gcol(i), grow(j), k)));
    EXPECT_LT(gmax(eu), 1.0e-14);
    EXPECT_LT(gmax(ev), 1.0e-14);

    driver::interpolate_to_centres();
    double ecu = 0.0, ecv = 0.0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                const int gc = gcol(i), gr = grow(j);
                const int in = k <= kb_global(gc, gr);
                // Weights 13, 13, -1, -1 over 24 for the four faces around the centre. uface wraps
                // its columns itself, so gc - 2 and gc + 1 may fall outside 1..320.
                const double fu =
                    (in * c24) * (13.0 * (uface(gc - 1, gr, k) + uface(gc, gr, k)) -
                                  uface(gc - 2, gr, k) - uface(gc + 1, gr, k));
                double fv;
                // In the first and last rows one of the four faces would lie beyond the wall, so
                // the plain mean of the two adjoining faces is used.
                if (gr == 1 || gr == 288)
                    fv = (in * c24) * (12.0 * (vface(gc, gr - 1, k) + vface(gc, gr, k)));
                else
                    fv = (in * c24) * (13.0 * (vface(gc, gr - 1, k) + vface(gc, gr, k)) -
                                       vface(gc, gr - 2, k) - vface(gc, gr + 1, k));
                ecu = std::fmax(ecu, std::fabs(bglo.U2(i, j, k) - fu));
                ecv = std::fmax(ecv, std::fabs(bglo.V2(i, j, k) - fv));
            }
    EXPECT_LT(gmax(ecu), 1.0e-13);
    EXPECT_LT(gmax(ecv), 1.0e-13);
}

// ---------------------------------------------------------------- correction loop
namespace {

// Velocity through the sea floor of every ocean column, from the faces.
double max_floor_velocity() {
    double vmax = 0.0;
    auto& B = bathyglo;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            // Sums the divergence of each level downwards from zero at the surface; what is left
            // below the last wet level would have to pass through the floor. A divergence of -1e-6
            // over a level of 1000 adds 1e-3. Land columns skip the loop and give 0.
            double w = 0.0;
            for (int k = 1; k <= B.KB(i, j); ++k) {
                const auto& U = cgridglo.U;
                const auto& V = cgridglo.V;
                const auto& M = metricglo;
                const double d = (U(i, j, k) - U(i - 1, j, k)) * M.ODX(j) +
                                 (M.CSV(j) * V(i, j, k) - M.CSV(j - 1) * V(i, j - 1, k)) *
                                     (M.OCS(j) * M.ODY(j));
                w -= d * thick(k);
            }
            vmax = std::fmax(vmax, std::fabs(w));
        }
    return gmax(vmax);
}

void rough_flow_to_faces() {
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                bglo.U2(i, j, k) = 10.0 * field(gcol(i), grow(j), k, 2);
                bglo.V2(i, j, k) = 10.0 * field(gcol(i), grow(j), k, 3);
            }
    to_faces();
}

}  // namespace

// The solved increment removes the depth-integrated divergence it was built
// for, for both surface switches; with the upward integration the final
// vertical velocity leaves no divergence in any wet cell.
TEST(Correction, RemovesDivergence) {
    for (int lfsrf = 0; lfsrf <= 1; ++lfsrf) {
        set_grid();
        // The operator without a shift is singular, but the correction can still be solved: flow
        // in a closed basin only moves water about, so its total divergence is zero.
        set_operator(0.0);
        set_step_scalars(lfsrf);
        // W is cleared so that the end of the column left untouched can be recognised later by its
        // exact zero.
        for (double& v : cgridglo.W) v = 0.0;
        for (double& v : sevp.X) v = 0.0;
        for (double& v : bglo.P0) v = 0.0;
        rough_flow_to_faces();
        // Measured after the interpolation and before the correction. The lower bound on it below
        // makes sure there was a divergence to remove.
        const double before = max_floor_velocity();
        if (mpicomm.myid == 0) testing::internal::CaptureStdout();
        driver::surface_pressure_correction();
        std::string out;
        if (mpicomm.myid == 0) out = testing::internal::GetCapturedStdout();
        const double after = max_floor_velocity();
        // the solver stops at a residual 2-norm of 1e-9 (cm/s here)
        EXPECT_GT(before, 0.1);
        EXPECT_LT(after, 1.0e-8) << "lfsrf " << lfsrf;
        if (mpicomm.myid == 0) {
            int passes = 0;
            // Counts the passes of the correction by their log lines; the search resumes one
            // character after each hit.
            for (std::size_t p = out.find("@itf-it0==="); p != std::string::npos;
                 p = out.find("@itf-it0===", p + 1))
                ++passes;
            EXPECT_GE(passes, 1);
            EXPECT_LE(passes, 9);
            EXPECT_NE(out.find("@itf-it0===       5,itmask=  1, vmx on land="), std::string::npos)
                << out;
        }
        // the untouched end of the column
        bool end_kept = true;
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i)
                end_kept = end_kept && cgridglo.W(i, j, lfsrf == 0 ? 1 : 41) == 0.0;
        EXPECT_TRUE(end_kept);
        const double e = driver::incompressibility_error();
        // With lfsrf 1 the upward integration balances each cell to rounding, hence the far
        // tighter bound than for the other switch.
        if (lfsrf == 1) EXPECT_LT(e, 1.0e-13);
        else EXPECT_LT(e, 1.0e-6);
    }
}

TEST(Correction, FluidAtRestHasZeroError) {
    set_grid();
    for (double& v : cgridglo.U) v = 0.0;
    for (double& v : cgridglo.V) v = 0.0;
    for (double& v : cgridglo.W) v = 0.0;
    // The comparison with 0.0 also fails for a NaN, so a state without motion must not end in 0 /
    // 0.
    EXPECT_EQ(driver::incompressibility_error(), 0.0);
}

// ---------------------------------------------------------------- mean surface pressure
TEST(SurfacePressure, MeanRemovedHaloKept) {
    set_grid();
    for (int pass = 0; pass < 2; ++pass) {
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const bool halo = i == 1 || i == 82 || j == 1 || j == 50;
                // The halo value -7 must survive. In the first pass the interior is 3.25, whose
                // sums are exact in binary: 92160 * 3.25 = 299520, so the mean is 3.25 again and
                // the remainder exactly 0.
                bglo.P0(i, j) = halo ? -7.0 : (pass == 0 ? 3.25 : 1.0e3 * field(gcol(i), grow(j), 1, 4));
            }
        double absum = 0.0;
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) absum += std::fabs(bglo.P0(i, j));
        absum = gsum(absum);
        driver::remove_mean_surface_pressure();
        double s = 0.0, dev = 0.0;
        bool halo_kept = true;
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const bool halo = i == 1 || i == 82 || j == 1 || j == 50;
                if (halo) halo_kept = halo_kept && bglo.P0(i, j) == -7.0;
                else {
                    // An unweighted sum over all interior points, land included, so it vanishes
                    // only if the plain mean over the same points was removed.
                    s += bglo.P0(i, j);
                    dev = std::fmax(dev, std::fabs(bglo.P0(i, j)));
                }
            }
        EXPECT_TRUE(halo_kept);
        if (pass == 0) EXPECT_EQ(gmax(dev), 0.0);  // a constant becomes exactly 0
        else EXPECT_LT(std::fabs(gsum(s)), 1.0e-13 * absum);
    }
}

// ---------------------------------------------------------------- Smagorinsky
TEST(Smagorinsky, RestAndRoughFlow) {
    set_grid();
    controglo.dm0 = 2.0e7;
    const double dm0 = controglo.dm0;
    // A negative value that no face viscosity can take, since each is dm0 plus a term that is at
    // least zero. It marks column 82 of DMX and row 50 of DMY, which must stay unwritten.
    const double marker = -1.0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j) {
            filterglo.DMX(82, j, k) = marker;
        }
    for (int k = 1; k <= 40; ++k)
        for (int i = 1; i <= 82; ++i) filterglo.DMY(i, 50, k) = marker;

    // at rest every face the fluxes read is dm0
    for (double& v : cgridglo.U) v = 0.0;
    for (double& v : cgridglo.V) v = 0.0;
    physics::smagglo();
    // Without deformation the added term is exactly zero, so the comparison can be exact.
    bool rest = true;
    for (int k = 1; k <= 40; ++k) {
        for (int j = 2; j <= 49; ++j)
            for (int i = 1; i <= 81; ++i) rest = rest && filterglo.DMX(i, j, k) == dm0;
        for (int j = mpicomm.jv_start; j <= mpicomm.jv_end; ++j)
            for (int i = 2; i <= 81; ++i) rest = rest && filterglo.DMY(i, j, k) == dm0;
    }
    EXPECT_TRUE(rest);

    // a rough flow: the face values against the global cell viscosity
    auto uf = [](int gc, int gr, int k) { return field(gc, gr, k, 5); };
    // Zero on the wall faces, consistent with a flow that does not cross them.
    auto vf = [](int gc, int gr, int k) { return gr < 1 || gr >= 288 ? 0.0 : field(gc, gr, k, 6); };
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                cgridglo.U(i, j, k) = uf(gcol(i), grow(j), k);
                cgridglo.V(i, j, k) = vf(gcol(i), grow(j), k);
            }
    physics::smagglo();
    // metrics of a global row, as set_grid forms them
    const double dlon = 1.125 * pi / 180.0, dlat = 0.5 * pi / 180.0;
    auto visc = [&](int i, int j, int k) {  // tile row j, any column (global wrap)
        const int gc = gcol(i), gr = grow(j);
        if (gr < 1 || gr > 288) return std::numeric_limits<double>::quiet_NaN();
        const double cs = std::cos(lat_c(gr) * pi / 180.0);
        const double dx = radius * cs * dlon, dy = radius * dlat;
        const double d1 = (uf(gc, gr, k) - uf(((gc - 2 + 320) % 320) + 1, gr, k)) * (1.0 / dx);
        // The northward part weights each face by the cosine of its latitude and divides by that
        // of the row centre.
        const double d2 = (std::cos(lat_n(gr) * pi / 180.0) * vf(gc, gr, k) -
                           std::cos(lat_n(gr - 1) * pi / 180.0) * vf(gc, gr - 1, k)) *
                          ((1.0 / cs) * (1.0 / dy));
        // Cell area times 0.12 times the size of the two gradients, zero on land. With dx = dy =
        // 5e6 and gradients of 3e-6 and 4e-6 the root is 5e-6, and the result about 0.12 * 2.5e13
        // * 5e-6 = 1.5e7.
        return ((dx * sp(0.12f)) * dy) * (k <= kb_global(gc, gr)) * std::sqrt(d1 * d1 + d2 * d2);
    };
    double ex = 0.0, ey = 0.0;
    bool edge_row = true, kept = true;
    for (int k = 1; k <= 40; ++k) {
        // A face takes the mean of its two cells plus dm0. Next to land one of them is zero, so
        // half of the wet cell's value remains.
        for (int j = 2; j <= 49; ++j)
            for (int i = 1; i <= 81; ++i)
                ex = std::fmax(ex, std::fabs(filterglo.DMX(i, j, k) -
                                             ((visc(i, j, k) + visc(i + 1, j, k)) * 0.5 + dm0)));
        for (int j = mpicomm.jv_start; j <= mpicomm.jv_end; ++j)
            for (int i = 2; i <= 81; ++i)
                ey = std::fmax(ey, std::fabs(filterglo.DMY(i, j, k) -
                                             ((visc(i, j, k) + visc(i, j + 1, k)) * 0.5 + dm0)));
        for (int i = 1; i <= 82; ++i) {
            // The face on the northern wall has a cell on one side only, so it takes that cell's
            // full value and not half of it. SCR is stored without the southern halo row, so index
            // 48 is tile row 49.
            if (north()) edge_row = edge_row && filterglo.DMY(i, 49, k) == dm0 + scratchglo.SCR(i, 48, k);
            kept = kept && filterglo.DMY(i, 50, k) == marker;
        }
        for (int j = 1; j <= 50; ++j) kept = kept && filterglo.DMX(82, j, k) == marker;
    }
    EXPECT_LT(gmax(ex), 1.0e-8 * dm0);
    EXPECT_LT(gmax(ey), 1.0e-8 * dm0);
    EXPECT_TRUE(edge_row);
    EXPECT_TRUE(kept);
}
