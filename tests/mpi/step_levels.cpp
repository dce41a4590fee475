// The level loop on 24 processes: the fluxes of every tile against a direct
// evaluation of the same formulas on the global grid, the faces shared by
// neighbouring tiles, and the content of the tracers through a whole level
// loop with arbitrary masked velocities.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>

#include "comm.hpp"
#include "driver.hpp"
#include "carried.hpp"
#include "var.hpp"

using namespace var;
using namespace testcarried;

namespace {

// The division is done in single precision and then widened, giving 0.0833333358168602 rather than
// the double value of 1/12. The relative difference is about 3e-8, far above the 1e-14 allowed by
// close(), so a double 1.0 / 12.0 here would fail the flux comparison.
const double c12 = static_cast<double>(1.0f / 12.0f);

// ---- the global grid: columns wrap (1..320), rows 1..288 with land beyond
int wrap(int ig) { return ((ig - 1) % 320 + 320) % 320 + 1; }
// Number of wet levels in a global column, 0 for land. The remainder h runs over 0..52: values
// below 8 give land, h = 8 also gives 0, and 48 and above are capped at 40. For column 1, row 1
// the sum is 37 + 101 + 1 = 139, h = 33 and the depth is 25 levels.
int kb_of(int ig, int jg) {
    if (jg < 1 || jg > 288) return 0;
    ig = wrap(ig);
    const int h = (ig * 37 + jg * 101 + (ig * jg) % 17) % 53;
    return h < 8 ? 0 : std::min(40, h - 8);  // some land columns, all depths
}
int in_of(int ig, int jg, int k) { return k <= kb_of(ig, jg) ? 1 : 0; }
// A face is open where the cells on both sides are wet at level k. Column 321 is wrapped inside
// kb_of, so the face east of column 320 joins it to column 1.
int iu_of(int ig, int jg, int k) { return in_of(ig, jg, k) * in_of(ig + 1, jg, k); }
int iv_of(int ig, int jg, int k) { return in_of(ig, jg, k) * in_of(ig, jg + 1, k); }
// Interface k lies on top of level k, so there are 41 of them: 1 is the sea surface and 41 the
// underside of the last level.
int iw_of(int ig, int jg, int k) {
    if (k == 1) return in_of(ig, jg, 1);
    if (k == 41) return 0;
    return in_of(ig, jg, k - 1) * in_of(ig, jg, k);
}
// The surface masks close extra faces at level 1: columns divisible by 5 for IU0, and columns with
// remainder 3 modulo 7 for IV0. They therefore differ from IU and IV there, and a gradient using
// the wrong mask gives different numbers.
int iu0_of(int ig, int jg) { return iu_of(ig, jg, 1) * (wrap(ig) % 5 != 0); }
int iv0_of(int ig, int jg) { return iv_of(ig, jg, 1) * (wrap(ig) % 7 != 3); }

// fields: quantity n (1..ncarried), time level l (1 old, 2 new, 3 middle)
double fld(int n, int l, int ig, int jg, int k) {
    // The sine below does not repeat after 320 columns for every n, so the column is wrapped
    // first. Without this, halo column 321 would differ from column 1 and the expected fluxes
    // would disagree across the seam.
    ig = wrap(ig);
    return n * (1.0 + 0.3 * l) + std::sin(0.05 * ig * n + 0.11 * jg - 0.2 * k + l) +
           0.01 * ((ig * 7 + jg * 3 + k * 11 + n + l) % 13);
}
// The velocities carry their face masks, so they vanish on closed faces, the northern and southern
// walls included.
double uvel(int ig, int jg, int k) { return iu_of(ig, jg, k) * (3.0 * std::cos(0.07 * wrap(ig) + 0.3 * jg) + 0.2 * k); }
double vvel(int ig, int jg, int k) { return iv_of(ig, jg, k) * (2.0 * std::sin(0.09 * wrap(ig) - 0.2 * jg) - 0.1 * k); }
double wvel(int ig, int jg, int k) { return iw_of(ig, jg, k) * 1e-2 * std::cos(0.3 * wrap(ig) + 0.5 * jg + k); }
double pres(int ig, int jg, int k) { return 1e3 * k + 50.0 * std::sin(0.04 * wrap(ig) + 0.03 * jg) + 0.5 * (wrap(ig) % 9); }
// The diffusivities stay positive but are not masked; the flux formulas apply the masks
// themselves.
double dmx(int ig, int jg, int k) { return 1e6 * (1.0 + 0.5 * std::sin(0.1 * wrap(ig) + jg + k)); }
double dmy(int ig, int jg, int k) { return 2e6 * (1.0 + 0.5 * std::cos(0.13 * wrap(ig) - jg + k)); }
double ev(int ig, int jg, int k) { return 1e-3 * (1.5 + std::sin(0.2 * wrap(ig) + 0.1 * jg * k)); }
double hv(int ig, int jg, int k) { return 2e-4 * (1.5 + std::cos(0.3 * wrap(ig) - 0.1 * jg * k)); }
// metrics: ODX proportional to OCS, so 1 / (OCS ODY ODZ) weights the cell volume
double lat(double jg) { return (-72.0 + 0.5 * jg) * M_PI / 180.0; }
// OCS is taken at the row centre and CSV half a row further north, on the face. Row 0 lies at -72
// degrees and row 288 at 72.
double ocs(int jg) { return 1.0 / std::cos(lat(jg)); }
double csv(int jg) { return std::cos(lat(jg + 0.5)); }
double odx(int jg) { return 1e-7 * ocs(jg); }
double ody(int) { return 1.8e-7; }
// A small change with the row, repeating every three rows, keeps ODYV distinct from ODY and makes
// a shifted row index visible.
double odyv(int jg) { return 1.8e-7 * (1.0 + 1e-3 * (jg % 3)); }
double odz(int k) { return 1.0 / (1000.0 + 200.0 * k); }

// Tile column 2 is the first interior one. On the westernmost tiles i = 1 gives 0, which wrap()
// turns into 320; i = 82 on the easternmost gives 321, which becomes 1. Rows are not wrapped: 0
// and 289 are land.
int gi(int i) { return 80 * mpicomm.myid_x + i - 1; }
int gj(int j) { return 48 * mpicomm.myid_y + j - 1; }

// Fills masks, fields and metrics, first halo included, directly from the global functions, so
// neighbouring tiles agree without an exchange. It reads the process coordinates, so the process
// grid must exist first. It also resets dt and lfsrf, so a test that needs another surface switch
// sets it afterwards.
void set_tile() {
    auto& bt = bathyglo;
    for (int j = 1; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) bt.KB(i, j) = kb_of(gi(i), gj(j));
    for (int k = 1; k <= 40; ++k) {
        for (int j = 1; j <= 50; ++j) {
            for (int i = 1; i <= 82; ++i) {
                const int ig = gi(i), jg = gj(j);
                bt.IN(i, j, k) = in_of(ig, jg, k);
                for (int n = 1; n <= ncarried; ++n) {
                    X1(n)(i, j, k) = fld(n, 1, ig, jg, k);
                    X2(n)(i, j, k) = fld(n, 2, ig, jg, k);
                    XLF(n)(i, j, k) = fld(n, 3, ig, jg, k);
                }
                cgridglo.U(i, j, k) = uvel(ig, jg, k);
                cgridglo.V(i, j, k) = vvel(ig, jg, k);
                bglo.P(i, j, k) = pres(ig, jg, k);
                filterglo.DMX(i, j, k) = dmx(ig, jg, k);
                filterglo.DMY(i, j, k) = dmy(ig, jg, k);
            }
            // IU reaches one column past the halo on each side. The four-point flux at face 1
            // multiplies the masks of faces 0 and 2, and PX in column 2 needs the pressure
            // difference on face 0.
            for (int i = 0; i <= 83; ++i) bt.IU(i, j, k) = iu_of(gi(i), gj(j), k);
        }
        // IV starts at row 0 for the same reason: the flux through face 1 looks at the mask of the
        // face south of it.
        for (int j = 0; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) bt.IV(i, j, k) = iv_of(gi(i), gj(j), k);
    }
    for (int k = 1; k <= 41; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                bt.IW(i, j, k) = iw_of(gi(i), gj(j), k);
                cgridglo.W(i, j, k) = wvel(gi(i), gj(j), k);
            }
    for (int j = 1; j <= 50; ++j)
        for (int i = 0; i <= 83; ++i) bt.IU0(i, j) = iu0_of(gi(i), gj(j));
    for (int j = 0; j <= 50; ++j)
        for (int i = 1; i <= 82; ++i) bt.IV0(i, j) = iv0_of(gi(i), gj(j));
    // EV and HV hold interior points without a halo, so element (1, 1) belongs to tile cell (2,
    // 2). Index k is the interface below level k, hence 39 values.
    for (int k = 1; k <= 39; ++k)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i) {
                bglo.EV(i, j, k) = ev(gi(i + 1), gj(j + 1), k);
                bglo.HV(i, j, k) = hv(gi(i + 1), gj(j + 1), k);
            }
    auto& mt = metricglo;
    for (int j = 1; j <= 50; ++j) {
        mt.OCS(j) = ocs(gj(j));
        mt.ODX(j) = odx(gj(j));
        mt.ODY(j) = ody(gj(j));
    }
    for (int j = 1; j <= 49; ++j) {
        mt.CSV(j) = csv(gj(j));
        mt.ODYV(j) = odyv(gj(j));
    }
    for (int k = 1; k <= 40; ++k) zfsglo.ODZ(k) = odz(k);
    controglo.dt = 3600.0;
    controglo.lfsrf = 0;
}

// ---- the formulas, evaluated on the global grid
double face(double qm, double q0, double q1, double q2, int M) {
    // Two-point mean plus a four-point correction switched by M. For the values 0, 1, 4, 9 the
    // first part is 6 * 5 = 30 and the correction is 1 - 0 + 4 - 9 = -4, giving about 26/12 =
    // 2.17; with M = 0 it stays about 2.5.
    double F = 6.0 * (q0 + q1);
    F = F + M * (((q0 - qm) + q1) - q2);
    return F * c12;
}
double east_flux(int n, int ig, int jg, int k) {
    auto q = [&](int ii) { return fld(n, 2, ii, jg, k); };
    // The correction needs both neighbouring faces open. Otherwise one of the outer points would
    // be a land value, and the flux falls back to the two-point mean.
    const double F = face(q(ig - 1), q(ig), q(ig + 1), q(ig + 2), iu_of(ig - 1, jg, k) * iu_of(ig + 1, jg, k));
    const double D = odx(jg) * dmx(ig, jg, k);
    // Advection uses the values of time level 2, while diffusion uses the difference at time level
    // 1, with the sign that carries the quantity from high to low.
    return iu_of(ig, jg, k) * (uvel(ig, jg, k) * F - (fld(n, 1, ig + 1, jg, k) - fld(n, 1, ig, jg, k)) * D);
}
double north_flux(int n, int ig, int jg, int k) {
    // Leaving early also keeps the closed wall faces from combining field values of rows beyond
    // the grid.
    if (iv_of(ig, jg, k) == 0) return 0.0;  // also the wall faces
    auto q = [&](int jj) { return fld(n, 2, ig, jj, k); };
    const double F = face(q(jg - 1), q(jg), q(jg + 1), q(jg + 2), iv_of(ig, jg - 1, k) * iv_of(ig, jg + 1, k));
    const double D = odyv(jg) * dmy(ig, jg, k);
    return csv(jg) * (vvel(ig, jg, k) * F - (fld(n, 1, ig, jg + 1, k) - fld(n, 1, ig, jg, k)) * D);
}
double bottom_flux(int n, int ig, int jg, int k) {
    if (k == 40) return 0.0;
    double F = 6.0 * (fld(n, 2, ig, jg, k) + fld(n, 2, ig, jg, k + 1));
    // The four-point form reads levels k - 1 to k + 2, so it applies for k = 2..38 and where the
    // interfaces above and below are open. The level above is taken from time level 3, the other
    // three from time level 2; using one time level throughout would change the expected numbers.
    if (k >= 2 && k <= 38)
        F = F + iw_of(ig, jg, k) * iw_of(ig, jg, k + 2) *
                    (((fld(n, 2, ig, jg, k) - fld(n, 3, ig, jg, k - 1)) + fld(n, 2, ig, jg, k + 1)) -
                     fld(n, 2, ig, jg, k + 2));
    F = F * c12;
    const double dq = fld(n, 1, ig, jg, k + 1) - fld(n, 1, ig, jg, k);
    // Quantities before first_tracer mix with EV and the tracers with HV, except that S gets one
    // tenth of it. The factor is the single-precision 0.1, kept for the same reason as c12.
    const double kv = n < first_tracer   ? ev(ig, jg, k)
                      : id(n) == Carried::S ? hv(ig, jg, k) * static_cast<double>(0.1f)
                                            : hv(ig, jg, k);
    // Both parts count as positive towards larger k: positive W moves content down the column, and
    // diffusion does so when the upper level holds more. The interface below level k has index k +
    // 1.
    return wvel(ig, jg, k + 1) * F - dq * kv * iw_of(ig, jg, k + 1);
}
double xp(int ig, int jg, int k) {
    const double d = iu_of(ig, jg, k) * (pres(ig + 1, jg, k) - pres(ig, jg, k));
    return k == 1 ? iu0_of(ig, jg) * d : d;
}
double yp(int ig, int jg, int k) {
    if (jg < 1 || jg > 287) return 0.0;  // wall faces and beyond
    const double d = iv_of(ig, jg, k) * (pres(ig, jg + 1, k) - pres(ig, jg, k));
    return k == 1 ? iv0_of(ig, jg) * d : d;
}
double px(int ig, int jg, int k) {
    const double a = xp(ig, jg, k), b = xp(ig - 1, jg, k);
    double r = (a + b) * 6.0;
    // The differences on the faces next to the cell count with weight 7 and the outer two with -1
    // when both adjoining faces are open. With one closed, the result is the plain half-sum of the
    // two adjoining faces.
    r = (((a + b) - xp(ig + 1, jg, k)) - xp(ig - 2, jg, k)) * (iu_of(ig - 1, jg, k) * iu_of(ig, jg, k)) + r;
    return r * c12;
}
double py(int ig, int jg, int k) {
    const double a = yp(ig, jg, k), b = yp(ig, jg - 1, k);
    double r = (a + b) * 6.0;
    // Rows 2 and 287 still take the four-face form, with the wall face entering as a zero
    // difference.
    if (jg != 1 && jg != 288)  // second order next to the walls
        r = (((a + b) - yp(ig, jg + 1, k)) - yp(ig, jg - 2, k)) * (iv_of(ig, jg - 1, k) * iv_of(ig, jg, k)) + r;
    return r * c12;
}

// Relative comparison. The tiny addend barely widens the bound, so an expected 0 requires a result
// that is 0 for practical purposes. A NaN makes both tests false and therefore counts as a
// mismatch.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-14 * (std::fabs(b) + 1e-300) || a == b; }

class StepLevels : public ::testing::Test {
  protected:
    // Runs once before the tests of this suite; gi() and gj() need the process coordinates it sets
    // up.
    static void SetUpTestSuite() {
        comm::init_comm();
        comm::mpi_grid_gen();
    }
};

}  // namespace

TEST_F(StepLevels, FluxesEqualTheGlobalFormulasAndSharedFacesAgree) {
    set_tile();
    driver::exchange_pressure_faces();
    driver::exchange_second_halo();
    // Counts mismatches per process. The increment comes after the comparison in each condition,
    // so it happens only on a mismatch, and messages stop after the first five.
    int bad = 0;
    // The levels pick out the cases of the formulas: 1 has the surface masks, 2 and 38 are the
    // first and last with the four-point vertical form, 17 lies between them, 39 falls back to two
    // points and 40 has no bottom flux.
    for (int k : {1, 2, 17, 38, 39, 40}) {
        // DHX and DHY hold one level at a time, so they are reloaded before the fluxes of each k.
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 81; ++i) blank.DHX(i, j) = filterglo.DMX(i, j, k);
        for (int j = 1; j <= 49; ++j)
            for (int i = 1; i <= 82; ++i) blank.DHY(i, j) = filterglo.DMY(i, j, k);
        driver::compute_pressure_gradient(k);
        driver::compute_vertical_fluxes(k, 2);
        driver::compute_longitudinal_fluxes(k);
        driver::compute_latitudinal_fluxes(k);
        for (int n = 1; n <= ncarried; ++n) {
            // Faces 1 to 81 cover both edges of the tile. FX has no halo rows, so tile row j is
            // stored at j - 1; FY likewise drops the halo column.
            for (int j = 2; j <= 49; ++j)
                for (int i = 1; i <= 81; ++i)
                    if (!close(FX(n)(i, j - 1), east_flux(n, gi(i), gj(j), k)) && bad++ < 5)
                        ADD_FAILURE() << "east " << n << " " << i << " " << j << " " << k;
            for (int j = 1; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i)
                    if (!close(FY(n)(i - 1, j), north_flux(n, gi(i), gj(j), k)) && bad++ < 5)
                        ADD_FAILURE() << "north " << n << " " << i << " " << j << " " << k;
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i)
                    if (!close(FZ(n)(i - 1, j - 1, 2), bottom_flux(n, gi(i), gj(j), k)) && bad++ < 5)
                        ADD_FAILURE() << "bottom " << n << " " << i << " " << j << " " << k;
        }
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                if (!close(bglo.PX(i, j), px(gi(i), gj(j), k)) && bad++ < 5)
                    ADD_FAILURE() << "PX " << i << " " << j << " " << k;
                if (!close(bglo.PY(i, j), py(gi(i), gj(j), k)) && bad++ < 5)
                    ADD_FAILURE() << "PY " << i << " " << j << " " << k;
            }
        // the west face of the tile is the east face 81 of the western neighbour,
        // the north face 49 the face 1 of the northern one: the same numbers
        for (int n = 1; n <= ncarried; ++n) {
            double mine[48], theirs[48];
            for (int j = 1; j <= 48; ++j) mine[j - 1] = FX(n)(1, j);
            // Each tile sends its face 1 west and receives face 1 of its eastern neighbour, which
            // must equal its own face 81 exactly. A difference, even of rounding, would let one
            // tile gain what the other did not lose.
            MPI_Sendrecv(mine, 48, MPI_DOUBLE, mpicomm.nbr_w, 7, theirs, 48, MPI_DOUBLE, mpicomm.nbr_e,
                         7, mpicomm.comm_cart, MPI_STATUS_IGNORE);
            for (int j = 1; j <= 48; ++j) ASSERT_EQ(theirs[j - 1], FX(n)(81, j)) << n << " " << k;
            double s[80], r[80];
            for (int i = 1; i <= 80; ++i) s[i - 1] = FY(n)(i, 1);
            for (int i = 0; i < 80; ++i) r[i] = -1.0;
            MPI_Sendrecv(s, 80, MPI_DOUBLE, mpicomm.nbr_s, 8, r, 80, MPI_DOUBLE, mpicomm.nbr_n, 8,
                         mpicomm.comm_cart, MPI_STATUS_IGNORE);
            // The northernmost tiles end at the wall and have no northern face to compare.
            if (mpicomm.myid_y != 5) {
                for (int i = 1; i <= 80; ++i) ASSERT_EQ(r[i - 1], FY(n)(i, 49)) << n << " " << k;
            }
        }
    }
    // the wall faces are never written
    if (mpicomm.myid_y == 0) {
        for (int i = 1; i <= 80; ++i) EXPECT_EQ(flxglo.TY(i, 1), 0.0);
    }
    if (mpicomm.myid_y == 5) {
        for (int i = 1; i <= 80; ++i) EXPECT_EQ(flxglo.TY(i, 49), 0.0);
    }
}

// Flux form: the volume-weighted content of S, T and C changes only by the
// surface flux, here zero; land points keep their old value.
TEST_F(StepLevels, LevelLoopConservesTracerContent) {
    set_tile();
    driver::surface_fluxes();
    driver::level_loop();
    // Three sums per tracer: the net change, the absolute change and the absolute content. The
    // last sets the scale for judging the other two.
    double sums[3 * ntracer] = {0};
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                const double w = 1.0 / ((metricglo.OCS(j) * metricglo.ODY(j)) * zfsglo.ODZ(k));
                for (int n = first_tracer; n <= ncarried; ++n) {
                    const double d = X2(n)(i, j, k) - X1(n)(i, j, k);
                    sums[3 * (n - first_tracer)] += w * d;
                    sums[3 * (n - first_tracer) + 1] += w * std::fabs(d);
                    sums[3 * (n - first_tracer) + 2] += w * std::fabs(X1(n)(i, j, k));
                    // X1 and X2 start out different, so a zero difference on land means the loop
                    // has put the old value there.
                    if (bathyglo.IN(i, j, k) == 0) {
                        ASSERT_EQ(d, 0.0);
                    }
                }
            }
    double tot[3 * ntracer];
    // Fluxes between tiles cancel only in the sum over the processes, so no single tile is tested
    // for conservation.
    MPI_Allreduce(sums, tot, 3 * ntracer, MPI_DOUBLE, MPI_SUM, mpicomm.comm_cart);
    for (int n = 0; n < ntracer; ++n) {
        // Without this lower bound, a loop that changed nothing would pass the conservation check.
        EXPECT_GT(tot[3 * n + 1], 1e-4 * tot[3 * n + 2]) << n;  // the tracers did move
        EXPECT_LT(std::fabs(tot[3 * n]), 1e-13 * tot[3 * n + 2]) << n;
    }

    // with the flux through the sea surface (W at the surface times the surface
    // value), the content changes by exactly what enters through the wet surface
    set_tile();
    controglo.lfsrf = 1;
    // The first half holds the expected inflow and the second the change found afterwards. The
    // inflow is summed before the loop runs, because the loop overwrites X2. It has no ODZ factor,
    // since dt * W is already a height.
    double in[2 * ntracer] = {0};
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i)
            for (int n = first_tracer; n <= ncarried; ++n)
                in[n - first_tracer] += bathyglo.IN(i, j, 1) * controglo.dt * cgridglo.W(i, j, 1) *
                                                X2(n)(i, j, 1) / (metricglo.OCS(j) * metricglo.ODY(j));
    driver::surface_fluxes();
    driver::level_loop();
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                const double w = 1.0 / ((metricglo.OCS(j) * metricglo.ODY(j)) * zfsglo.ODZ(k));
                for (int n = first_tracer; n <= ncarried; ++n)
                    in[n - first_tracer + ntracer] += w * (X2(n)(i, j, k) - X1(n)(i, j, k));
            }
    double g[2 * ntracer];
    MPI_Allreduce(in, g, 2 * ntracer, MPI_DOUBLE, MPI_SUM, mpicomm.comm_cart);
    for (int n = 0; n < ntracer; ++n) {
        EXPECT_GT(std::fabs(g[n]), 1e-9 * tot[3 * n + 2]) << n;
        EXPECT_NEAR(g[n + ntracer], g[n], 1e-13 * tot[3 * n + 2]) << n;
    }
    controglo.lfsrf = 0;
}

// A resting ocean, horizontally uniform (stratified in the vertical) over an
// uneven bottom, with no wind and a climatology equal to its state, stays at
// rest through whole steps; the first steps pass the mixing, viscosity and
// month-end cadences (the correction and physics bodies come separately).
TEST_F(StepLevels, RestingUniformOceanStaysAtRest) {
    set_tile();
    auto fill3 = [](cnst::Tile3& a, auto f) {
        for (int k = 1; k <= 40; ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) a(i, j, k) = f(k);
    };
    auto t0 = [](int k) { return 20.0 - 0.4 * k; };
    auto s0 = [](int k) { return 34.0 + 0.02 * k; };
    auto zero = [](int) { return 0.0; };
    // C starts at zero like the velocities, so it can be counted with them at the end as an exact
    // zero.
    for (auto* a : {&bglo.U1, &bglo.U2, &bglo.ULF, &bglo.V1, &bglo.V2, &bglo.VLF, &bglo.C1, &bglo.C2, &bglo.CLF})
        fill3(*a, zero);
    for (auto* a : {&bglo.T1, &bglo.T2, &bglo.TLF, &climatglo.TCLIM}) fill3(*a, t0);
    for (auto* a : {&bglo.S1, &bglo.S2, &bglo.SLF, &climatglo.SCLIM}) fill3(*a, s0);
    for (auto* a : {&cgridglo.U, &cgridglo.V}) fill3(*a, zero);
    for (auto& w : cgridglo.W) w = 0.0;
    for (int m = 1; m <= 12; ++m)
        for (int k = 1; k <= 40; ++k)
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i) {
                    climatglo.TCLIS(i, j, k, m) = t0(k);
                    climatglo.SCLIS(i, j, k, m) = s0(k);
                }
    for (auto& x : climatglo.QAVG) x = 0.0;
    for (auto& x : climatglo.TNUDGE) x = 0.0;
    for (auto& x : climatglo.NSOMBO) x = 2;
    for (auto& x : nudging.HMEAN_NUDGE) x = 0.01;
    for (auto& x : nudging.T_NUDGE) x = 0.3;
    for (auto& x : nudging.S_NUDGE) x = 0.2;
    for (auto& x : windsglo.TAUX) x = 0.0;
    for (auto& x : windsglo.TAUY) x = 0.0;
    for (auto& x : bglo.HV) x = 0.0;
    for (auto& x : bglo.P0) x = 0.0;
    for (int j = 1; j <= 48; ++j) {
        bglo.F(j) = 1e-4 * (j - 24.5);
        bglo.TANPHI(j) = 1e-9;
    }
    // Z is spaced at half levels of 2500, so for k = 2 the distance is Z(4) - Z(2) = 7500 - 2500 =
    // 5000.
    for (int n = 1; n <= 81; ++n) zfsglo.Z(n) = 2500.0 * (n - 1);
    for (int k = 2; k <= 40; ++k) zfsglo.ODZW(k) = 1.0 / (zfsglo.Z(2 * k) - zfsglo.Z(2 * k - 2));
    for (int j = 1; j <= 50; ++j) {
        metricglo.DX(j) = 1.0 / metricglo.ODX(j);
        metricglo.DY(j) = 1.0 / metricglo.ODY(j);
    }
    metricglo.A(1) = 1.0e18;
    controglo.g = 980.6;
    controglo.drag = 1.3e-3;
    controglo.fltw = 0.1;
    controglo.rawf = 0.53;
    controglo.lopen = 1;
    scaglo.nday = 1;
    scaglo.qfac = 1.0;
    controglo.daodt = 1.0;
    // Steps 27..30 cross the month end (step 29) but no vertical-mixing step
    // (those turn the fixed surface heat flux into a latitude-dependent
    // tendency); the mixing holds no non-local tendency from earlier tests.
    for (auto& x : vmix_source.KPP_SRC) x = 0.0;
    // The global step counter is itself the loop variable, and days must be set from it before
    // each step.
    for (scaglo.itf = 27; scaglo.itf <= 30; ++scaglo.itf) {
        scaglo.days = scaglo.itf / controglo.daodt;
        driver::fsglo();
    }
    int moved = 0;
    double worst = 0.0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                // Velocities and C must be exactly zero, while T and S may drift by rounding, up
                // to 1e-12.
                for (auto* a : {&bglo.U1, &bglo.U2, &bglo.ULF, &bglo.V1, &bglo.V2, &bglo.VLF, &bglo.C1})
                    moved += (*a)(i, j, k) != 0.0;
                for (auto* a : {&bglo.T1, &bglo.T2, &bglo.TLF})
                    worst = std::max(worst, std::fabs((*a)(i, j, k) - t0(k)));
                for (auto* a : {&bglo.S1, &bglo.S2, &bglo.SLF})
                    worst = std::max(worst, std::fabs((*a)(i, j, k) - s0(k)));
            }
    EXPECT_EQ(moved, 0);
    EXPECT_LT(worst, 1e-12);
    EXPECT_EQ(climatglo.QAVG(10, 10, 1), 0.0);  // the month end (step 29) learned nothing
    EXPECT_EQ(controglo.qsum, 0.0);
}
