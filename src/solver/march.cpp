// Error-vector-propagation marching solver: the solve `rep` and its untimed
// twin `rep2`.  Its tables come from the start-up (march_setup.cpp and the
// rooms it calls, listed in march.hpp); docs/marching.md derives them.
#include <cblas.h>
#include <mpi.h>

#include "comm.hpp"
#include "solver.hpp"
#include "var.hpp"

namespace solver {

using namespace var;

namespace {

constexpr int nch = var::nchunk;  // 54 residual values per process of a tile column

using RinvT = decltype(Sevp::RINV);
using Rinv1T = decltype(Sevp::RINV1);
using Dum0T = decltype(Sevp::DUM0);
using EpartT = decltype(Sevp::EPART);
using Dum2T = decltype(Sevp::DUM2);
using EallT = decltype(Sevp::EALL);
using IeT = decltype(Sevp::IE);

// The solve of both entry points; `timed` selects the timer updates of `rep`.
template <bool timed>
struct March {
    CoefAL& AL; CoefAB& AB; CoefAC& AC; CoefAR& AR; CoefAT& AT;
    RinvT& RINV; Rinv1T& RINV1; Dum0T& DUM0; EpartT& EPART; Dum2T& DUM2; EallT& EALL;
    Coef& S; cnst::Tile2& X; IeT& IE;

    int s(int n) const { return n == 1 ? 1 : IE(n - 1); }
    int e(int n) const { return IE(n); }

    void t_start() {
        if constexpr (timed) timer.timer(slot_march_start) = MPI_Wtime();
    }
    void t_stop() {
        if constexpr (timed) {
            auto& t = timer.timer;
            t(slot_march_comm) = (t(slot_march_comm) - t(slot_march_start)) + MPI_Wtime();
        }
    }

    // March segment n of the tile: rows s(n) + 2 .. e(n) from the equations of
    // rows s(n) + 1 .. e(n) - 1, each new row's end values exchanged east-west.
    void march(int n) {
        auto& m = mpicomm;
        for (int j = s(n); j <= e(n) - 2; ++j) {
            for (int i = 2; i <= 81; ++i)
                X(i, j + 2) = ((((S(i - 1, j) - AL(i - 1, j) * X(i - 1, j + 1)) -
                                 AB(i - 1, j) * X(i, j)) -
                                AC(i - 1, j) * X(i, j + 1)) -
                               AR(i - 1, j) * X(i + 1, j + 1)) /
                              AT(i - 1, j + 1);
            t_start();
            comm::sendrecv(&X(2, j + 2), m.nbr_w, &X(82, j + 2), m.nbr_e, MPI_DOUBLE);
            comm::sendrecv(&X(81, j + 2), m.nbr_e, &X(1, j + 2), m.nbr_w, MPI_DOUBLE);
            t_stop();
        }
    }

    // Residual of the equation of row r into DUM2(1:80).
    void residual(int r) {
        for (int i = 2; i <= 81; ++i)
            DUM2(i - 1) = ((((S(i - 1, r - 1) - AL(i - 1, r - 1) * X(i - 1, r)) -
                             AB(i - 1, r - 1) * X(i, r - 1)) -
                            AC(i - 1, r - 1) * X(i, r)) -
                           AR(i - 1, r - 1) * X(i + 1, r)) -
                          AT(i - 1, r) * X(i, r + 1);
    }

    // First half of a distributed product, root tile row p: the tile row's
    // residuals gathered into EALL, then scattered in chunks over the column.
    void gather(int p) {
        auto& m = mpicomm;
        if (m.myid_y == p) {
            t_start();
            m.ierr = MPI_Allgather(&DUM2(1), 80, MPI_DOUBLE, &EALL(1), 80, MPI_DOUBLE, m.comm_x);
            t_stop();
        }
    }
    void scatter(int p) {
        auto& m = mpicomm;
        t_start();
        m.ierr = MPI_Scatter(&EALL(1), nch, MPI_DOUBLE, &EPART(1), nch, MPI_DOUBLE, p, m.comm_y);
        t_stop();
    }
    void gather_scatter(int p) {
        gather(p);
        scatter(p);
    }

    // Second half: DUM2(1:82) := a T^T EPART + b DUM2(1:82), T one table tile.
    void product(const double* T, double a, double b) {
        cblas_dgemv(CblasColMajor, CblasTrans, nch, 82, a, T, nch, &EPART(1), 1, b, &DUM2(1), 1);
    }

    // The sum of DUM2(1:82) over the tile column, delivered to tile row `root`.
    void sum_to(int root, double* dest) {
        auto& m = mpicomm;
        t_start();
        m.ierr = MPI_Reduce(&DUM2(1), dest, 82, MPI_DOUBLE, MPI_SUM, root, m.comm_y);
        t_stop();
    }

    void solve() {
        auto& m = mpicomm;
        const int q = m.myid_y;
        if constexpr (timed) timer.timer(slot_solve_start) = MPI_Wtime();
        double dummy[82];

        // Phase 1, forward: march, and replace each junction row by its
        // marched value minus the correction from the end-row residual.
        for (int p = 0; p <= 5; ++p) {
            for (int n = 1; n <= 12; ++n) {
                const int mm = 12 * p + n;
                if (q == p) march(n);
                if (mm == 72) break;
                double b = 0.0;
                if (q == p) {
                    residual(e(n));
                    b = 1.0;
                }
                gather(p);
                if (q == p) {
                    for (int i = 1; i <= 82; ++i) DUM2(i) = X(i, e(n));
                    for (int i = 1; i <= 82; ++i) DUM0(i, n) = X(i, e(n));
                }
                scatter(p);
                product(&RINV1(1, 1, mm), -1.0, b);
                if (n < 12)
                    sum_to(p, q == p ? &X(1, e(n)) : dummy);
                else
                    sum_to(p + 1, q == p + 1 ? &X(1, 1) : dummy);
            }
        }

        // Phase 2, backward: free-row corrections, then the corrected
        // junction rows, from north to south.
        for (int p = 5; p >= 0; --p) {
            for (int n = 12; n >= 1; --n) {
                const int mm = 12 * p + n;
                if (q == p) {
                    if (mm < 72)
                        for (int i = 1; i <= 82; ++i) X(i, e(n)) = DUM0(i, n);
                    residual(e(n));
                }
                gather_scatter(p);
                product(&RINV(1, 1, mm), 1.0, 0.0);
                sum_to(p, q == p ? &DUM0(1, n) : dummy);
                if (q == p)
                    for (int i = 1; i <= 82; ++i) X(i, s(n) + 1) = X(i, s(n) + 1) + DUM0(i, n);
                if (mm == 1) break;
                if (q == p)
                    for (int i = 2; i <= 81; ++i) DUM2(i - 1) = DUM0(i, n) * AT(i - 1, s(n));
                gather_scatter(p);
                product(&RINV1(1, 1, mm - 1), 1.0, 0.0);
                sum_to(p, q == p ? &DUM0(1, n) : dummy);
                if (q == p)
                    for (int i = 1; i <= 82; ++i) DUM0(i, n) = X(i, s(n)) + DUM0(i, n);
            }
            if (p > 0) {
                if (q == p)
                    m.ierr = MPI_Send(&X(1, 2), 82, MPI_DOUBLE, m.nbr_s, 1, m.comm_cart);
                if (q == p - 1)
                    m.ierr = MPI_Recv(&X(1, 50), 82, MPI_DOUBLE, m.nbr_n, 1, m.comm_cart,
                                      &m.istatus);
            }
        }

        // Phase 3: every tile marches its segments from the corrected rows.
        if (q == 0)
            for (int i = 1; i <= 82; ++i) DUM0(i, 1) = 0.0;
        for (int n = 1; n <= 12; ++n) {
            for (int i = 1; i <= 82; ++i) X(i, s(n)) = DUM0(i, n);
            march(n);
        }

        // The halo of X from the neighbours' rows and columns, as a restart
        // rebuilds it from the interior it stores.  The next solve marches
        // from the free rows and their halo columns, and the halo the
        // distributed products left differs from the neighbours' values in
        // the last bits: without this a restarted run would not continue the
        // run it restarts.  Wall rows keep their values.
        t_start();
        comm::mpi_exch_2d_r8(X.data());
        t_stop();
    }
};

}  // namespace

void rep(CoefAL& AL, CoefAB& AB, CoefAC& AC, CoefAR& AR, CoefAT& AT, RinvT& RINV, Rinv1T& RINV1,
         Dum0T& DUM0, EpartT& EPART, Dum2T& DUM2, EallT& EALL, Coef& S, cnst::Tile2& X, IeT& IE) {
    March<true>{AL, AB, AC, AR, AT, RINV, RINV1, DUM0, EPART, DUM2, EALL, S, X, IE}.solve();
}

void rep2(CoefAL& AL, CoefAB& AB, CoefAC& AC, CoefAR& AR, CoefAT& AT, RinvT& RINV, Rinv1T& RINV1,
          Dum0T& DUM0, EpartT& EPART, Dum2T& DUM2, EallT& EALL, Coef& S, cnst::Tile2& X,
          IeT& IE) {
    March<false>{AL, AB, AC, AR, AT, RINV, RINV1, DUM0, EPART, DUM2, EALL, S, X, IE}.solve();
}

}  // namespace solver
