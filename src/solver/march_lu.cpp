// The blocked dense LU factorisation with partial pivoting that the build of
// the influence tables applies to its end-row matrices, and the solve with
// its factors.  Column-major, leading dimension n.  No MPI.
#include <cmath>

#include "solver/march.hpp"

namespace solver {

// Each panel of nb columns is factorised by columns, its row swaps are then
// applied to the columns left and right of it, its rows of U formed, and the
// trailing matrix updated from the panel, four columns at a time.
bool lu_factor(int n, double* a, int* piv) {
    constexpr int nb = 32;
    auto swap_rows = [&](int r1, int r2, int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            const double t = a[r1 + n * j];
            a[r1 + n * j] = a[r2 + n * j];
            a[r2 + n * j] = t;
        }
    };
    for (int kb = 0; kb < n; kb += nb) {
        const int ke = kb + nb < n ? kb + nb : n;
        for (int k = kb; k < ke; ++k) {
            int pr = k;
            double big = std::fabs(a[k + n * k]);
            for (int i = k + 1; i < n; ++i)
                if (std::fabs(a[i + n * k]) > big) {
                    big = std::fabs(a[i + n * k]);
                    pr = i;
                }
            piv[k] = pr;
            if (!(big > 0.0) || !std::isfinite(big)) return false;
            if (pr != k) swap_rows(k, pr, kb, ke);
            const double rp = 1.0 / a[k + n * k];
            double* ck = &a[n * k];
            for (int i = k + 1; i < n; ++i) ck[i] *= rp;
            for (int j = k + 1; j < ke; ++j) {
                double* cj = &a[n * j];
                const double f = cj[k];
                if (f != 0.0)
                    for (int i = k + 1; i < n; ++i) cj[i] -= ck[i] * f;
            }
        }
        for (int k = kb; k < ke; ++k)
            if (piv[k] != k) {
                swap_rows(k, piv[k], 0, kb);
                swap_rows(k, piv[k], ke, n);
            }
        for (int j = ke; j < n; ++j) {  // the panel's rows of U
            double* cj = &a[n * j];
            for (int l = kb; l < ke; ++l) {
                const double f = cj[l];
                if (f != 0.0)
                    for (int i = l + 1; i < ke; ++i) cj[i] -= a[i + n * l] * f;
            }
        }
        int j = ke;
        for (; j + 4 <= n; j += 4) {  // the trailing rows, four columns at a time
            double* c0 = &a[n * j];
            double* c1 = c0 + n;
            double* c2 = c1 + n;
            double* c3 = c2 + n;
            for (int l = kb; l < ke; ++l) {
                const double* cl = &a[n * l];
                const double f0 = c0[l], f1 = c1[l], f2 = c2[l], f3 = c3[l];
                for (int i = ke; i < n; ++i) {
                    const double x = cl[i];
                    c0[i] -= x * f0;
                    c1[i] -= x * f1;
                    c2[i] -= x * f2;
                    c3[i] -= x * f3;
                }
            }
        }
        for (; j < n; ++j) {
            double* cj = &a[n * j];
            for (int l = kb; l < ke; ++l) {
                const double f = cj[l];
                const double* cl = &a[n * l];
                for (int i = ke; i < n; ++i) cj[i] -= cl[i] * f;
            }
        }
    }
    return true;
}

// The row swaps, then L and U by columns.
void lu_solve(int n, const double* a, const int* piv, double* b, int nc) {
    for (int k = 0; k < n; ++k)
        if (piv[k] != k)
            for (int r = 0; r < nc; ++r) {
                double* x = b + n * r;
                const double t = x[k];
                x[k] = x[piv[k]];
                x[piv[k]] = t;
            }
    for (int k = 0; k < n; ++k) {
        const double* ck = &a[n * k];
        for (int r = 0; r < nc; ++r) {
            double* x = b + n * r;
            const double v = x[k];
            if (v != 0.0)
                for (int i = k + 1; i < n; ++i) x[i] -= ck[i] * v;
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        const double* ck = &a[n * k];
        for (int r = 0; r < nc; ++r) {
            double* x = b + n * r;
            x[k] /= ck[k];
            const double v = x[k];
            if (v != 0.0)
                for (int i = 0; i < k; ++i) x[i] -= ck[i] * v;
        }
    }
}

}  // namespace solver
