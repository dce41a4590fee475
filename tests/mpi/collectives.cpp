// The merged communication of the solver and the step against the separate
// calls it replaces, on 24 processes and bit for bit: an all-reduce of two or
// three values against one all-reduce per value, and the halo exchange of
// several fields posted together against one exchange after another.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "comm.hpp"
#include "var.hpp"

using namespace var;

namespace {

struct GridEnv : ::testing::Environment {
    void SetUp() override {
        comm::init_comm();
        comm::mpi_grid_gen();
    }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new GridEnv);

std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Values whose sum depends on the order of the additions: mixed signs and
// magnitudes from 1e-300 to 1e300, near-cancellations, infinities are left out.
double awkward(std::mt19937_64& g, int kind) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    switch (kind % 4) {
        case 0: return u(g) * std::pow(10.0, static_cast<int>(g() % 40) - 20);
        case 1: return 1.0 + u(g) * 1e-15;
        case 2: return (g() % 2 ? 1e16 : -1e16) + u(g);
        default: return u(g) * std::pow(10.0, static_cast<int>(g() % 600) - 300);
    }
}

}  // namespace

TEST(Collectives, VectorAllReduceSumsEachElementAsASingleValue) {
    auto& m = mpicomm;
    std::mt19937_64 g(1234 + 7919 * m.myid);
    int order_sensitive = 0;
    for (int trial = 0; trial < 400; ++trial) {
        double v[3];
        for (int e = 0; e < 3; ++e) v[e] = awkward(g, trial + e);
        double one[3], two[2], three[3];
        for (int e = 0; e < 3; ++e)
            MPI_Allreduce(&v[e], &one[e], 1, MPI_DOUBLE, MPI_SUM, m.comm_cart);
        MPI_Allreduce(v, two, 2, MPI_DOUBLE, MPI_SUM, m.comm_cart);
        MPI_Allreduce(v, three, 3, MPI_DOUBLE, MPI_SUM, m.comm_cart);
        for (int e = 0; e < 3; ++e) ASSERT_EQ(bits(three[e]), bits(one[e])) << trial << " " << e;
        for (int e = 0; e < 2; ++e) ASSERT_EQ(bits(two[e]), bits(one[e])) << trial << " " << e;
        // the values are awkward indeed: the sum in rank order often differs
        double all[24];
        MPI_Allgather(&v[0], 1, MPI_DOUBLE, all, 1, MPI_DOUBLE, m.comm_cart);
        double s = 0.0;
        for (double x : all) s = s + x;
        if (bits(s) != bits(one[0])) ++order_sensitive;
    }
    EXPECT_GT(order_sensitive, 0);
}

TEST(Collectives, ExchangeOfSeveralFieldsEqualsOneAfterAnother) {
    static cnst::Tile3 A[3], B[3];
    auto& m = mpicomm;
    std::mt19937_64 g(99 + m.myid);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 0; n < 3; ++n)
        for (double* p = A[n].data(); p != A[n].data() + 82 * 50 * 40; ++p) *p = u(g);
    for (int n = 0; n < 3; ++n) B[n] = A[n];
    for (int n = 0; n < 3; ++n) comm::mpi_exch_3d_r4(A[n].data());
    double* f[3] = {B[0].data(), B[1].data(), B[2].data()};
    comm::mpi_exch_3d_n(f, 3);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(std::memcmp(A[n].data(), B[n].data(), sizeof(double) * 82 * 50 * 40), 0) << n;

    // planes, as the step passes the surface levels
    for (int n = 0; n < 3; ++n)
        for (double* p = A[n].data(); p != A[n].data() + 82 * 50; ++p) *p = u(g);
    for (int n = 0; n < 3; ++n) B[n] = A[n];
    for (int n = 0; n < 3; ++n) comm::mpi_exch_2d_r4(A[n].data());
    comm::mpi_exch_2d_n(f, 3);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(std::memcmp(A[n].data(), B[n].data(), sizeof(double) * 82 * 50 * 40), 0) << n;
}
