// Runs the marching solver on cases written by tests/e2e/test_march.py, in a
// run directory that holds prepglo/data/evp.nc and cases.bin:
//   int32 ncase; per case: int32 init, double X0[288][320], double S[288][320]
// (column fastest).  init = 1 starts the solve from X0, init = 0 from the
// previous solution.  Rank 0 writes every tile of each solution (82 x 50 with
// halo, tiles in rank order) to sol.bin, and with a segment table given as
// the argument ("5,9,...,49") rebuilds the tables and repeats the cases into
// sol_ie.bin.  Even cases are solved by rep, odd ones by rep2; says whether
// the timers changed, and prints the cost of the table build and of one solve.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm.hpp"
#include "solver.hpp"
#include "util.hpp"
#include "var.hpp"

using namespace var;

namespace {

constexpr int NI = 320, NJ = 288;
std::vector<double> X0, S0;
std::vector<int> init;
int ncase = 0;

void read_cases() {
    std::FILE* f = std::fopen("cases.bin", "rb");
    if (!f || std::fread(&ncase, 4, 1, f) != 1) {
        std::fprintf(stderr, "march_prog: cannot read cases.bin\n");
        util::stop(2);
    }
    X0.resize(static_cast<size_t>(ncase) * NI * NJ);
    S0.resize(X0.size());
    init.resize(ncase);
    for (int k = 0; k < ncase; ++k) {
        size_t n = std::fread(&init[k], 4, 1, f);
        n += std::fread(&X0[static_cast<size_t>(k) * NI * NJ], 8, NI * NJ, f);
        n += std::fread(&S0[static_cast<size_t>(k) * NI * NJ], 8, NI * NJ, f);
        if (n != 1 + 2 * static_cast<size_t>(NI * NJ)) {
            std::fprintf(stderr, "march_prog: short cases.bin\n");
            util::stop(2);
        }
    }
    std::fclose(f);
}

double field(const double* F, int c, int g) {
    if (g < 1 || g > NJ) return 0.0;
    c = (c % NI + NI) % NI;
    return F[static_cast<size_t>(g - 1) * NI + c];
}

void run_cases(const char* out) {
    auto& m = mpicomm;
    auto& v = sevp;
    std::vector<double> all(m.myid == 0 ? 24 * 4100 * static_cast<size_t>(ncase) : 1);
    double tsum = 0.0;
    for (int k = 0; k < ncase; ++k) {
        const double* x0 = &X0[static_cast<size_t>(k) * NI * NJ];
        const double* s0 = &S0[static_cast<size_t>(k) * NI * NJ];
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i)
                v.S(i - 1, j - 1) = field(s0, 80 * m.myid_x + i - 2, 48 * m.myid_y + j - 1);
        if (init[k])
            for (int j = 1; j <= 50; ++j)
                for (int i = 1; i <= 82; ++i)
                    v.X(i, j) = field(x0, 80 * m.myid_x + i - 2, 48 * m.myid_y + j - 1);
        MPI_Barrier(m.comm_cart);
        const double tm[3] = {timer.timer(5), timer.timer(7), timer.timer(8)};
        const double t0 = MPI_Wtime();
        if (k % 2 == 0)
            solver::rep(v.AL, v.AB, v.AC, v.AR, v.AT, v.RINV, v.RINV1, v.DUM0, v.EPART, v.DUM2,
                        v.EALL, v.S, v.X, v.IE);
        else
            solver::rep2(v.AL, v.AB, v.AC, v.AR, v.AT, v.RINV, v.RINV1, v.DUM0, v.EPART, v.DUM2,
                         v.EALL, v.S, v.X, v.IE);
        MPI_Barrier(m.comm_cart);
        tsum += MPI_Wtime() - t0;
        int touched = tm[0] != timer.timer(5) || tm[1] != timer.timer(7) || tm[2] != timer.timer(8);
        int lo = 0, hi = 0;
        MPI_Allreduce(&touched, &lo, 1, MPI_INT, MPI_MIN, m.comm_cart);
        MPI_Allreduce(&touched, &hi, 1, MPI_INT, MPI_MAX, m.comm_cart);
        if (m.myid == 0)
            std::printf(" march_prog: case %d %s the timers\n", k,
                        lo == 1 ? "changed" : (hi == 0 ? "kept" : "changed some of"));
        MPI_Gather(v.X.data(), 4100, MPI_DOUBLE, all.data() + static_cast<size_t>(k) * 24 * 4100,
                   4100, MPI_DOUBLE, 0, m.comm_cart);
    }
    if (m.myid == 0) {
        std::FILE* f = std::fopen(out, "wb");
        std::fwrite(all.data(), 8, all.size(), f);
        std::fclose(f);
        std::printf(" march_prog: one solve %.4f s (mean of %d)\n", tsum / ncase, ncase);
    }
}

}  // namespace

int main(int argc, char** argv) {
    util::set_fp_mode();
    comm::init_comm();
    comm::mpi_grid_gen();
    read_cases();
    MPI_Barrier(mpicomm.comm_cart);
    double t0 = MPI_Wtime();
    solver::init_marching();
    double t1 = MPI_Wtime();
    if (mpicomm.myid == 0) std::printf(" march_prog: table build %.3f s\n", t1 - t0);
    run_cases("sol.bin");
    if (argc > 1) {
        std::string a = argv[1];
        size_t pos = 0;
        for (int n = 1; n <= 12; ++n) {
            sevp.IE(n) = std::atoi(a.c_str() + pos);
            pos = a.find(',', pos);
            pos = pos == std::string::npos ? a.size() : pos + 1;
        }
        solver::build_marching_tables();
        run_cases("sol_ie.bin");
    }
    util::stop(0);
}
