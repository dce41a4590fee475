// The whole-grid marching solve shared by a team gives the bits of the same
// solve by one member: the same grid of made-up operator, tables and
// right-hand side solved twice in a row (the team's words reused from one
// solve to the next) by one member holding the tables whole, then by teams
// of 3, 8 and 24 members (column shares that do not divide the grid evenly,
// more members than tile rows, the largest team), each member holding only
// its rows of the tables.  The members are threads here, as they are
// processes in a run; every value of X and of the work rows is compared bit
// for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "solver/march.hpp"
#include "util.hpp"

namespace {

constexpr int ng = cnst::imt;

// Deterministic values in [-0.5, 0.5).
double noise(std::uint64_t k) {
    std::uint64_t z = k * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0) - 0.5;
}

template <class A>
void fill(A& a, std::uint64_t seed, double scale, double offset) {
    double* d = a.data();
    for (std::size_t k = 0; k < a.size; ++k) d[k] = offset + scale * noise(seed + k);
}

void make_shared(solver::MarchShared& g) {
    std::memset(static_cast<void*>(&g), 0, sizeof g);
    for (int t = 0; t < cnst::ng0; ++t) {
        const std::uint64_t s = 1000003ull * static_cast<std::uint64_t>(t + 1);
        fill(g.AL[t], s, 0.2, 0.0);
        fill(g.AB[t], s + 10000, 0.2, 0.0);
        fill(g.AC[t], s + 20000, 0.2, 0.0);
        fill(g.AR[t], s + 30000, 0.2, 0.0);
        fill(g.AT[t], s + 40000, 0.5, 1.5);
        fill(g.S[t], s + 50000, 1.0, 0.0);
        fill(g.X[t], s + 60000, 1.0, 0.0);
    }
    // Segment tables of the kind the start-up chooses: four-row segments,
    // one tile row with longer and shorter ones.
    for (int q = 0; q < 6; ++q)
        for (int n = 1; n <= 12; ++n) g.ie(n, q) = 4 * n + 1;
    const int odd[12] = {4, 9, 12, 17, 21, 25, 30, 33, 37, 41, 45, 49};
    for (int n = 1; n <= 12; ++n) g.ie(n, 3) = odd[n - 1];
}

// The whole matrices, column-major: row r, column c of matrix m at
// m * 320 * 320 + 320 c + r.
std::vector<double> G, G1;

// Rows c0 .. c1 - 1 of each of the nm matrices of `whole`, as a member holds them.
std::vector<double> rows_of(const std::vector<double>& whole, int nm, int c0, int c1) {
    const std::size_t w = c1 - c0;
    std::vector<double> out(static_cast<std::size_t>(nm) * ng * w);
    for (int m = 0; m < nm; ++m)
        for (int c = 0; c < ng; ++c)
            std::memcpy(&out[(m * static_cast<std::size_t>(ng) + c) * w],
                        &whole[(m * static_cast<std::size_t>(ng) + c) * ng + c0],
                        w * sizeof(double));
    return out;
}

std::vector<double> result(const solver::MarchShared& g) {
    std::vector<double> r;
    for (int t = 0; t < cnst::ng0; ++t) {
        r.insert(r.end(), g.X[t].data(), g.X[t].data() + g.X[t].size);
        r.insert(r.end(), g.DUM0[t].data(), g.DUM0[t].data() + g.DUM0[t].size);
    }
    return r;
}

// Two solves in a row by a team of n; the results of both.
std::vector<double> team_solves(solver::MarchShared& sh, int n) {
    make_shared(sh);
    std::vector<solver::MarchGrid> grids(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        solver::MarchGrid& g = grids[k];
        solver::bind_march_grid(g, sh, k, n);
        g.G = rows_of(G, 72, g.c0, g.c1);
        g.G1 = rows_of(G1, 71, g.c0, g.c1);
    }
    std::vector<double> out;
    auto member = [&](int k) {
        util::set_fp_mode();
        for (int s = 0; s < 2; ++s) {
            solver::march_grid_solve(grids[k]);
            if (k == 0) {
                const std::vector<double> r = result(sh);
                out.insert(out.end(), r.begin(), r.end());
            }
        }
    };
    std::vector<std::thread> others;
    for (int k = 1; k < n; ++k) others.emplace_back(member, k);
    member(0);
    for (std::thread& t : others) t.join();
    return out;
}

TEST(MarchTeam, SharedSolveGivesTheBitsOfOneMember) {
    G.resize(static_cast<std::size_t>(72) * ng * ng);
    G1.resize(static_cast<std::size_t>(71) * ng * ng);
    for (std::size_t k = 0; k < G.size(); ++k) G[k] = 0.004 * noise(7 * k + 1);
    for (std::size_t k = 0; k < G1.size(); ++k) G1[k] = 0.004 * noise(7 * k + 2);
    // some 6 MB of tiles: not on the stack
    std::unique_ptr<solver::MarchShared> sh(new solver::MarchShared);

    const std::vector<double> one = team_solves(*sh, 1);
    bool finite = true;
    for (double v : one) finite = finite && v == v && v - v == 0.0;
    ASSERT_TRUE(finite) << "the made-up grid must stay finite to be a test";
    const std::size_t half = one.size() / 2;
    ASSERT_NE(std::memcmp(one.data(), one.data() + half, half * sizeof(double)), 0)
        << "the second solve must start from the first one's result";

    for (int n : {3, 8, 24}) {
        const std::vector<double> many = team_solves(*sh, n);
        ASSERT_EQ(many.size(), one.size());
        std::size_t bad = 0, first = 0;
        for (std::size_t k = 0; k < one.size(); ++k)
            if (std::memcmp(&one[k], &many[k], sizeof(double)) != 0 && bad++ == 0) first = k;
        EXPECT_EQ(bad, 0u) << "team of " << n << ": " << bad << " values differ, the first at "
                           << first << (first >= half ? " (second solve)" : " (first solve)");
    }
}

// The members' rows cover the 320 columns once, in order, in blocks of 8,
// for every team size the model allows; in a team, member 0 holds none and
// every other member at least one block.
TEST(MarchTeam, ColumnsCutIntoBlocksOfEight) {
    for (int n = 1; n <= cnst::ng0; ++n) {
        int next = 0;
        for (int k = 0; k < n; ++k) {
            int c0 = -1, c1 = -1;
            solver::my_columns(k, n, c0, c1);
            EXPECT_EQ(c0, next) << "member " << k << " of " << n;
            if (n > 1 && k == 0)
                EXPECT_EQ(c1, c0) << "member 0 of " << n;
            else
                EXPECT_GT(c1, c0) << "member " << k << " of " << n;
            EXPECT_EQ(c0 % 8, 0);
            EXPECT_EQ(c1 % 8, 0);
            next = c1;
        }
        EXPECT_EQ(next, ng) << "team of " << n;
    }
}

}  // namespace
