// The influence tables of the marching solver (docs/marching.md): the four
// banded responses of each segment, marched from combs of pulses, and the
// recursion over the 72 segments that turns them into the whole matrices
// G_m and G1_m, cut by rows among the members of the solve's team.

#include <sys/mman.h>

#include <cstring>
#include <string>

#include "comm.hpp"
#include "solver/march.hpp"
#include "var.hpp"

namespace solver {

namespace {

constexpr int ng = cnst::imt;     // 320 global columns
constexpr int nch = var::nchunk;  // 54 residual values per process of a tile column
constexpr int nseg = 72;          // segments, 12 per tile row

// Band storage of a 320 x 320 matrix with half-width w: B(i, d) is the entry
// of row i, column (i + d) mod 320, d = -w..w.
constexpr int wmax = 48;
constexpr int bw = 2 * wmax + 1;
struct Band {
    int w = 0;
    double v[ng][bw];
    double& at(int i, int d) { return v[i][d + wmax]; }
    double at(int i, int d) const { return v[i][d + wmax]; }
};

// Responses of one segment: end-row residual to free row (Rf) and junction
// row (Rj), end row to free row (Q) and junction row (P).
struct Responses {
    Band Rf, Rj, Q, P;
};

// Rows J..E+1 of a homogeneous march (at most 50 rows), periodic in c.
using MarchRows = double[52][ng];

// Dense 320 x 320 matrices are column-major: A[i + ng * k] is row i, column k.
constexpr int maxc = 14;  // most columns of one process

// The work space of the build (about 8 MB), a Scratch for the build.
struct TableWork {
    Responses resp;                     // of the segment being worked on
    MarchRows Y;                        // its marches
    double Kmat[ng * ng];               // K_{m-1} = G1_{m-1} diag(t_m), on every process
    double Mlu[ng * (ng + 1)];          // M_m, its LU factors, then the pivots and status
    int piv[ng];                        // the pivots, as every process has them
    double Ytmp[ng * maxc];             // K_{m-1} G_m for this process's columns
    double Kown[ng * maxc];             // this process's columns of K_m
    double Gown[nseg][ng * maxc];       // this process's columns of every G_m
    double G1own[nseg][ng * maxc];      // ... and of every G1_m (the last unused)
};

// The rows of segment m (1..72) in global numbering: junction J, end E.
void seg_rows(const SegTables& seg, int m, int& J, int& E) {
    const int p = (m - 1) / 12, n = (m - 1) % 12 + 1;
    const int s = n == 1 ? 1 : seg(n - 1, p), e = seg(n, p);
    J = 48 * p + s - 1;
    E = 48 * p + e - 1;
}
// North coefficient of the junction row of segment m, column c, as the
// backward pass of the solve takes it (row s(n) of the segment's tile).
double junction_at(const GlobalOp& op, const SegTables& seg, int m, int c) {
    const int p = (m - 1) / 12, n = (m - 1) % 12 + 1;
    if (n == 1) return op.at1(c, p);
    int J, E;
    seg_rows(seg, m, J, E);
    return op.at(c, J);
}

// Homogeneous march of rows J + 2 .. E and the residual of row E with a zero
// row above it, as the solve does them (Y row h - J holds row h).
void march_rows(const GlobalOp& op, MarchRows& Y, int J, int E, double* r) {
    for (int h = J + 1; h <= E - 1; ++h) {
        const double* y0 = Y[h - 1 - J];
        const double* y1 = Y[h - J];
        double* y2 = Y[h + 1 - J];
        for (int c = 0; c < ng; ++c)
            y2[c] = ((((0.0 - op.coef(0, c, h) * y1[wrapc(c - 1)]) - op.coef(1, c, h) * y0[c]) -
                      op.coef(2, c, h) * y1[c]) -
                     op.coef(3, c, h) * y1[wrapc(c + 1)]) /
                    op.at(c, h);
    }
    const double* y0 = Y[E - 1 - J];
    const double* y1 = Y[E - J];
    for (int c = 0; c < ng; ++c)
        r[c] = (((0.0 - op.coef(0, c, E) * y1[wrapc(c - 1)]) - op.coef(1, c, E) * y0[c]) -
                op.coef(2, c, E) * y1[c]) -
               op.coef(3, c, E) * y1[wrapc(c + 1)];
}

// The four responses of segment m, each column k by marching pulses spaced
// widely enough apart that their footprints (half-width w) cannot overlap.
void responses(const GlobalOp& op, const SegTables& seg, int m, Responses& out, MarchRows& Y) {
    int J, E;
    seg_rows(seg, m, J, E);
    const int w = E - J;
    int period = ng;
    for (int d = 2 * w + 1; d <= ng; ++d)
        if (ng % d == 0) {
            period = d;
            break;
        }
    Band* rb[2] = {&out.Rj, &out.Rf};
    Band* xb[2] = {&out.P, &out.Q};
    double r[ng];
    for (int which = 0; which < 2; ++which) {  // 0: junction row, 1: free row
        rb[which]->w = w;
        xb[which]->w = w;
        for (int s0 = 0; s0 < period; ++s0) {
            for (int h = 0; h <= E + 1 - J; ++h) std::memset(Y[h], 0, sizeof Y[h]);
            for (int k = s0; k < ng; k += period) Y[which][k] = 1.0;
            march_rows(op, Y, J, E, r);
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

// M_m = -(Rf_m + Rj_m K_{m-1}) into the column-major a (K_0 = 0: m = 1 leaves
// out the product).
void end_row_matrix(const Responses& rs, const double* Kmat, int m, double* a) {
    const Band& Rf = rs.Rf;
    const Band& Rj = rs.Rj;
    for (int k = 0; k < ng; ++k) {
        double* col = &a[ng * k];
        for (int i = 0; i < ng; ++i) {
            double s = 0.0;
            if (m > 1)
                for (int d = -Rj.w; d <= Rj.w; ++d) s += Rj.at(i, d) * Kmat[wrapc(i + d) + ng * k];
            const int dk = ((k - i) % ng + ng) % ng;
            const int dd = dk <= Rf.w ? dk : (dk >= ng - Rf.w ? dk - ng : ng);
            const double rf = dd != ng ? Rf.at(i, dd) : 0.0;
            col[i] = -(rf + s);
        }
    }
}

// Columns of a process: its part of the chunk of its tile row.
void own_cols(int rank, int& c0, int& nc) {
    const int q = rank / 4, x = rank % 4;
    const int len = q < 5 ? nch : ng - 5 * nch;
    const int lo = len * x / 4, hi = len * (x + 1) / 4;
    c0 = nch * q + lo;
    nc = hi - lo;
}

// y := B x for a band matrix B.
void band_mul(const Band& B, const double* x, double* y) {
    const int w = B.w;
    for (int i = 0; i < ng; ++i) {
        double s = 0.0;
        for (int d = -w; d <= w; ++d) s += B.at(i, d) * x[wrapc(i + d)];
        y[i] = s;
    }
}

}  // namespace

void* map_pages(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        march_fail("no memory for " + std::to_string(bytes) + " bytes of start-up work space");
    return p;
}

void unmap_pages(void* p, std::size_t bytes) { munmap(p, bytes); }

// The recursion over the 72 segments (docs/marching.md):
//   M_m  = -(Rf_m + Rj_m K_{m-1}),   G_m  = M_m^-1,
//   G1_m = -(Q_m + P_m K_{m-1}) G_m, K_m  = G1_m diag(t_{m+1}),  K_0 = 0.
// Process 0 factorises M_m; every process then solves for its share of the
// columns; at the end each member of the solve's team takes its rows of every
// process's columns.
int build_tables(const GlobalOp& op, const SegTables& seg) {
    auto& mc = var::mpicomm;
    Scratch<TableWork> space;
    TableWork& w = *space;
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
        responses(op, seg, m, w.resp, w.Y);
        if (mc.myid == 0) {
            end_row_matrix(w.resp, w.Kmat, m, w.Mlu);
            const bool ok = lu_factor(ng, w.Mlu, w.piv);
            for (int k = 0; k < ng; ++k) w.Mlu[ng * ng + k] = w.piv[k];
            w.Mlu[ng * ng] = ok ? w.Mlu[ng * ng] : -1.0;
        }
        comm::broadcast(w.Mlu, ng * (ng + 1));
        if (w.Mlu[ng * ng] < 0.0) return m;
        for (int k = 0; k < ng; ++k) w.piv[k] = static_cast<int>(w.Mlu[ng * ng + k]);
        double* g = w.Gown[m - 1];
        for (int l = 0; l < nc; ++l)
            for (int i = 0; i < ng; ++i) g[ng * l + i] = i == c0 + l ? 1.0 : 0.0;
        lu_solve(ng, w.Mlu, w.piv, g, nc);
        if (m == nseg) break;
        if (m > 1) {
            for (int k = 0; k < ng * nc; ++k) w.Ytmp[k] = 0.0;
            for (int j = 0; j < ng; ++j) {
                const double* kc = &w.Kmat[ng * j];
                for (int l = 0; l < nc; ++l) {
                    const double f = g[ng * l + j];
                    if (f == 0.0) continue;
                    double* y = &w.Ytmp[ng * l];
                    for (int i = 0; i < ng; ++i) y[i] += kc[i] * f;
                }
            }
        }
        for (int l = 0; l < nc; ++l) {
            double* g1 = &w.G1own[m - 1][ng * l];
            band_mul(w.resp.Q, &g[ng * l], u);
            if (m > 1) {
                band_mul(w.resp.P, &w.Ytmp[ng * l], v);
                for (int i = 0; i < ng; ++i) g1[i] = -(u[i] + v[i]);
            } else {
                for (int i = 0; i < ng; ++i) g1[i] = -u[i];
            }
            const double t = junction_at(op, seg, m + 1, c0 + l);
            for (int i = 0; i < ng; ++i) w.Kown[ng * l + i] = g1[i] * t;
        }
        comm::allgatherv(w.Kown, nc * ng, w.Kmat, cnt_cart, dsp_cart);
    }
    // Every member of the solve's team (march_team.cpp) takes its rows c0 ..
    // c1 - 1 of every process's columns, matrix by matrix, into its own
    // tables ([column][row - c0] for each matrix).
    MarchGrid& mg = march_grid;
    const int team = mg.n;
    static int scnt[cnst::ng0], sdsp[cnst::ng0], rcnt[cnst::ng0], rdsp[cnst::ng0];
    static double send[ng * maxc];
    int r0[cnst::ng0], r1[cnst::ng0];
    for (int r = 0; r < cnst::ng0; ++r) {
        r0[r] = r1[r] = 0;
        if (r < team) my_columns(r, team, r0[r], r1[r]);
    }
    int off = 0;
    for (int r = 0; r < cnst::ng0; ++r) {
        scnt[r] = nc * (r1[r] - r0[r]);
        sdsp[r] = off;
        off += scnt[r];
    }
    const bool member = mg.k >= 0;
    const long wk = member ? mg.c1 - mg.c0 : 0;
    for (int r = 0; r < cnst::ng0; ++r) {
        int a, b;
        own_cols(r, a, b);
        rcnt[r] = static_cast<int>(b * wk);
        rdsp[r] = static_cast<int>(a * wk);
    }
    const std::size_t mat = static_cast<std::size_t>(ng) * wk;
    mg.G.assign(nseg * mat, 0.0);
    mg.G1.assign((nseg - 1) * mat, 0.0);
    for (int junction = 0; junction <= 1; ++junction)
        for (int m = 1; m <= nseg - junction; ++m) {
            const double* own = junction ? w.G1own[m - 1] : w.Gown[m - 1];
            for (int r = 0; r < team; ++r)
                for (int l = 0; l < nc; ++l)
                    std::memcpy(send + sdsp[r] + l * (r1[r] - r0[r]), own + ng * l + r0[r],
                                (r1[r] - r0[r]) * sizeof(double));
            double* M = (junction ? mg.G1.data() : mg.G.data()) + (m - 1) * mat;
            comm::alltoallv(send, scnt, sdsp, M, rcnt, rdsp);
        }
    return 0;
}

}  // namespace solver
