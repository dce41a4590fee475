// The blocked dense LU of the marching solver's table build, on matrices with
// known inverses or known solutions: the Hilbert matrix against its closed-
// form integer inverse, matrices that cannot be factorised without row swaps,
// the 320 x 320 size of the build with panels, four-column groups and their
// remainder, and the matrices it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "solver/march.hpp"

namespace {

using Mat = std::vector<double>;  // column-major, a[i + n * k]

// Deterministic values in [-0.5, 0.5).
double noise(std::uint64_t k) {
    std::uint64_t z = k * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0) - 0.5;
}

double binom(int n, int k) {
    double r = 1.0;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// b = A x for nc columns.
Mat times(int n, const Mat& a, const Mat& x, int nc) {
    Mat b(static_cast<size_t>(n) * nc, 0.0);
    for (int r = 0; r < nc; ++r)
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i) b[i + n * r] += a[i + n * k] * x[k + n * r];
    return b;
}

double norm(const Mat& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

double diff(const Mat& u, const Mat& v) {
    Mat d(u.size());
    for (size_t i = 0; i < u.size(); ++i) d[i] = u[i] - v[i];
    return norm(d);
}

// Factorises a copy of a and solves A X = B; X in b.
bool solve(int n, Mat a, Mat& b, int nc, std::vector<int>* piv_out = nullptr) {
    std::vector<int> piv(n, -1);
    if (!solver::lu_factor(n, a.data(), piv.data())) return false;
    solver::lu_solve(n, a.data(), piv.data(), b.data(), nc);
    if (piv_out) *piv_out = piv;
    return true;
}

// The inverse of the 6 x 6 Hilbert matrix H(i, j) = 1 / (i + j - 1) is the
// integer matrix (-1)^(i+j) (i+j-1) C(n+i-1, n-j) C(n+j-1, n-i) C(i+j-2, i-1)^2.
// cond(H) is 1.5e7: the solve of all six unit columns loses about seven digits.
TEST(MarchLu, HilbertInverse) {
    constexpr int n = 6;
    Mat h(n * n), eye(n * n, 0.0), inv(n * n);
    for (int k = 1; k <= n; ++k)
        for (int i = 1; i <= n; ++i) {
            h[(i - 1) + n * (k - 1)] = 1.0 / (i + k - 1);
            const double c = binom(i + k - 2, i - 1);
            inv[(i - 1) + n * (k - 1)] = ((i + k) % 2 ? -1.0 : 1.0) * (i + k - 1) *
                                         binom(n + i - 1, n - k) * binom(n + k - 1, n - i) * c * c;
        }
    for (int i = 0; i < n; ++i) eye[i + n * i] = 1.0;
    EXPECT_EQ(inv[0], 36.0);  // the published corner values
    EXPECT_EQ(inv[n * (n - 1)], -2772.0);
    EXPECT_EQ(inv[n * n - 1], 698544.0);
    Mat x = eye;
    ASSERT_TRUE(solve(n, h, x, n));
    EXPECT_LT(diff(x, inv) / norm(inv), 1.0e-8);
    EXPECT_LT(diff(times(n, h, x, n), eye) / norm(eye), 1.0e-9);  // the residual
}

// Matrices whose factorisation without row swaps meets a zero pivot, with
// integer solutions: the solve must find them to round-off, and the pivots
// must show the swaps.
TEST(MarchLu, NeedsPivoting) {
    struct Case {
        const char* what;
        int n;
        std::vector<double> a;  // row by row
    };
    const std::vector<Case> cases = {
        {"zero first pivot", 3, {0, 2, 1, 1, 0, 3, 4, 1, 0}},
        {"anti-diagonal", 4, {0, 0, 0, 2, 0, 0, -3, 0, 0, 5, 0, 0, 7, 0, 0, 0}},
        {"zero pivot after the first step", 3, {1, 2, 3, 2, 4, 1, 3, 1, 2}},
    };
    for (const Case& c : cases) {
        const int n = c.n;
        Mat a(n * n), x(n);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k) a[i + n * k] = c.a[n * i + k];
        for (int i = 0; i < n; ++i) x[i] = i + 1.0;
        Mat b = times(n, a, x, 1);
        std::vector<int> piv;
        ASSERT_TRUE(solve(n, a, b, 1, &piv)) << c.what;
        EXPECT_LT(diff(b, x) / norm(x), 1.0e-14) << c.what;
        bool swapped = false;
        for (int k = 0; k < n; ++k) swapped = swapped || piv[k] != k;
        EXPECT_TRUE(swapped) << c.what;
    }
}

// Dense non-symmetric matrices of the sizes that reach every part of the
// blocked factorisation (n = 70: a panel with a trailing remainder of two
// columns; n = 320: the build's size, ten panels), with a manufactured
// solution of several columns.  Each column of the solution is found to the
// accuracy the condition allows, and the residual is at round-off.
TEST(MarchLu, BlockedSizes) {
    for (int n : {5, 33, 70, 320}) {
        constexpr int nc = 3;
        Mat a(static_cast<size_t>(n) * n), x(static_cast<size_t>(n) * nc);
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i)
                a[i + n * k] = noise(static_cast<std::uint64_t>(n) * 1000003u + i + n * k);
        for (size_t i = 0; i < x.size(); ++i) x[i] = noise(777u + i);
        Mat b = times(n, a, x, nc);
        const Mat b0 = b;
        std::vector<int> piv;
        ASSERT_TRUE(solve(n, a, b, nc, &piv)) << n;
        const double err = diff(b, x) / norm(x), res = diff(times(n, a, b, nc), b0) / norm(b0);
        EXPECT_LT(err, 1.0e-11) << n;
        EXPECT_LT(res, 1.0e-13) << n;
        if (n >= 70) {
            int swaps = 0;
            for (int k = 0; k < n; ++k) swaps += piv[k] != k;
            EXPECT_GT(swaps, n / 4) << n << ": the fixture should need row swaps";
        }
    }
}

// A matrix that has no LU factors with non-zero pivots, or holds a value that
// is not a number, is refused.
TEST(MarchLu, Refuses) {
    constexpr int n = 40;
    auto base = [&] {
        Mat a(n * n);
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i) a[i + n * k] = noise(5u + i + n * k) + (i == k ? 1.0 : 0.0);
        return a;
    };
    struct Case {
        const char* what;
        void (*damage)(Mat&);
    };
    const Case cases[] = {
        {"a zero column", [](Mat& a) { for (int i = 0; i < n; ++i) a[i + n * 37] = 0.0; }},
        {"a non-number", [](Mat& a) { a[3 + n * 3] = std::numeric_limits<double>::quiet_NaN(); }},
        {"an infinity", [](Mat& a) { a[9 + n * 0] = std::numeric_limits<double>::infinity(); }},
    };
    for (const Case& c : cases) {
        Mat a = base();
        c.damage(a);
        std::vector<int> piv(n);
        EXPECT_FALSE(solver::lu_factor(n, a.data(), piv.data())) << c.what;
    }
    Mat a = base();
    std::vector<int> piv(n);
    EXPECT_TRUE(solver::lu_factor(n, a.data(), piv.data())) << "the undamaged matrix";
}

}  // namespace
