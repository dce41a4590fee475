// The window packers of the history, restart, gas and topography files
// against the element orders written out by hand: position n of the vector
// holds the element whose index formula is given here, for every window the
// files use.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "io.hpp"

namespace {

// A field of nx x ny x nk x nrec values numbered from 1 in storage order.
std::vector<double> numbered(int nx, int ny, int nk, int nrec = 1) {
    std::vector<double> f(static_cast<std::size_t>(nx) * ny * nk * nrec);
    for (std::size_t e = 0; e < f.size(); ++e) f[e] = static_cast<double>(e + 1);
    return f;
}

// The storage position + 1 of FD(i, j, k, r) of an nx x ny x nk field.
double number(int i, int j, int k, int nx, int ny, int nk = 1, int r = 1) {
    return static_cast<double>(i + nx * ((j - 1) + ny * ((k - 1) + nk * (r - 1))));
}

}  // namespace

// First index fastest: the history planes and months, the topography file.
TEST(Packing, FirstIndexFastestWindows) {
    struct Case {
        io::Window w;
        int nx, ny, i0, j0;  // field plane and the window's first point
    };
    const Case cases[] = {
        {io::tile_interior(40), 82, 50, 2, 2},
        {io::interior_block(12), 80, 48, 1, 1},
        {io::tile_interior(1), 82, 50, 2, 2},
    };
    for (const auto& c : cases) {
        const int nk = c.w.NK;
        const auto f = numbered(c.nx, c.ny, nk);
        std::vector<double> v(80 * 48 * nk, -1.0);
        io::mtx2rvec2(f.data(), v.data(), c.w);
        std::vector<std::int16_t> fi(f.size());
        for (std::size_t e = 0; e < f.size(); ++e) fi[e] = static_cast<std::int16_t>(e % 30000);
        std::vector<int> vi(v.size(), -1);
        io::mtx2ivec(fi.data(), vi.data(), c.w);
        std::size_t n = 0;
        bool same = true, same_i = true;
        for (int k = 1; k <= nk; ++k)
            for (int j = 0; j < 48; ++j)
                for (int i = 0; i < 80; ++i, ++n) {
                    const double want = number(c.i0 + i, c.j0 + j, k, c.nx, c.ny);
                    same = same && v[n] == want;
                    same_i = same_i && vi[n] == static_cast<int>(want - 1) % 30000;
                }
        EXPECT_TRUE(same) << nk;
        EXPECT_TRUE(same_i) << nk;
    }
    // the monthly climatology: the 40 levels of each of 12 months, month slowest
    const auto f = numbered(82, 50, 40, 12);
    std::vector<double> v(80 * 48 * 40 * 12, -1.0);
    io::mtx2rvec_m(f.data(), v.data(), io::tile_interior(40), 12);
    std::size_t n = 0;
    bool same = true;
    for (int r = 1; r <= 12; ++r)
        for (int k = 1; k <= 40; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) same = same && v[n++] == number(i, j, k, 82, 50, 40, r);
    EXPECT_TRUE(same);
}

// Level fastest, column slowest: the restart file's planes and months and the
// gas forcing, whose element (i, j, m) is value m + 12 (j - 1) + 576 (i - 1).
TEST(Packing, LevelFastestWindowsAndTheirInverse) {
    const auto f = numbered(80, 48, 12);
    std::vector<double> v(80 * 48 * 12, -1.0);
    io::mtx2rvec(f.data(), v.data(), io::interior_block(12));
    bool same = true;
    for (int i = 1; i <= 80; ++i)
        for (int j = 1; j <= 48; ++j)
            for (int m = 1; m <= 12; ++m)
                same = same && v[(m - 1) + 12 * (j - 1) + 576 * (i - 1)] == number(i, j, m, 80, 48);
    EXPECT_TRUE(same);
    std::vector<double> back(f.size(), -1.0);
    io::rvec2mtx(back.data(), v.data(), io::interior_block(12));
    EXPECT_EQ(back, f);
    // the interior-only form: a tile's interior into an 80 x 48 field
    const auto t = numbered(82, 50, 3);
    std::vector<double> tv(80 * 48 * 3), inner(80 * 48 * 3, -1.0);
    io::mtx2rvec(t.data(), tv.data(), io::tile_interior(3));
    io::rvec2mtx2(inner.data(), tv.data(), io::tile_interior(3));
    same = true;
    for (int k = 1; k <= 3; ++k)
        for (int j = 1; j <= 48; ++j)
            for (int i = 1; i <= 80; ++i)
                same = same && inner[number(i, j, k, 80, 48) - 1] == number(i + 1, j + 1, k, 82, 50);
    EXPECT_TRUE(same);
}
