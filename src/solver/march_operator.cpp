// The operator that the marching solver marches, derived from the one read
// (docs/marching.md, "The marched operator").  Works on the gathered operator
// of the whole grid; every process derives the same result.  No MPI.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "solver/march.hpp"

namespace solver {

namespace {

constexpr int ng = cnst::imt;    // 320 columns
constexpr int nrow = cnst::jmt;  // 288 rows
constexpr int npt = ng * nrow;

// The points that the equation of point p = ng (g - 1) + c couples to (the
// non-zero neighbour coefficients; the wall rows are not points).
int neighbours(const GlobalOp& op, int p, int out[4]) {
    const int c = p % ng, g = p / ng + 1;
    int n = 0;
    if (op.coef(0, c, g) != 0.0) out[n++] = p - c + wrapc(c - 1);
    if (op.coef(3, c, g) != 0.0) out[n++] = p - c + wrapc(c + 1);
    if (g > 1 && op.coef(1, c, g) != 0.0) out[n++] = p - ng;
    if (g < nrow && op.at(c, g) != 0.0) out[n++] = p + ng;
    return n;
}

// Strongly connected groups of the coupling graph (an equation's point
// reaches the points its equation couples to), by Tarjan's algorithm without
// recursion.  comp[p] numbers the group of p.
int groups(const GlobalOp& op, std::vector<int>& comp) {
    std::vector<int> index(npt, -1), low(npt, 0), stack, frame_p, frame_k;
    std::vector<char> on(npt, 0);
    comp.assign(npt, -1);
    int next = 0, ncomp = 0;
    stack.reserve(npt);
    for (int root = 0; root < npt; ++root) {
        if (index[root] >= 0) continue;
        frame_p.push_back(root);
        frame_k.push_back(0);
        index[root] = low[root] = next++;
        stack.push_back(root);
        on[root] = 1;
        while (!frame_p.empty()) {
            const int p = frame_p.back();
            int nb[4];
            const int n = neighbours(op, p, nb);
            int& k = frame_k.back();
            if (k < n) {
                const int u = nb[k++];
                if (index[u] < 0) {
                    index[u] = low[u] = next++;
                    stack.push_back(u);
                    on[u] = 1;
                    frame_p.push_back(u);
                    frame_k.push_back(0);
                } else if (on[u] && index[u] < low[p]) {
                    low[p] = index[u];
                }
                continue;
            }
            if (low[p] == index[p]) {
                int u;
                do {
                    u = stack.back();
                    stack.pop_back();
                    on[u] = 0;
                    comp[u] = ncomp;
                } while (u != p);
                ++ncomp;
            }
            frame_p.pop_back();
            frame_k.pop_back();
            if (!frame_p.empty() && low[p] < low[frame_p.back()]) low[frame_p.back()] = low[p];
        }
    }
    return ncomp;
}

}  // namespace

SegTables uniform_segments() {
    SegTables ie;
    for (int q = 0; q < 6; ++q)
        for (int n = 1; n <= 12; ++n) ie(n, q) = 4 * n + 1;
    return ie;
}

SegTables choose_segments(const GlobalOp& op) {
    SegTables ie = uniform_segments();
    for (int q = 0; q < 6; ++q) {
        // tile rows 2..48 that must be junction or end rows
        bool need[50] = {};
        for (int j = 2; j <= 48; ++j)
            for (int c = 0; c < ng; ++c)
                if (op.at(c, 48 * q + j - 1) == 0.0) need[j] = true;
        // Shortest longest segment, then the least sum of squared lengths:
        // best[k][e] for k segments ending at row e (segment k from row s to e
        // holds no needed row strictly inside).
        constexpr long long inf = 1LL << 40;
        long long best[13][50];
        int from[13][50];
        for (auto& r : best)
            for (auto& v : r) v = inf;
        best[0][1] = 0;
        for (int k = 1; k <= 12; ++k)
            for (int e = 2; e <= 49; ++e)
                for (int s = e - 1; s >= 1 && e - s <= max_segment; --s) {
                    if (best[k - 1][s] < inf) {
                        // cost: 1e6 x the longest segment + the sum of squared lengths
                        const long long prev = best[k - 1][s];
                        const long long pmax = prev / 1000000, len = e - s;
                        const long long mx = len > pmax ? len : pmax;
                        const long long v = mx * 1000000 + (prev % 1000000) + len * len;
                        if (v < best[k][e]) {
                            best[k][e] = v;
                            from[k][e] = s;
                        }
                    }
                    if (need[s]) break;  // a segment cannot pass over a needed row
                }
        if (best[12][49] >= inf) continue;  // no such table: the uniform one, and faces
        int e = 49;
        for (int k = 12; k >= 1; --k) {
            ie(k, q) = e;
            e = from[k][e];
        }
    }
    return ie;
}

OperatorChange derive_marching_operator(GlobalOp& op, const SegTables& ie) {
    OperatorChange ch;

    // 1. The march solves the equation of every row of a segment but its
    // junction and end rows for the row to its north.  A zero north
    // coefficient there becomes a small face, with the centre coefficient
    // changed so that the five still sum to what they summed to.
    for (int q = 0; q < 6; ++q)
        for (int n = 1; n <= 12; ++n) {
            const int s = n == 1 ? 1 : ie(n - 1, q);
            for (int j = s + 1; j <= ie(n, q) - 1; ++j) {
                const int g = 48 * q + j - 1;
                for (int c = 0; c < ng; ++c) {
                    if (op.at(c, g) != 0.0) continue;
                    double& ac = op.coef(2, c, g);
                    const double at = -(open_face_frac * ac);
                    if (at == 0.0) continue;  // an empty equation: left to the checks
                    op.at(c, g) = at;
                    ac = ac - at;
                    ++ch.faces;
                }
            }
        }

    // 2. A group of points whose equations couple to no point outside it and
    // each sum to zero is solved by every constant on it as well: one of its
    // points, the one with the largest centre coefficient, gets its centre
    // doubled.  Any solvable right-hand side then keeps its solutions, the
    // one with zero at that point among them, which is the one found.
    std::vector<int> comp;
    const int ncomp = groups(op, comp);
    std::vector<char> closed(ncomp, 1), zero(ncomp, 1);
    std::vector<int> best(ncomp, -1);
    for (int p = 0; p < npt; ++p) {
        const int c = p % ng, g = p / ng + 1, k = comp[p];
        int nb[4];
        const int n = neighbours(op, p, nb);
        for (int l = 0; l < n; ++l)
            if (comp[nb[l]] != k) closed[k] = 0;
        // the couplings to the wall rows multiply zero and do not count
        const double al = op.coef(0, c, g), ab = g > 1 ? op.coef(1, c, g) : 0.0,
                     ac = op.coef(2, c, g), ar = op.coef(3, c, g),
                     at = g < nrow ? op.at(c, g) : 0.0;
        const double sum = (((al + ab) + ac) + ar) + at;
        const double mag = (((std::fabs(al) + std::fabs(ab)) + std::fabs(ac)) + std::fabs(ar)) +
                           std::fabs(at);
        if (!(std::fabs(sum) <= zero_sum_tol * mag)) zero[k] = 0;
        if (best[k] < 0 || std::fabs(ac) > std::fabs(op.coef(2, best[k] % ng, best[k] / ng + 1)))
            best[k] = p;
    }
    for (int p = 0; p < npt; ++p) {  // in the order of the points, so the first pin is the first
        const int k = comp[p];
        if (best[k] != p || !closed[k] || !zero[k]) continue;
        double& ac = op.coef(2, p % ng, p / ng + 1);
        if (ac == 0.0) continue;  // an empty equation: left to the checks
        ac = ac + ac;
        if (ch.pins++ == 0) {
            ch.pin_col = p % ng;
            ch.pin_row = p / ng + 1;
        }
    }
    return ch;
}

}  // namespace solver
