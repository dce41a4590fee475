// Runs the model's start-up in the current run directory, then whole time
// steps, and measures after every step what must hold whatever the flow:
//   - the interior mean of the surface pressure is zero,
//   - the normalised incompressibility error of the face velocities,
//   - the volume-weighted content of a source-free tracer seeded in the ocean,
//   - the largest speed and the range of the temperature over wet cells.
// Rank 0 prints "RESULT name value" lines; the calling test judges them.
//
//   step_invariants STEPS [--seed-tracer] [--solver-dump FILE] [--first N]
//
// --first N: the loop starts after step N (default: where the start-up left
// the step counter), so that, for example, step 1's vertical mixing is left
// out.  "quiet_speed" is the largest speed over the steps before the first
// vertical-mixing step (mod(itf, 5) = 1) of the run.
//
// --solver-dump: before the steps, solve the surface-pressure equation of
// the case's evp.nc for a manufactured right-hand side and write the
// right-hand side and the solution (global, 320 x 288 each) to FILE.
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm.hpp"
#include "driver.hpp"
#include "prog.hpp"
#include "solver.hpp"
#include "util.hpp"
#include "var.hpp"

using namespace cnst;
using namespace var;

namespace {

constexpr double pi = 3.14159265358979323846;

int gcol(int i) { return ((80 * mpicomm.myid_x + i - 2 + 320) % 320) + 1; }
int grow(int j) { return 48 * mpicomm.myid_y + j - 1; }

using comm::global_max, comm::global_sum;

double xstar(int gc, int gr) {
    if (gr < 1 || gr > 288) return 0.0;
    const unsigned h = (static_cast<unsigned>(gc) * 73856093u) ^ (static_cast<unsigned>(gr) * 19349663u);
    return 1.0e7 * (std::sin(2.0 * pi * gc / 320.0) * std::cos(pi * gr / 288.0) +
                    0.3 * ((h >> 8) & 0xffff) / 65536.0);
}

std::vector<double> gather(const std::vector<double>& tile) {
    std::vector<double> all(ng0 * ntile), glob;
    MPI_Gather(tile.data(), ntile, MPI_DOUBLE, all.data(), ntile, MPI_DOUBLE, 0,
               mpicomm.comm_cart);
    if (mpicomm.myid == 0) {
        glob.assign(nglobal, 0.0);
        for (int r = 0; r < ng0; ++r)
            for (int j = 0; j < nj; ++j)
                for (int i = 0; i < ni; ++i)
                    glob[(ni * (r % npx) + i) + imt * (nj * (r / npx) + j)] =
                        all[r * ntile + i + ni * j];
    }
    return glob;
}

void solver_dump(const char* path) {
    auto& e = sevp;
    auto xs = [](int i, int j) { return xstar(gcol(i), grow(j)); };
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i)
            e.S(i - 1, j - 1) = ((((e.AB(i - 1, j - 1) * xs(i, j - 1) + e.AL(i - 1, j - 1) * xs(i - 1, j)) +
                                   e.AC(i - 1, j - 1) * xs(i, j)) +
                                  e.AR(i - 1, j - 1) * xs(i + 1, j)) +
                                 e.AT(i - 1, j) * xs(i, j + 1));
    for (double& v : e.X) v = 0.0;
    auto& b = bicg;
    solver::p_bicgstab_le(e.AB, e.AL, e.AC, e.AR, e.AT, e.S, e.X, e.cb, e.cl, e.cc, e.cr, e.ct, b.R,
                          b.RES0, b.PV, b.APV, b.SV, b.ASV, b.MPV, b.MSV);
    std::vector<double> s(ntile), x(ntile);
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            s[(i - 2) + 80 * (j - 2)] = e.S(i - 1, j - 1);
            x[(i - 2) + 80 * (j - 2)] = e.X(i, j);
        }
    const auto gs = gather(s), gx = gather(x);
    if (mpicomm.myid == 0) {
        std::FILE* f = std::fopen(path, "wb");
        if (f) {
            std::fwrite(gs.data(), sizeof(double), gs.size(), f);
            std::fwrite(gx.data(), sizeof(double), gx.size(), f);
            std::fclose(f);
        }
    }
    // back to the cold start's state of the solver
    for (double& v : e.X) v = 0.0;
    for (double& v : e.S) v = 0.0;
}

// A blob of tracer in the ocean, the same at all three time levels.
void seed_tracer() {
    auto& b = bglo;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                const double lon = (gcol(i) - 0.5) * 1.125, y = grow(j) / 288.0;
                const double c = k <= 25 ? std::exp(-std::pow((lon - 200.0) / 40.0, 2) -
                                                    std::pow((y - 0.6) / 0.15, 2))
                                         : 0.0;
                const double v = bathyglo.IN(i, j, k) * c;
                b.C1(i, j, k) = v;
                b.C2(i, j, k) = v;
                b.CLF(i, j, k) = v;
            }
}

double tracer_content() {
    double q = 0.0;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i)
                q += bathyglo.IN(i, j, k) * bglo.C2(i, j, k) /
                     ((metricglo.OCS(j) * metricglo.ODY(j)) * zfsglo.ODZ(k));
    return global_sum(q);
}

void result(const char* name, double v) {
    if (mpicomm.myid == 0) std::printf("RESULT %s %.17g\n", name, v);
}

}  // namespace

int main(int argc, char** argv) {
    util::set_fp_mode();
    int steps = 10;
    bool seed = false;
    const char* dump = nullptr;
    int first = -1;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--seed-tracer") == 0) seed = true;
        else if (std::strcmp(argv[a], "--solver-dump") == 0 && a + 1 < argc) dump = argv[++a];
        else if (std::strcmp(argv[a], "--first") == 0 && a + 1 < argc) first = std::atoi(argv[++a]);
        else steps = std::atoi(argv[a]);
    }
    prog::init();
    if (dump) solver_dump(dump);
    if (seed) seed_tracer();

    if (first >= 0) scaglo.itf = first;
    prog::begin_steps();
    const double q0 = tracer_content();
    double mean_p0 = 0.0, p0_scale = 0.0, incomp = 0.0, drift = 0.0, speed = 0.0;
    double quiet_speed = 0.0;
    bool quiet = true;
    for (int itf = scaglo.it0 + 1; itf <= scaglo.it0 + steps; ++itf) {
        if (itf % kpp_every == 1) quiet = false;
        prog::advance(itf);

        double s = 0.0, pmax = 0.0, umax = 0.0;
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                s += bglo.P0(i, j);
                pmax = std::fmax(pmax, std::fabs(bglo.P0(i, j)));
            }
        for (int k = 1; k <= 40; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i)
                    if (bathyglo.IN(i, j, k) == 1) {
                        const double sp = std::hypot(bglo.U2(i, j, k), bglo.V2(i, j, k));
                        umax = std::isnan(sp) ? sp : std::fmax(umax, sp);
                    }
        const double m = global_sum(s) / nglobal;
        mean_p0 = std::fmax(mean_p0, std::fabs(m));
        p0_scale = std::fmax(p0_scale, global_max(pmax));
        incomp = std::fmax(incomp, driver::incompressibility_error());
        const double um = global_max(umax);
        speed = std::fmax(speed, um);
        if (quiet) quiet_speed = std::fmax(quiet_speed, um);
        if (seed) drift = std::fmax(drift, std::fabs(tracer_content() - q0) / q0);
    }
    double tmin = 1.0e30, tmax = -1.0e30;
    for (int k = 1; k <= 40; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i)
                if (bathyglo.IN(i, j, k) == 1) {
                    tmin = std::fmin(tmin, bglo.T2(i, j, k));
                    tmax = std::fmax(tmax, bglo.T2(i, j, k));
                }
    tmax = global_max(tmax);
    tmin = -global_max(-tmin);
    result("steps", steps);
    result("mean_p0", mean_p0);
    result("p0_scale", p0_scale);
    result("incompressibility", incomp);
    result("max_speed", speed);
    result("quiet_speed", quiet_speed);
    result("tracer_drift", drift);
    result("t_min", tmin);
    result("t_max", tmax);
    std::fflush(stdout);
    util::stop(0);
}
