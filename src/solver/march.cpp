// Error-vector-propagation marching solver: the solve `rep` (and its untimed
// twin `rep2`), and the start-up that reads the operator and builds the
// segment table and the influence tables.  The derivation of the tables is
// written down in docs/marching.md; the comments below refer to its symbols.
#include <cblas.h>
#include <mpi.h>
#include <pnetcdf.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "io/infile.hpp"
#include "solver.hpp"
#include "util.hpp"
#include "var.hpp"

namespace solver {

using namespace var;

namespace {

constexpr int ng = cnst::imt;      // 320 global columns
constexpr int nrow = cnst::jmt;    // 288 global rows
constexpr int nch = var::nchunk;   // 54 residual values per process of a tile column
constexpr int nseg = 72;           // segments, 12 per tile row
constexpr const char* evp_file = "prepglo/data/evp.nc";
// A check solve whose relative residual exceeds this means the tables do not
// solve the equation to round-off.
constexpr double check_tol = 1.0e-8;

// ======================================================================== the solve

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

// ======================================================================== start-up

namespace {

// Every process stops together after process 0 has said why.
[[noreturn]] void fail(const std::string& why) {
    util::out0(" marching solver: " + why);
    util::stop(1);
}

// True on every process if `bad` is true on any.
bool any(bool bad) { return comm::any_failed(bad); }

std::string nc_message(int status) { return ncmpi_strerror(status); }

// The whole operator, gathered from all tiles.
constexpr int tile_vals = GlobalOp::tile_vals;
GlobalOp gop;

// Band storage of a 320 x 320 matrix with half-width w: B(i, d) is the entry
// of row i, column (i + d) mod 320, d = -w..w.
constexpr int wmax = 48;
constexpr int bw = 2 * wmax + 1;
struct Band {
    int w = 0;
    double v[ng][bw];
    double& at(int i, int d) { return v[i][d + wmax]; }
};
// Responses of segment m: end-row residual to free row (Rf) and junction row
// (Rj), end row to free row (Q) and junction row (P).
Band Rf, Rj, Qb, Pb;

// Rows J..E+1 of a homogeneous march (at most 50 rows), periodic in c.
double Y[52][ng];

int wrapc(int c) { return c < 0 ? c + ng : (c >= ng ? c - ng : c); }

// The segment tables of all tile rows, gathered for the build.
SegTables seg;

// The rows of segment m (1..72) in global numbering: junction J, end E.
void seg_rows(int m, int& J, int& E) {
    const int p = (m - 1) / 12, n = (m - 1) % 12 + 1;
    const int s = n == 1 ? 1 : seg(n - 1, p), e = seg(n, p);
    J = 48 * p + s - 1;
    E = 48 * p + e - 1;
}
// North coefficient of the junction row of segment m, column c, as the
// backward pass of the solve takes it (row s(n) of the segment's tile).
double junction_at(int m, int c) {
    const int p = (m - 1) / 12, n = (m - 1) % 12 + 1;
    if (n == 1) return gop.at1(c, p);
    int J, E;
    seg_rows(m, J, E);
    return gop.at(c, J);
}

// Homogeneous march of rows J + 2 .. E and the residual of row E with a zero
// row above it, as the solve does them (Y row h - J holds row h).
void march_rows(int J, int E, double* r) {
    for (int h = J + 1; h <= E - 1; ++h) {
        const double* y0 = Y[h - 1 - J];
        const double* y1 = Y[h - J];
        double* y2 = Y[h + 1 - J];
        for (int c = 0; c < ng; ++c)
            y2[c] = ((((0.0 - gop.coef(0, c, h) * y1[wrapc(c - 1)]) - gop.coef(1, c, h) * y0[c]) -
                      gop.coef(2, c, h) * y1[c]) -
                     gop.coef(3, c, h) * y1[wrapc(c + 1)]) /
                    gop.at(c, h);
    }
    const double* y0 = Y[E - 1 - J];
    const double* y1 = Y[E - J];
    for (int c = 0; c < ng; ++c)
        r[c] = (((0.0 - gop.coef(0, c, E) * y1[wrapc(c - 1)]) - gop.coef(1, c, E) * y0[c]) -
                gop.coef(2, c, E) * y1[c]) -
               gop.coef(3, c, E) * y1[wrapc(c + 1)];
}

// The four responses of segment m, each column k by marching pulses spaced
// widely enough apart that their footprints (half-width w) cannot overlap.
void responses(int m) {
    int J, E;
    seg_rows(m, J, E);
    const int w = E - J;
    int period = ng;
    for (int d = 2 * w + 1; d <= ng; ++d)
        if (ng % d == 0) {
            period = d;
            break;
        }
    Band* rb[2] = {&Rj, &Rf};
    Band* xb[2] = {&Pb, &Qb};
    double r[ng];
    for (int which = 0; which < 2; ++which) {  // 0: junction row, 1: free row
        rb[which]->w = w;
        xb[which]->w = w;
        for (int s0 = 0; s0 < period; ++s0) {
            for (int h = 0; h <= E + 1 - J; ++h) std::memset(Y[h], 0, sizeof Y[h]);
            for (int k = s0; k < ng; k += period) Y[which][k] = 1.0;
            march_rows(J, E, r);
            const double* xe = Y[E - J];
            for (int k = s0; k < ng; k += period)
                for (int d = -w; d <= w; ++d) {
                    const int i = wrapc(k + d);
                    rb[which]->at(i, -d) = r[i];
                    xb[which]->at(i, -d) = xe[i];
                }
        }
    }
}

// Dense 320 x 320 matrices, column-major: A[i + ng * k] is row i, column k.
constexpr int maxc = 14;                  // most columns of one process
double Kmat[ng * ng];                     // K_{m-1} = G1_{m-1} diag(t_m), on every process
double Mlu[ng * (ng + 1)];                // M_m, its LU factors, then the pivots and status
double Ytmp[ng * maxc];                   // K_{m-1} G_m for this process's columns
double Kown[ng * maxc];                   // this process's columns of K_m
double Gown[nseg][ng * maxc];             // this process's columns of every G_m
double G1own[nseg][ng * maxc];            // ... and of every G1_m (the last unused)
constexpr int mblk = 12;                  // segments per gather of the table columns
double Grecv[4][mblk * ng * maxc];        // those of the four processes of the tile row
int piv[ng];

// Columns of a process: its part of the chunk of its tile row.
void own_cols(int rank, int& c0, int& nc) {
    const int q = rank / 4, x = rank % 4;
    const int len = q < 5 ? nch : ng - 5 * nch;
    const int lo = len * x / 4, hi = len * (x + 1) / 4;
    c0 = nch * q + lo;
    nc = hi - lo;
}

// LU factorisation with partial pivoting of Mlu in place, in panels of 32
// columns; false on a zero or non-finite pivot.
bool lu_factor() {
    constexpr int nb = 32;
    double* a = Mlu;
    auto swap_rows = [&](int r1, int r2, int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            const double t = a[r1 + ng * j];
            a[r1 + ng * j] = a[r2 + ng * j];
            a[r2 + ng * j] = t;
        }
    };
    for (int kb = 0; kb < ng; kb += nb) {
        const int ke = kb + nb < ng ? kb + nb : ng;
        for (int k = kb; k < ke; ++k) {
            int pr = k;
            double big = std::fabs(a[k + ng * k]);
            for (int i = k + 1; i < ng; ++i)
                if (std::fabs(a[i + ng * k]) > big) {
                    big = std::fabs(a[i + ng * k]);
                    pr = i;
                }
            piv[k] = pr;
            if (!(big > 0.0) || !std::isfinite(big)) return false;
            if (pr != k) swap_rows(k, pr, kb, ke);
            const double rp = 1.0 / a[k + ng * k];
            double* ck = &a[ng * k];
            for (int i = k + 1; i < ng; ++i) ck[i] *= rp;
            for (int j = k + 1; j < ke; ++j) {
                double* cj = &a[ng * j];
                const double f = cj[k];
                if (f != 0.0)
                    for (int i = k + 1; i < ng; ++i) cj[i] -= ck[i] * f;
            }
        }
        for (int k = kb; k < ke; ++k)
            if (piv[k] != k) {
                swap_rows(k, piv[k], 0, kb);
                swap_rows(k, piv[k], ke, ng);
            }
        for (int j = ke; j < ng; ++j) {  // the panel's rows of U
            double* cj = &a[ng * j];
            for (int l = kb; l < ke; ++l) {
                const double f = cj[l];
                if (f != 0.0)
                    for (int i = l + 1; i < ke; ++i) cj[i] -= a[i + ng * l] * f;
            }
        }
        int j = ke;
        for (; j + 4 <= ng; j += 4) {  // the trailing rows, four columns at a time
            double* c0 = &a[ng * j];
            double* c1 = c0 + ng;
            double* c2 = c1 + ng;
            double* c3 = c2 + ng;
            for (int l = kb; l < ke; ++l) {
                const double* cl = &a[ng * l];
                const double f0 = c0[l], f1 = c1[l], f2 = c2[l], f3 = c3[l];
                for (int i = ke; i < ng; ++i) {
                    const double x = cl[i];
                    c0[i] -= x * f0;
                    c1[i] -= x * f1;
                    c2[i] -= x * f2;
                    c3[i] -= x * f3;
                }
            }
        }
        for (; j < ng; ++j) {
            double* cj = &a[ng * j];
            for (int l = kb; l < ke; ++l) {
                const double f = cj[l];
                const double* cl = &a[ng * l];
                for (int i = ke; i < ng; ++i) cj[i] -= cl[i] * f;
            }
        }
    }
    return true;
}

// B := M^-1 B for nc columns of B, with the factors in Mlu.
void lu_solve(double* b, int nc) {
    const double* a = Mlu;
    for (int k = 0; k < ng; ++k)
        if (piv[k] != k)
            for (int r = 0; r < nc; ++r) {
                double* x = b + ng * r;
                const double t = x[k];
                x[k] = x[piv[k]];
                x[piv[k]] = t;
            }
    for (int k = 0; k < ng; ++k) {
        const double* ck = &a[ng * k];
        for (int r = 0; r < nc; ++r) {
            double* x = b + ng * r;
            const double v = x[k];
            if (v != 0.0)
                for (int i = k + 1; i < ng; ++i) x[i] -= ck[i] * v;
        }
    }
    for (int k = ng - 1; k >= 0; --k) {
        const double* ck = &a[ng * k];
        for (int r = 0; r < nc; ++r) {
            double* x = b + ng * r;
            x[k] /= ck[k];
            const double v = x[k];
            if (v != 0.0)
                for (int i = 0; i < k; ++i) x[i] -= ck[i] * v;
        }
    }
}

// y := B x for a band matrix B.
void band_mul(Band& B, const double* x, double* y) {
    const int w = B.w;
    for (int i = 0; i < ng; ++i) {
        double s = 0.0;
        for (int d = -w; d <= w; ++d) s += B.at(i, d) * x[wrapc(i + d)];
        y[i] = s;
    }
}

// Global column (0-based) of tile point i (1..82) of tile column x.
int gcol(int x, int i) { return ((80 * x + i - 2) % ng + ng) % ng; }

// The table tiles of this process, segments m0 .. m0 + 11, from the gathered
// columns of its tile row: T(kk, i) is entry (gcol(x, i), chunk column kk) of
// the segment's matrix.
void fill_tiles(bool junction, int m0) {
    const int q = mpicomm.myid_y, x = mpicomm.myid_x;
    const int nt = junction ? nseg - 1 : nseg;
    for (int m = m0; m < m0 + mblk && m <= nt; ++m) {
        double* T = junction ? &sevp.RINV1(1, 1, m) : &sevp.RINV(1, 1, m);
        for (int k = 0; k < nch * 82; ++k) T[k] = 0.0;
        for (int xs = 0; xs < 4; ++xs) {
            int c0, nc;
            own_cols(4 * q + xs, c0, nc);
            for (int l = 0; l < nc; ++l) {
                const int kk = c0 + l - nch * q;  // 0-based chunk column
                const double* col = &Grecv[xs][(m - m0) * ng * maxc + ng * l];
                for (int i = 1; i <= 82; ++i) T[kk + nch * (i - 1)] = col[gcol(x, i)];
            }
        }
    }
}

// The recursion over the 72 segments (docs/marching.md):
//   M_m  = -(Rf_m + Rj_m K_{m-1}),   G_m  = M_m^-1,
//   G1_m = -(Q_m + P_m K_{m-1}) G_m, K_m  = G1_m diag(t_{m+1}),  K_0 = 0.
// Process 0 factorises M_m; every process then solves for its share of the
// columns; at the end the columns of each tile row's chunk are gathered along
// the row into the table tiles.  Returns the first segment whose matrix is
// singular, or 0.
int build_tables() {
    auto& mc = mpicomm;
    int c0, nc;
    own_cols(mc.myid, c0, nc);
    static int cnt_cart[cnst::ng0], dsp_cart[cnst::ng0];
    for (int r = 0; r < cnst::ng0; ++r) {
        int a, b;
        own_cols(r, a, b);
        cnt_cart[r] = b * ng;
        dsp_cart[r] = a * ng;
    }
    double u[ng], v[ng];
    for (int m = 1; m <= nseg; ++m) {
        responses(m);
        if (mc.myid == 0) {
            for (int k = 0; k < ng; ++k) {
                double* col = &Mlu[ng * k];
                for (int i = 0; i < ng; ++i) {
                    double s = 0.0;
                    if (m > 1)
                        for (int d = -Rj.w; d <= Rj.w; ++d)
                            s += Rj.at(i, d) * Kmat[wrapc(i + d) + ng * k];
                    const int dk = ((k - i) % ng + ng) % ng;
                    const int dd = dk <= Rf.w ? dk : (dk >= ng - Rf.w ? dk - ng : ng);
                    const double rf = dd != ng ? Rf.at(i, dd) : 0.0;
                    col[i] = -(rf + s);
                }
            }
            const bool ok = lu_factor();
            for (int k = 0; k < ng; ++k) Mlu[ng * ng + k] = piv[k];
            Mlu[ng * ng] = ok ? Mlu[ng * ng] : -1.0;
        }
        comm::broadcast(Mlu, ng * (ng + 1));
        if (Mlu[ng * ng] < 0.0) return m;
        for (int k = 0; k < ng; ++k) piv[k] = static_cast<int>(Mlu[ng * ng + k]);
        double* g = Gown[m - 1];
        for (int l = 0; l < nc; ++l)
            for (int i = 0; i < ng; ++i) g[ng * l + i] = i == c0 + l ? 1.0 : 0.0;
        lu_solve(g, nc);
        if (m == nseg) break;
        if (m > 1) {
            for (int k = 0; k < ng * nc; ++k) Ytmp[k] = 0.0;
            for (int j = 0; j < ng; ++j) {
                const double* kc = &Kmat[ng * j];
                for (int l = 0; l < nc; ++l) {
                    const double f = g[ng * l + j];
                    if (f == 0.0) continue;
                    double* y = &Ytmp[ng * l];
                    for (int i = 0; i < ng; ++i) y[i] += kc[i] * f;
                }
            }
        }
        for (int l = 0; l < nc; ++l) {
            double* g1 = &G1own[m - 1][ng * l];
            band_mul(Qb, &g[ng * l], u);
            if (m > 1) {
                band_mul(Pb, &Ytmp[ng * l], v);
                for (int i = 0; i < ng; ++i) g1[i] = -(u[i] + v[i]);
            } else {
                for (int i = 0; i < ng; ++i) g1[i] = -u[i];
            }
            const double t = junction_at(m + 1, c0 + l);
            for (int i = 0; i < ng; ++i) Kown[ng * l + i] = g1[i] * t;
        }
        mc.ierr = MPI_Allgatherv(Kown, nc * ng, MPI_DOUBLE, Kmat, cnt_cart, dsp_cart, MPI_DOUBLE,
                                 mc.comm_cart);
    }
    for (int m0 = 1; m0 <= nseg; m0 += mblk) {
        mc.ierr = MPI_Allgather(Gown[m0 - 1], mblk * ng * maxc, MPI_DOUBLE, Grecv,
                                mblk * ng * maxc, MPI_DOUBLE, mc.comm_x);
        fill_tiles(false, m0);
        mc.ierr = MPI_Allgather(G1own[m0 - 1], mblk * ng * maxc, MPI_DOUBLE, Grecv,
                                mblk * ng * maxc, MPI_DOUBLE, mc.comm_x);
        fill_tiles(true, m0);
    }
    return 0;
}

// A deterministic test field on the global grid, zero on the wall rows.
double check_field(int c, int g) {
    if (g < 1 || g > nrow) return 0.0;
    c = wrapc(c);
    std::uint64_t z = static_cast<std::uint64_t>(g) * 1000003u + static_cast<std::uint64_t>(c) +
                      0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0) - 0.5;
}

cnst::Tile2 Xchk;
cnst::Int2 Schk;

// Solves for a known field and returns the global relative residual of the
// result, halos included as the solve returns them.
double check_solve() {
    auto& mc = mpicomm;
    auto& v = sevp;
    // tile point (i, j) is global column x0 + i (0-based) and row y0 + j
    const int x0 = 80 * mc.myid_x - 2, y0 = 48 * mc.myid_y - 1;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            const int c = x0 + i, g = y0 + j;
            Schk(i - 1, j - 1) = ((((v.AB(i - 1, j - 1) * check_field(c, g - 1) +
                                     v.AL(i - 1, j - 1) * check_field(c - 1, g)) +
                                    v.AC(i - 1, j - 1) * check_field(c, g)) +
                                   v.AR(i - 1, j - 1) * check_field(c + 1, g)) +
                                  v.AT(i - 1, j) * check_field(c, g + 1));
        }
    for (double& a : Xchk) a = 0.0;
    rep(v.AL, v.AB, v.AC, v.AR, v.AT, v.RINV, v.RINV1, v.DUM0, v.EPART, v.DUM2, v.EALL, Schk,
        Xchk, v.IE);
    double loc[2] = {0.0, 0.0}, glo[2] = {0.0, 0.0};
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            const double r = Schk(i - 1, j - 1) -
                             ((((v.AB(i - 1, j - 1) * Xchk(i, j - 1) +
                                 v.AL(i - 1, j - 1) * Xchk(i - 1, j)) +
                                v.AC(i - 1, j - 1) * Xchk(i, j)) +
                               v.AR(i - 1, j - 1) * Xchk(i + 1, j)) +
                              v.AT(i - 1, j) * Xchk(i, j + 1));
            loc[0] += r * r;
            loc[1] += Schk(i - 1, j - 1) * Schk(i - 1, j - 1);
        }
    comm::global_sum(loc, glo, 2);
    return std::sqrt(glo[0] / glo[1]);
}

// Reads one operator variable of the tile; a failure stops every process.
void read_var(int ncid, const char* name, int rows, double* buf) {
    auto& mc = mpicomm;
    int varid = -1;
    int st = ncmpi_inq_varid(ncid, name, &varid);
    if (any(st != NC_NOERR))
        fail(std::string("variable \"") + name + "\" not found in " + evp_file + ": " +
             nc_message(st));
    int ndims = 0;
    int dimids[2] = {0, 0};
    MPI_Offset len[2] = {0, 0};
    st = ncmpi_inq_varndims(ncid, varid, &ndims);
    bool small = st != NC_NOERR || ndims != 2;
    if (!small) {
        st = ncmpi_inq_vardimid(ncid, varid, dimids);
        for (int d = 0; d < 2 && st == NC_NOERR; ++d) st = ncmpi_inq_dimlen(ncid, dimids[d], &len[d]);
        small = st != NC_NOERR || len[1] < ng || len[0] < 6 * rows;
    }
    if (any(small))
        fail(std::string("variable \"") + name + "\" of " + evp_file + " is not a 2-d field of " +
             std::to_string(ng) + " x " + std::to_string(6 * rows) + " values");
    const std::int64_t start[2] = {80LL * mc.myid_x + 1, static_cast<std::int64_t>(rows) * mc.myid_y + 1};
    const std::int64_t count[2] = {80, rows};
    st = io::get_input(ncid, varid, 2, start, count, buf);
    if (any(st != NC_NOERR))
        fail(std::string("cannot read variable \"") + name + "\" of " + evp_file + ": " +
             nc_message(st));
}

// Gathers the tiles of the operator in sevp into gop on every process.
void gather_operator() {
    auto& mc = mpicomm;
    auto& v = sevp;
    const Coef* const coefs[4] = {&v.AL, &v.AB, &v.AC, &v.AR};
    for (int k = 0; k < 4; ++k)
        std::memcpy(&gop.tiles[mc.myid][k * 3840], coefs[k]->data(), 3840 * sizeof(double));
    std::memcpy(&gop.tiles[mc.myid][4 * 3840], v.AT.data(), 3920 * sizeof(double));
    mc.ierr = MPI_Allgather(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, gop.tiles, tile_vals, MPI_DOUBLE,
                            mc.comm_cart);
}

// Stops the run unless the operator in sevp (gathered in gop) is finite, the
// leading row of AT repeats the row below and, with `marched`, no north
// coefficient that the march divides by is zero.
void check_operator(bool marched) {
    auto& mc = mpicomm;
    auto& v = sevp;
    // non-finite, zero AT, AT row 1 unlike the row below, empty equation
    long long nbad[4] = {0, 0, 0, 0};
    long long first[4] = {-1, -1, -1, -1};
    auto note = [&](int k, int c, int g) {
        if (nbad[k]++ == 0) first[k] = static_cast<long long>(g) * ng + c;
    };
    // tile point (i, j) is global column cx + i (0-based) and row gy + j
    const int cx = 80 * mc.myid_x - 2, gy = 48 * mc.myid_y - 1;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i)
            if (!(std::isfinite(v.AL(i - 1, j - 1)) && std::isfinite(v.AB(i - 1, j - 1)) &&
                  std::isfinite(v.AC(i - 1, j - 1)) && std::isfinite(v.AR(i - 1, j - 1)) &&
                  std::isfinite(v.AT(i - 1, j))))
                note(0, cx + i, gy + j);
            else if (v.AL(i - 1, j - 1) == 0.0 && v.AB(i - 1, j - 1) == 0.0 &&
                     v.AC(i - 1, j - 1) == 0.0 && v.AR(i - 1, j - 1) == 0.0 &&
                     v.AT(i - 1, j) == 0.0)
                note(3, cx + i, gy + j);
    if (marched)
        for (int n = 1; n <= 12; ++n) {
            const int s = n == 1 ? 1 : v.IE(n - 1);
            for (int j = s + 1; j <= v.IE(n) - 1; ++j)
                for (int i = 2; i <= 81; ++i)
                    if (v.AT(i - 1, j) == 0.0) note(1, cx + i, gy + j);
        }
    if (mc.myid_y > 0)
        for (int i = 2; i <= 81; ++i) {
            const int c = 80 * mc.myid_x + i - 2;
            if (!(v.AT(i - 1, 1) == gop.at(c, 48 * mc.myid_y))) note(2, c, 48 * mc.myid_y);
        }
    long long tot[4], mn[4];
    comm::global_sum(nbad, tot, 4);
    for (int k = 0; k < 4; ++k)
        if (first[k] < 0) first[k] = static_cast<long long>(nrow + 2) * ng;
    comm::global_min(first, mn, 4);
    auto where = [&](int k) {
        return std::to_string(tot[k]) + " point(s), the first at global column " +
               std::to_string(mn[k] % ng + 1) + ", row " + std::to_string(mn[k] / ng);
    };
    if (tot[0] > 0)
        fail(std::string("the operator of ") + evp_file + " is not finite at " + where(0));
    if (tot[3] > 0)
        fail(std::string("the operator of ") + evp_file + " has an empty equation (all five "
             "coefficients zero) at " + where(3));
    if (tot[1] > 0)
        fail(std::string("the north coefficient \"at\" of ") + evp_file + " is zero at " +
             where(1) + "; the equation cannot be marched northward there");
    if (tot[2] > 0)
        fail(std::string("the leading row of \"at\" in ") + evp_file +
             " differs from the last row of the tile row below at " + where(2));
}


double check_res = 0.0;  // the relative residual of the last test solve

// Builds the tables for the operator and segment table in sevp and checks
// them by a test solve; returns why they cannot be used, or "".
std::string try_build() {
    auto& mc = mpicomm;
    auto& v = sevp;
    bool badie = v.IE(12) != 49 || v.IE(1) < 2;
    for (int n = 2; n <= 12; ++n) badie = badie || v.IE(n) <= v.IE(n - 1);
    // the four tiles of a tile row march together: one table per tile row
    static var::i4 all[cnst::ng0][12];
    mc.ierr = MPI_Allgather(&v.IE(1), 12, MPI_INT, all, 12, MPI_INT, mc.comm_cart);
    for (int r = 0; r < cnst::ng0; ++r)
        for (int n = 1; n <= 12; ++n) {
            badie = badie || all[r][n - 1] != all[4 * (r / 4)][n - 1];
            seg(n, r / 4) = all[r][n - 1];
        }
    if (any(badie))
        fail("the segment table must rise strictly from row 2 or above to row 49, the same in "
             "every tile of a tile row");

    gather_operator();
    check_operator(true);

    const int bad = build_tables();
    if (bad != 0)
        return "the influence tables cannot be built: the end-row matrix of segment " +
               std::to_string(bad) + " is singular (is the operator singular?)";
    const double res = check_solve();
    check_res = res;
    if (!(res <= check_tol)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3e", res);
        return std::string("the influence tables cannot be built to round-off: a test solve "
                           "leaves a relative residual of ") +
               buf + "; the operator of " + evp_file +
               " is singular or too ill-conditioned for marching in segments";
    }
    return "";
}

GlobalOp read_op;  // the operator as read, for a second derivation

// Derives the marched operator with the tables ie from read_op into sevp.
OperatorChange derive(const SegTables& ie) {
    auto& mc = mpicomm;
    auto& v = sevp;
    std::memcpy(gop.tiles, read_op.tiles, sizeof gop.tiles);
    const OperatorChange ch = derive_marching_operator(gop, ie);
    std::memcpy(v.AC.data(), &gop.tiles[mc.myid][2 * 3840], 3840 * sizeof(double));
    std::memcpy(v.AT.data(), &gop.tiles[mc.myid][4 * 3840], 3920 * sizeof(double));
    for (int n = 1; n <= 12; ++n) v.IE(n) = ie(n, mc.myid_y);
    return ch;
}

}  // namespace

void init_marching() {
    auto& mc = mpicomm;
    auto& v = sevp;
    int ncid = -1;
    int st = io::open_input(evp_file, &ncid);
    if (any(st != NC_NOERR)) fail(std::string("cannot open ") + evp_file + ": " + nc_message(st));
    read_var(ncid, "al", 48, v.AL.data());
    read_var(ncid, "ar", 48, v.AR.data());
    read_var(ncid, "ab", 48, v.AB.data());
    read_var(ncid, "ac", 48, v.AC.data());
    read_var(ncid, "at", 49, v.AT.data());
    mc.ierr = ncmpi_close(ncid);

    // The operator marched: the one read, with the changes the march needs.
    // The segment tables are chosen first, so that the rows with zero north
    // coefficients are not marched; if those tables fail the test solve (long
    // segments at high latitudes can be unstable), the uniform tables of
    // four-row segments and small faces are used instead.
    for (int n = 1; n <= 12; ++n) v.IE(n) = 4 * n + 1;
    gather_operator();
    check_operator(false);
    std::memcpy(read_op.tiles, gop.tiles, sizeof gop.tiles);
    const SegTables uni = uniform_segments();
    SegTables ie = choose_segments(read_op);
    OperatorChange ch = derive(ie);
    std::string why = try_build();
    bool same = true;
    for (int q = 0; q < 6; ++q)
        for (int n = 1; n <= 12; ++n) same = same && ie(n, q) == uni(n, q);
    if (!why.empty() && !same) {
        ie = uni;
        ch = derive(ie);
        why = try_build();
    }
    int rows = 0;
    for (int q = 0; q < 6; ++q) {
        bool d = false;
        for (int n = 1; n <= 12; ++n) d = d || ie(n, q) != uni(n, q);
        rows += d;
    }
    std::string line = " marching operator: ";
    if (rows == 0 && ch.faces == 0 && ch.pins == 0) {
        line += std::string("as read from ") + evp_file + ", segments of four rows";
    } else {
        char buf[200];
        std::snprintf(buf, sizeof buf, "segment table chosen in %d tile row(s), %d zero north "
                      "coefficient(s) of marched rows set to %.0e of the centre, ", rows,
                      ch.faces, open_face_frac);
        line += buf;
        if (ch.pins == 0) {
            line += "no point pinned";
        } else {
            std::snprintf(buf, sizeof buf, "%d point(s) pinned (centre doubled), the first at "
                          "global column %d, row %d", ch.pins, ch.pin_col + 1, ch.pin_row);
            line += buf;
        }
    }
    if (why.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "; test solve residual %.1e", check_res);
        line += buf;
    }
    util::out0(line);
    if (!why.empty()) fail(why);
}

void build_marching_tables() {
    const std::string why = try_build();
    if (!why.empty()) fail(why);
}

}  // namespace solver
