// The whole-grid marching solve shared by a team of threads gives the bits
// of the same solve on one thread: the same grid of made-up operator, tables
// and right-hand side solved first alone, then by teams of 3 and 8 members
// (column shares that do not divide the grid evenly, and more members than
// tile rows), every value of X and of the work rows compared bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "solver/march.hpp"

namespace {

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

void make_grid(solver::MarchGrid& g) {
    constexpr int ng = cnst::imt;
    for (int t = 0; t < cnst::ng0; ++t) {
        const std::uint64_t s = 1000003ull * static_cast<std::uint64_t>(t + 1);
        fill(g.AL[t], s, 0.2, 0.0);
        fill(g.AB[t], s + 10000, 0.2, 0.0);
        fill(g.AC[t], s + 20000, 0.2, 0.0);
        fill(g.AR[t], s + 30000, 0.2, 0.0);
        fill(g.AT[t], s + 40000, 0.5, 1.5);
        fill(g.S[t], s + 50000, 1.0, 0.0);
        fill(g.X[t], s + 60000, 1.0, 0.0);
        std::memset(g.DUM0[t].data(), 0, sizeof(double) * g.DUM0[t].size);
    }
    // Segment tables of the kind the start-up chooses: four-row segments,
    // one tile row with longer and shorter ones.
    for (int q = 0; q < 6; ++q)
        for (int n = 1; n <= 12; ++n) g.ie(n, q) = 4 * n + 1;
    const int odd[12] = {4, 9, 12, 17, 21, 25, 30, 33, 37, 41, 45, 49};
    for (int n = 1; n <= 12; ++n) g.ie(n, 3) = odd[n - 1];
    g.G.resize(static_cast<std::size_t>(72) * ng * ng);
    g.G1.resize(static_cast<std::size_t>(71) * ng * ng);
    for (std::size_t k = 0; k < g.G.size(); ++k) g.G[k] = 0.004 * noise(7 * k + 1);
    for (std::size_t k = 0; k < g.G1.size(); ++k) g.G1[k] = 0.004 * noise(7 * k + 2);
}

std::vector<double> result(const solver::MarchGrid& g) {
    std::vector<double> r;
    for (int t = 0; t < cnst::ng0; ++t) {
        r.insert(r.end(), g.X[t].data(), g.X[t].data() + g.X[t].size);
        r.insert(r.end(), g.DUM0[t].data(), g.DUM0[t].data() + g.DUM0[t].size);
    }
    return r;
}

solver::MarchGrid grid;  // some 6 MB of tiles and 117 MB of tables: not on the stack

TEST(MarchTeam, SharedSolveGivesTheBitsOfOneThread) {
    make_grid(grid);
    ASSERT_EQ(solver::team_size(), 1);
    solver::march_grid_solve(grid);
    const std::vector<double> one = result(grid);
    bool finite = true;
    for (double v : one) finite = finite && v == v && v - v == 0.0;
    ASSERT_TRUE(finite) << "the made-up grid must stay finite to be a test";

    for (int n : {3, 8}) {
        // A team cannot shrink: the second size is started on top of the first.
        solver::start_team(n, {});
        make_grid(grid);
        solver::march_grid_solve(grid);
        const std::vector<double> many = result(grid);
        ASSERT_EQ(many.size(), one.size());
        std::size_t bad = 0, first = 0;
        for (std::size_t k = 0; k < one.size(); ++k)
            if (std::memcmp(&one[k], &many[k], sizeof(double)) != 0 && bad++ == 0) first = k;
        EXPECT_EQ(bad, 0u) << "team of " << solver::team_size() << ": " << bad
                           << " values differ, the first at " << first;
    }
}

}  // namespace
