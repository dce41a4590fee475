// The marching solve of the whole grid (docs/marching.md, "The solve"): the
// 24 tiles' arrays as the tiles hold them, halos included, marched and
// corrected in the order and with the arithmetic of the distributed form, in
// which each of 72 segments waited on the one before; shared by the members
// of a team (march_team.cpp), each forming its own columns of every product.
// No MPI.
#include <cstring>

#include "solver/march.hpp"

namespace solver {

namespace {

constexpr int ng = cnst::imt;     // 320 global columns
constexpr int nch = var::nchunk;  // 54 values of the residual row per chunk
constexpr int nq = 6;             // tile rows, and chunks of a residual row
constexpr int nx = 4;             // tiles of a tile row

// Global column (0-based) of tile point i (1..82) of tile column x.
inline int gcol(int x, int i) { return (80 * x + i - 2 + ng) % ng; }

struct Solve {
    MarchGrid& g;
    const int p;  // the tile row worked on (phases 1 and 2)
    // one residual row of the tile row (EALL) and the chunk sums of a product
    double* eall;
    double (*acc)[ng];

    int s(int q, int n) const { return n == 1 ? 1 : (*g.ie)(n - 1, q); }
    int e(int q, int n) const { return (*g.ie)(n, q); }
    static int t(int x, int q) { return 4 * q + x; }

    // The arrays of tile k that its equations read.
    struct Tile {
        cnst::Tile2& X;
        Coef& S;
        CoefAL& AL;
        CoefAB& AB;
        CoefAC& AC;
        CoefAR& AR;
        CoefAT& AT;
    };
    Tile tile(int k) const { return {g.X[k], g.S[k], g.AL[k], g.AB[k], g.AC[k], g.AR[k], g.AT[k]}; }

    // March segment n of every tile of tile row q: rows s(n) + 2 .. e(n) from
    // the equations of rows s(n) + 1 .. e(n) - 1, each new row's end values
    // then taken from the neighbouring tiles (periodic west-east).
    void march(int q, int n) {
        for (int j = s(q, n); j <= e(q, n) - 2; ++j) {
            for (int x = 0; x < nx; ++x) {
                auto [X, S, AL, AB, AC, AR, AT] = tile(t(x, q));
                for (int i = 2; i <= 81; ++i)
                    X(i, j + 2) = ((((S(i - 1, j) - AL(i - 1, j) * X(i - 1, j + 1)) -
                                     AB(i - 1, j) * X(i, j)) -
                                    AC(i - 1, j) * X(i, j + 1)) -
                                   AR(i - 1, j) * X(i + 1, j + 1)) /
                                  AT(i - 1, j + 1);
            }
            for (int x = 0; x < nx; ++x) {
                g.X[t(x, q)](82, j + 2) = g.X[t((x + 1) % nx, q)](2, j + 2);
                g.X[t(x, q)](1, j + 2) = g.X[t((x + nx - 1) % nx, q)](81, j + 2);
            }
        }
    }

    // Residual of the equation of row r of every tile of tile row p, gathered
    // as the residual row: eall[80 x + i - 2] for point i of tile x.
    void residual(int r) {
        for (int x = 0; x < nx; ++x) {
            auto [X, S, AL, AB, AC, AR, AT] = tile(t(x, p));
            for (int i = 2; i <= 81; ++i)
                eall[80 * x + i - 2] = ((((S(i - 1, r - 1) - AL(i - 1, r - 1) * X(i - 1, r)) -
                                          AB(i - 1, r - 1) * X(i, r - 1)) -
                                         AC(i - 1, r - 1) * X(i, r)) -
                                        AR(i - 1, r - 1) * X(i + 1, r)) -
                                       AT(i - 1, r) * X(i, r + 1);
        }
    }

    // The product of one table with the residual row, chunk by chunk: acc[q][c]
    // = sum over k = 0..53 of M(c, 54 q + k) eall[54 q + k], summed from k = 0
    // in order (the order of each tile's dot product), for the columns c0 ..
    // c1 - 1, from the rows c0 .. c1 - 1 of M (M[w col + c - c0], w = c1 - c0).
    // The chunk's padding beyond column 319 adds exact zeros and is left out.
    void product(const double* M, int c0, int c1) {
        const long w = c1 - c0;
        for (int q = 0; q < nq; ++q) {
            double* a = acc[q];
            for (int c = c0; c < c1; ++c) a[c] = 0.0;
            for (int k = 0; k < nch; ++k) {
                const int col = nch * q + k;
                if (col >= ng) break;
                const double ek = eall[col];
                const double* m = M + w * col;
                for (int c = c0; c < c1; ++c) a[c] = a[c] + m[c - c0] * ek;
            }
        }
    }

    // Tile (x, q)'s share of the product at its point i, as it was formed
    // there: y := a * sum + b * y with the process's own y (here `y`) only
    // where b = 1 (on the root row's process), else from zero.
    double share(int q, int x, int i, double a, bool own, double y) const {
        const double base = own ? y : 0.0;
        return base + a * acc[q][gcol(x, i)];
    }

    // The six shares of tile column x at point i summed as the reduction to
    // tile row `root` summed them: v_j the share of tile row (root + j) mod 6,
    // ((v0 + ((v1 + v3) + v5)) + (v2 + v4)); tile row `yrow` adds its own y.
    double sum_to(int root, int x, int i, double a, int yrow, double y) const {
        double v[nq];
        for (int j = 0; j < nq; ++j) {
            const int q = (root + j) % nq;
            v[j] = share(q, x, i, a, q == yrow, y);
        }
        return (v[0] + ((v[1] + v[3]) + v[5])) + (v[2] + v[4]);
    }
};

}  // namespace

void load_march_grid(const GlobalOp& op, const SegTables& seg) {
    MarchGrid& g = march_grid;
    for (int r = 0; r < cnst::ng0; ++r) {
        const double* t = op.tiles[r];
        std::memcpy(g.AL[r].data(), t, cnst::ntile * sizeof(double));
        std::memcpy(g.AB[r].data(), t + cnst::ntile, cnst::ntile * sizeof(double));
        std::memcpy(g.AC[r].data(), t + 2 * cnst::ntile, cnst::ntile * sizeof(double));
        std::memcpy(g.AR[r].data(), t + 3 * cnst::ntile, cnst::ntile * sizeof(double));
        std::memcpy(g.AT[r].data(), t + 4 * cnst::ntile, GlobalOp::at_vals * sizeof(double));
    }
    *g.ie = seg;
}

void halo_of_tiles(MarchShared& sh) {
    for (int t = 0; t < cnst::ng0; ++t) {
        cnst::Tile2& X = sh.X[t];
        const int east = sh.nbr[t][0], west = sh.nbr[t][1];
        if (east >= 0)
            for (int j = 1; j <= 50; ++j) X(82, j) = sh.X[east](2, j);
        if (west >= 0)
            for (int j = 1; j <= 50; ++j) X(1, j) = sh.X[west](81, j);
    }
    for (int t = 0; t < cnst::ng0; ++t) {
        cnst::Tile2& X = sh.X[t];
        const int north = sh.nbr[t][2], south = sh.nbr[t][3];
        if (north >= 0)
            for (int i = 1; i <= 82; ++i) X(i, 50) = sh.X[north](i, 2);
        if (south >= 0)
            for (int i = 1; i <= 82; ++i) X(i, 1) = sh.X[south](i, 49);
    }
}

void my_columns(int k, int n, int& c0, int& c1) {
    const int blocks = ng / 8;
    if (n == 1) {
        c0 = 0;
        c1 = ng;
    } else if (k == 0) {
        c0 = c1 = 0;
    } else {
        c0 = 8 * ((blocks * (k - 1)) / (n - 1));
        c1 = 8 * ((blocks * k) / (n - 1));
    }
}

void bind_march_grid(MarchGrid& g, MarchShared& sh, int k, int n) {
    g.AL = sh.AL;
    g.AB = sh.AB;
    g.AC = sh.AC;
    g.AR = sh.AR;
    g.AT = sh.AT;
    g.S = sh.S;
    g.X = sh.X;
    g.DUM0 = sh.DUM0;
    g.ie = &sh.ie;
    g.eall = sh.eall;
    g.acc = sh.acc;
    g.words = &sh.words;
    g.k = k;
    g.n = n;
    g.seen = 0;
    if (k >= 0) my_columns(k, n, g.c0, g.c1);
    g.G.clear();
    g.G1.clear();
}

namespace {

// One solve shared by the team: member 0 does the marches, residuals and
// corrections, which are cheap and each need the whole row before; in a team
// of two or more every other member forms its own columns of each product,
// which stream its rows of the tables (alone, member 0 forms them all).
// Each value is formed by one member with the arithmetic of the one-member
// solve, so the result does not depend on the team's size.
void solve_member(MarchGrid& g) {
    const int k = g.k, n = g.n;
    const int c0 = g.c0, c1 = g.c1;
    const double* const G = g.G.data();
    const double* const G1 = g.G1.data();
    const long mat = static_cast<long>(ng) * (c1 - c0);
    const bool lead = k == 0;
    TeamWords& w = *g.words;
    auto team_sync = [&] { solver::team_sync(w, n); };

    // Every member's share of a product, between two barriers: the values
    // member 0 formed before are seen by all, and the product by member 0.
    auto product = [&](Solve& sv, const double* M) {
        team_sync();
        sv.product(M, c0, c1);
        team_sync();
    };

    // Phase 1, forward: march, and replace each junction row by its marched
    // value minus the correction from the end-row residual.
    for (int p = 0; p < nq; ++p) {
        Solve sv{g, p, g.eall, g.acc};
        for (int nn = 1; nn <= 12; ++nn) {
            const int mm = 12 * p + nn;
            if (lead) sv.march(p, nn);
            if (mm == 72) break;
            const int en = sv.e(p, nn);
            if (lead) sv.residual(en);
            product(sv, G1 + (mm - 1) * mat);
            if (!lead) continue;
            for (int x = 0; x < nx; ++x) {
                auto& X = g.X[Solve::t(x, p)];
                auto& D0 = g.DUM0[Solve::t(x, p)];
                for (int i = 1; i <= 82; ++i) D0(i, nn) = X(i, en);
                if (nn < 12) {
                    for (int i = 1; i <= 82; ++i)
                        X(i, en) = sv.sum_to(p, x, i, -1.0, p, D0(i, nn));
                } else {
                    auto& Xn = g.X[Solve::t(x, p + 1)];
                    for (int i = 1; i <= 82; ++i)
                        Xn(i, 1) = sv.sum_to(p + 1, x, i, -1.0, p, D0(i, nn));
                }
            }
        }
    }

    // Phase 2, backward: free-row corrections, then the corrected junction
    // rows, from north to south.
    for (int p = nq - 1; p >= 0; --p) {
        Solve sv{g, p, g.eall, g.acc};
        for (int nn = 12; nn >= 1; --nn) {
            const int mm = 12 * p + nn;
            const int en = sv.e(p, nn), sn = sv.s(p, nn);
            if (lead) {
                if (mm < 72)
                    for (int x = 0; x < nx; ++x)
                        for (int i = 1; i <= 82; ++i)
                            g.X[Solve::t(x, p)](i, en) = g.DUM0[Solve::t(x, p)](i, nn);
                sv.residual(en);
            }
            product(sv, G + (mm - 1) * mat);
            if (lead)
                for (int x = 0; x < nx; ++x) {
                    auto& X = g.X[Solve::t(x, p)];
                    auto& D0 = g.DUM0[Solve::t(x, p)];
                    for (int i = 1; i <= 82; ++i) D0(i, nn) = sv.sum_to(p, x, i, 1.0, -1, 0.0);
                    for (int i = 1; i <= 82; ++i) X(i, sn + 1) = X(i, sn + 1) + D0(i, nn);
                }
            if (mm == 1) break;
            if (lead)
                for (int x = 0; x < nx; ++x) {
                    auto& D0 = g.DUM0[Solve::t(x, p)];
                    auto& AT = g.AT[Solve::t(x, p)];
                    for (int i = 2; i <= 81; ++i)
                        g.eall[80 * x + i - 2] = D0(i, nn) * AT(i - 1, sn);
                }
            product(sv, G1 + (mm - 2) * mat);
            if (lead)
                for (int x = 0; x < nx; ++x) {
                    auto& X = g.X[Solve::t(x, p)];
                    auto& D0 = g.DUM0[Solve::t(x, p)];
                    for (int i = 1; i <= 82; ++i) D0(i, nn) = sv.sum_to(p, x, i, 1.0, -1, 0.0);
                    for (int i = 1; i <= 82; ++i) D0(i, nn) = X(i, sn) + D0(i, nn);
                }
        }
        if (lead && p > 0)
            for (int x = 0; x < nx; ++x)
                for (int i = 1; i <= 82; ++i)
                    g.X[Solve::t(x, p - 1)](i, 50) = g.X[Solve::t(x, p)](i, 2);
    }

    // Phase 3: every tile marches its segments from the corrected rows; the
    // tile rows do not touch each other's rows, so the members share them.
    if (lead)
        for (int x = 0; x < nx; ++x)
            for (int i = 1; i <= 82; ++i) g.DUM0[Solve::t(x, 0)](i, 1) = 0.0;
    team_sync();
    for (int q = k; q < nq; q += n) {
        Solve sv{g, q, g.eall, g.acc};
        for (int nn = 1; nn <= 12; ++nn) {
            const int sn = sv.s(q, nn);
            for (int x = 0; x < nx; ++x)
                for (int i = 1; i <= 82; ++i)
                    g.X[Solve::t(x, q)](i, sn) = g.DUM0[Solve::t(x, q)](i, nn);
            sv.march(q, nn);
        }
    }
}

}  // namespace

void march_grid_solve(MarchGrid& g) {
    if (g.k < 0) return;
    if (g.n > 1) {
        if (g.k == 0)
            team_go(*g.words);
        else
            team_wait_go(*g.words, g.seen);
        ++g.seen;
    }
    solve_member(g);
    team_sync(*g.words, g.n);
}

}  // namespace solver
