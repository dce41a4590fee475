// Face velocities, the surface-pressure correction loop, back-interpolation,
// the incompressibility diagnostic, the mean surface pressure and the land
// fill of the filtered surface tracers: the closing sections of the step.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "comm.hpp"
#include "driver.hpp"
#include "solver.hpp"
#include "util.hpp"
#include "var.hpp"

namespace driver {

using namespace var;
using cnst::sp;

namespace {

const double c12 = sp(1.0f / 12.0f);  // 0.0833333358168602
const double c24 = sp(1.0f / 24.0f);  // 0.0416666679084301
const double vmx_limit = sp(2.0e-4f); // 0.00019999999494757503 cm/s
constexpr int max_passes = 9;

// Horizontal divergence of the face velocities of cell (i, j) at level k.
inline double divergence(int i, int j, int k) {
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    auto& M = metricglo;
    return (U(i, j, k) - U(i - 1, j, k)) * M.ODX(j) +
           (M.CSV(j) * V(i, j, k) - M.CSV(j - 1) * V(i, j - 1, k)) * (M.OCS(j) * M.ODY(j));
}

// Continuity for the right-hand side of one pass: integrated downward with
// lfsrf = 0, upward with lfsrf = 1 (start-up refuses any other value).
void continuity_pass() {
    auto& W = cgridglo.W;
    auto& S = sevp.S;
    auto& KB = bathyglo.KB;
    const int lfsrf = controglo.lfsrf;
    if (lfsrf == 0) {
        for (int k = 1; k <= 40; ++k) {
            const double h = 1.0 / zfsglo.ODZ(k);
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) W(i, j, k + 1) = W(i, j, k) - divergence(i, j, k) * h;
        }
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) S(i - 1, j - 1) = W(i, j, KB(i, j) + 1);
    } else {
        for (int k = 40; k >= 1; --k) {
            const double h = 1.0 / zfsglo.ODZ(k);
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) W(i, j, k) = divergence(i, j, k) * h + W(i, j, k + 1);
        }
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) S(i - 1, j - 1) = 0.0 - W(i, j, 1);
    }
}

void solve() {
    auto& e = sevp;
    auto& b = bicg;
    auto& t = timer.timer;
    util::section(util::Section::solves);
    t(slot_solve_start) = comm::wall_clock();
    if (solver::choice() == Solver::marching) {
        solver::rep(e.AL, e.AB, e.AC, e.AR, e.AT, e.RINV, e.RINV1, e.DUM0, e.EPART, e.DUM2, e.EALL,
                    e.S, e.X, e.IE);
    } else if (solver::choice() == Solver::bicgstab) {
        solver::p_bicgstab_le(e.AB, e.AL, e.AC, e.AR, e.AT, e.S, e.X, e.cb, e.cl, e.cc, e.cr, e.ct,
                              b.R, b.RES0, b.PV, b.APV, b.SV, b.ASV, b.MPV, b.MSV);
    }
    const double now = comm::wall_clock();
    t(slot_solve) = now - t(slot_solve_start);
    util::section(util::Section::correction);
    // Benchmarks ask for the work of every solve with OCEAN_SOLVER_STATS=1:
    // process 0 reports it on standard error, apart from the model's output.
    static const bool stats = [] {
        const char* e = std::getenv("OCEAN_SOLVER_STATS");
        return e && *e && *e != '0';
    }();
    if (stats && mpicomm.myid == 0) {
        const int n = solver::choice() == Solver::bicgstab ? solver::bicgstat.iterations : -1;
        std::fprintf(stderr, "solver stats: itf %d iterations %d seconds %.6f clock %.6f\n",
                     scaglo.itf, n, t(slot_solve), now);
    }
}

// Largest speed left on a surface land face inside the tile, a non-number
// kept as such.
double land_face_speed() {
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    auto& B = bathyglo;
    double vmx = 0.0;
    auto take = [&vmx](double x) {
        if (std::isnan(vmx)) return;
        if (std::isnan(x) || x > vmx) vmx = x;
    };
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 80; ++i) take((1 - B.IU0(i, j)) * std::fabs(U(i, j, 1)));
    for (int j = 2; j <= 48; ++j)
        for (int i = 2; i <= 81; ++i) take((1 - B.IV0(i, j)) * std::fabs(V(i, j, 1)));
    return vmx;
}

}  // namespace

// ------------------------------------------------------------ to the faces
// The halos of U2 and V2, as the n-field exchange gives them, with the second
// halos of the interpolation to the faces, in two waits.  Stage one: the
// halo columns of both fields with columns 80 and 3 of U2 (into columns 82
// and 81 of SCR1); stage two: the halo rows, which carry the halo columns
// just received, with rows 48 and 3 of V2, whole rows with their fresh halo
// columns (into rows 50 and 49 of SCR2); nothing arrives at a wall.
void exchange_velocities() {
    static comm::Group g = [] {
        using comm::Side, comm::box, comm::column, comm::row;
        comm::Group h;
        const comm::Box U2 = box(bglo.U2), V2 = box(bglo.V2);
        const int u = h.field("mpi_exch_3d error"), v = h.field("mpi_exch_3d error");
        h.halo(U2, 0, u);
        h.halo(V2, 0, v);
        h.add(0, Side::east, column(U2, 80), column(box(SCR1), 82), u);
        h.add(0, Side::west, column(U2, 3), column(box(SCR1), 81), u);
        h.add(1, Side::north, row(V2, 48), row(box(SCR2), 50), v);
        h.add(1, Side::south, row(V2, 3), row(box(SCR2), 49), v);
        return h;
    }();
    g.start();
    g.complete();
}

// The face velocities from U2 and V2 with their halos and second halos
// (exchange_velocities).
void interpolate_to_faces() {
    auto& U2 = bglo.U2;
    auto& V2 = bglo.V2;
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    auto& SCR = scratchglo.SCR;
    auto& IU = bathyglo.IU;
    auto& IV = bathyglo.IV;
    auto& m = mpicomm;
    const int js = m.jv_start, je = m.jv_end;

    // u: the two-point sums, the fourth-order term inside the tile
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j) {
            for (int i = 1; i <= 81; ++i) SCR(i, j, k) = (U2(i, j, k) + U2(i + 1, j, k)) * 6.0;
            for (int i = 2; i <= 80; ++i)
                SCR(i, j, k) = IU(i, j, k) * (((U2(i, j, k) - U2(i - 1, j, k)) + U2(i + 1, j, k)) -
                                              U2(i + 2, j, k)) +
                               SCR(i, j, k);
        }
    // columns 0 and 83 from the neighbours (periodic: both always exist)
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j) {
            SCR(1, j, k) = IU(1, j, k) * (((U2(1, j, k) - SCR1(82, j, k)) + U2(2, j, k)) -
                                          U2(3, j, k)) +
                           SCR(1, j, k);
            SCR(81, j, k) = IU(81, j, k) * (((U2(81, j, k) - U2(80, j, k)) + U2(82, j, k)) -
                                            SCR1(81, j, k)) +
                            SCR(81, j, k);
            for (int i = 1; i <= 81; ++i) U(i, j, k) = (SCR(i, j, k) * c12) * IU(i, j, k);
        }

    // v
    for (int k = 1; k <= 40; ++k) {
        for (int j = js; j <= je; ++j)
            for (int i = 2; i <= 81; ++i) SCR(i, j, k) = (V2(i, j, k) + V2(i, j + 1, k)) * 6.0;
        for (int j = 2; j <= 48; ++j)
            for (int i = 2; i <= 81; ++i)
                SCR(i, j, k) = (((SCR(i, j, k) - V2(i, j - 1, k)) + V2(i, j, k)) + V2(i, j + 1, k)) -
                               V2(i, j + 2, k);
    }
    // rows 0 and 51 from the neighbours; nothing arrives at a wall
    for (int k = 1; k <= 40; ++k) {
        if (m.myid_y != 0)
            for (int i = 2; i <= 81; ++i)
                SCR(i, 1, k) = (((SCR(i, 1, k) - SCR2(i, 50, k)) + V2(i, 1, k)) + V2(i, 2, k)) -
                               V2(i, 3, k);
        if (m.myid_y != cnst::north_row)
            for (int i = 2; i <= 81; ++i)
                SCR(i, 49, k) = (((SCR(i, 49, k) - V2(i, 48, k)) + V2(i, 49, k)) + V2(i, 50, k)) -
                                SCR2(i, 49, k);
        for (int j = js; j <= je; ++j)
            for (int i = 2; i <= 81; ++i) V(i, j, k) = (SCR(i, j, k) * c12) * IV(i, j, k);
    }
}

// ------------------------------------------------------------ correction loop
void surface_pressure_correction() {
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    auto& W = cgridglo.W;
    auto& X = sevp.X;
    auto& P0 = bglo.P0;
    auto& SCR = scratchglo.SCR;
    auto& B = bathyglo;
    auto& M = metricglo;
    auto& m = mpicomm;
    auto& t = timer.timer;
    auto& s = scaglo;
    const int js = m.jv_start, je = m.jv_end;

    t(slot_mark) = comm::wall_clock();
    int itmask = 0;
    for (;;) {
        ++itmask;
        // surface masks
        for (int j = 2; j <= 49; ++j)
            for (int i = 1; i <= 81; ++i) U(i, j, 1) = B.IU0(i, j) * U(i, j, 1);
        for (int j = js; j <= je; ++j)
            for (int i = 2; i <= 81; ++i) V(i, j, 1) = B.IV0(i, j) * V(i, j, 1);

        continuity_pass();
        solve();

        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) P0(i, j) = s.odt * X(i, j) + P0(i, j);

        // increments of the face velocities
        for (int j = 2; j <= 49; ++j)
            for (int i = 1; i <= 81; ++i) SCR(i, j, 1) = (0.0 - M.ODX(j)) * (X(i + 1, j) - X(i, j));
        for (int j = js; j <= je; ++j)
            for (int i = 2; i <= 81; ++i)
                SCR(i, j, 2) = (0.0 - M.ODYV(j)) * (X(i, j + 1) - X(i, j));

        // corrections; at the surface the increment goes onto land faces too
        for (int j = 2; j <= 49; ++j)
            for (int i = 1; i <= 81; ++i) U(i, j, 1) = B.IU0(i, j) * U(i, j, 1) + SCR(i, j, 1);
        for (int j = js; j <= je; ++j)
            for (int i = 2; i <= 81; ++i) V(i, j, 1) = B.IV0(i, j) * V(i, j, 1) + SCR(i, j, 2);
        for (int k = 2; k <= 40; ++k) {
            for (int j = 2; j <= 49; ++j)
                for (int i = 1; i <= 81; ++i) U(i, j, k) = B.IU(i, j, k) * SCR(i, j, 1) + U(i, j, k);
            for (int j = js; j <= je; ++j)
                for (int i = 2; i <= 81; ++i) V(i, j, k) = B.IV(i, j, k) * SCR(i, j, 2) + V(i, j, k);
        }

        // velocity left on the surface land faces, over all processes.  A
        // non-number is sent as an infinity, so that every process receives
        // the same value whatever order the reduction takes.
        double vloc = land_face_speed();
        if (std::isnan(vloc)) vloc = std::numeric_limits<double>::infinity();
        const double vmx = comm::global_max(vloc);

        const std::string line = "@itf-it0===" + util::fI(s.itf - s.it0, 8) + ",itmask=" +
                                 util::fI(itmask, 3) + ", vmx on land=" + util::fF(vmx, 8, 4) +
                                 " cm/s, solver time =" + util::fF(t(slot_solve), 8, 4) + "sec";
        if (s.itf - s.it0 < s.nday || s.itf % s.nday == 0) util::log(line);
        util::out0(line);

        // A velocity that is not finite will not improve with more passes.
        if (!(vmx > vmx_limit) || itmask >= max_passes || std::isinf(vmx)) break;
    }
    t(slot_correction) = t(slot_correction) + (comm::wall_clock() - t(slot_mark));

    // final vertical velocity from the corrected faces
    if (controglo.lfsrf == 0) {
        for (int k = 1; k <= 40; ++k) {
            const double h = 1.0 / zfsglo.ODZ(k);
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i)
                    W(i, j, k + 1) = B.IW(i, j, k + 1) * (W(i, j, k) - divergence(i, j, k) * h);
        }
    } else {
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i)
                for (int k = B.KB(i, j); k >= 1; --k)
                    W(i, j, k) = divergence(i, j, k) * (1.0 / zfsglo.ODZ(k)) + W(i, j, k + 1);
    }
}

// ------------------------------------------------------------ back to the centres
double incompressibility_error() {
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    auto& W = cgridglo.W;
    auto& M = metricglo;
    auto& IN = bathyglo.IN;
    double SD = 0.0, SM = 0.0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                const double du = (U(i, j, k) - U(i - 1, j, k)) * M.ODX(j);
                const double dv = (M.OCS(j) * M.ODY(j)) *
                                  (M.CSV(j) * V(i, j, k) - M.CSV(j - 1) * V(i, j - 1, k));
                const double dw = (W(i, j, k + 1) - W(i, j, k)) * zfsglo.ODZ(k);
                SM = IN(i, j, k) *
                         std::fmax(std::fabs(du), std::fmax(std::fabs(dv), std::fabs(dw))) +
                     SM;
                SD = IN(i, j, k) * std::fabs((du + dv) + dw) + SD;
            }
    // both sums in one all-reduce (each element is summed as a single value is)
    const double local[2] = {SD, SM};
    double global[2];
    comm::global_sum(local, global, 2);
    const double sd = global[0], sm = global[1];
    // A fluid at rest has no divergence to measure: 0 rather than 0/0.
    if (sm == 0.0 && sd == 0.0) return 0.0;
    return sd / sm;
}

void interpolate_to_centres() {
    auto& U2 = bglo.U2;
    auto& V2 = bglo.V2;
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    auto& SCR = scratchglo.SCR;
    auto& IN = bathyglo.IN;
    auto& m = mpicomm;
    auto& s = scaglo;

    // The second halos of the corrected faces, travelling while the two-point
    // sums are formed: u faces 0 and 82 into columns 80 and 2 of SCR, v faces
    // 0 and 50 into rows 48 and 2 of SCR2 (apart from the u columns; nothing
    // arrives at a wall).
    static comm::Group g = [] {
        using comm::Side, comm::box, comm::column, comm::row;
        comm::Group h;
        const comm::Box U = box(cgridglo.U), V = box(cgridglo.V);
        const comm::Box S = box(scratchglo.SCR).levels(cnst::km), S2 = box(SCR2);
        h.add(0, Side::east, column(U, 80), column(S, 80));
        h.add(0, Side::west, column(U, 2), column(S, 2));
        h.add(0, Side::north, row(V, 48), row(S2, 48));
        h.add(0, Side::south, row(V, 2), row(S2, 2));
        return h;
    }();
    g.start();

    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                U2(i, j, k) = (U(i - 1, j, k) + U(i, j, k)) * 12.0;
                V2(i, j, k) = (V(i, j - 1, k) + V(i, j, k)) * 12.0;
            }

    g.complete();
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j) {
            U2(2, j, k) = (IN(2, j, k) * c24) *
                          ((((U2(2, j, k) - SCR(80, j, k)) + U(1, j, k)) + U(2, j, k)) - U(3, j, k));
            U2(81, j, k) = (IN(81, j, k) * c24) *
                           ((((U2(81, j, k) - U(79, j, k)) + U(80, j, k)) + U(81, j, k)) -
                            SCR(2, j, k));
        }
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 3; i <= 80; ++i)
                U2(i, j, k) = (IN(i, j, k) * c24) *
                              ((((U2(i, j, k) - U(i - 2, j, k)) + U(i - 1, j, k)) + U(i, j, k)) -
                               U(i + 1, j, k));

    for (int k = 1; k <= 40; ++k)
        for (int i = 2; i <= 81; ++i) {
            for (int j = 3; j <= 48; ++j)
                V2(i, j, k) = (((V2(i, j, k) - V(i, j - 2, k)) + V(i, j - 1, k)) + V(i, j, k)) -
                              V(i, j + 1, k);
            if (m.myid_y != 0)
                V2(i, 2, k) = (((V2(i, 2, k) - SCR2(i, 48, k)) + V(i, 1, k)) + V(i, 2, k)) -
                              V(i, 3, k);
            if (m.myid_y != cnst::north_row)
                V2(i, 49, k) = (((V2(i, 49, k) - V(i, 47, k)) + V(i, 48, k)) + V(i, 49, k)) -
                               SCR2(i, 2, k);
        }
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) V2(i, j, k) = (IN(i, j, k) * c24) * V2(i, j, k);

    if (s.itf - s.it0 <= s.nday || s.itf % s.nday == 0) {
        const double e = incompressibility_error();
        util::log(" *** normalized mean incompressibility error = " + util::fES(e, 9, 2));
        if (log14) std::fflush(log14);
    }
}

// ------------------------------------------------------------ mean surface pressure
void remove_mean_surface_pressure() {
    auto& P0 = bglo.P0;
    double s = 0.0;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) s = s + P0(i, j);
    const double mean = comm::global_sum(s) / static_cast<double>(cnst::nglobal);  // 92160.0
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) P0(i, j) = P0(i, j) - mean;
}

// ------------------------------------------------------------ surface land fill
// The surface planes of the tracers' level 1 with fresh halos: each land
// point takes the mean of its four neighbours, formed from the unfilled plane
// (held in plane 1 of SCR until the tracer's plane is done).
void fill_surface_land() {
    auto& b = bglo;
    auto& IN = bathyglo.IN;
    auto& SCR = scratchglo.SCR;
    for (const auto& q : carried) {
        if (q.lateral != Lateral::tracer) continue;
        auto& F = b.*q.X1;
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                const float w = static_cast<float>(1 - IN(i, j, 1)) * 0.25f;
                SCR(i, j, 1) = IN(i, j, 1) * F(i, j, 1) +
                               (((F(i - 1, j, 1) + F(i + 1, j, 1)) + F(i, j + 1, 1)) +
                                F(i, j - 1, 1)) *
                                   static_cast<double>(w);
            }
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) F(i, j, 1) = SCR(i, j, 1);
    }
}

}  // namespace driver
