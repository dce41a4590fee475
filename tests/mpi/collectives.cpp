// The merged communication of the solver and the step against the separate
// calls it replaces, on 24 processes and bit for bit: an all-reduce of two or
// three values against one all-reduce per value, and the halo exchange of
// several fields posted together against one exchange after another.  The
// reduction helpers of comm against the raw calls they stand for, the shapes
// of the named datatype slots, and the gather to process 0 and the scatter
// back.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <climits>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "comm.hpp"
#include "grid_env.hpp"
#include "var.hpp"

using namespace var;

namespace {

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

// Every reduction helper gives the bits of the raw all-reduce with its own
// count, datatype and operation, on values whose sum depends on the order.
TEST(Collectives, ReductionHelpersGiveTheRawCallsBits) {
    auto& m = mpicomm;
    std::mt19937_64 g(4321 + 104729 * m.myid);
    const double inf = std::numeric_limits<double>::infinity();
    for (int trial = 0; trial < 200; ++trial) {
        double v[2] = {awkward(g, trial), awkward(g, trial + 1)};
        // now and then one process holds an infinity of either sign
        if (trial % 50 == 7 && m.myid == trial % 24) v[0] = trial % 100 < 50 ? inf : -inf;
        double raw1 = 0.0, raw2[2], rmax = 0.0, rmin = 0.0, h2[2];
        MPI_Allreduce(&v[0], &raw1, 1, MPI_DOUBLE, MPI_SUM, m.comm_cart);
        MPI_Allreduce(v, raw2, 2, MPI_DOUBLE, MPI_SUM, m.comm_cart);
        MPI_Allreduce(&v[1], &rmax, 1, MPI_DOUBLE, MPI_MAX, m.comm_cart);
        MPI_Allreduce(&v[0], &rmin, 1, MPI_DOUBLE, MPI_MIN, m.comm_cart);
        m.ierr = -1;
        ASSERT_EQ(bits(comm::global_sum(v[0])), bits(raw1)) << trial;
        EXPECT_EQ(m.ierr, MPI_SUCCESS);
        comm::global_sum(v, h2, 2);
        for (int e = 0; e < 2; ++e) ASSERT_EQ(bits(h2[e]), bits(raw2[e])) << trial << " " << e;
        ASSERT_EQ(bits(comm::global_max(v[1])), bits(rmax)) << trial;
        double rmax2[2], hmax2[2];
        MPI_Allreduce(v, rmax2, 2, MPI_DOUBLE, MPI_MAX, m.comm_cart);
        comm::global_max(v, hmax2, 2);
        for (int e = 0; e < 2; ++e) ASSERT_EQ(bits(hmax2[e]), bits(rmax2[e])) << trial << " " << e;
        ASSERT_EQ(bits(comm::global_min(v[0])), bits(rmin)) << trial;
    }

    // integers: counts, first positions, extents
    const long long big = LLONG_MAX / 300;  // the sum of 0 .. 23 times it fits
    const long long l[3] = {m.myid * big, -static_cast<long long>(m.myid % 5), LLONG_MAX - m.myid};
    long long hs[3], hx[3], hn[3], rs[3], rx[3], rn[3];
    comm::global_sum(l, hs, 3);
    comm::global_max(l, hx, 3);
    comm::global_min(l, hn, 2);
    MPI_Allreduce(l, rs, 3, MPI_LONG_LONG, MPI_SUM, m.comm_cart);
    MPI_Allreduce(l, rx, 3, MPI_LONG_LONG, MPI_MAX, m.comm_cart);
    MPI_Allreduce(l, rn, 2, MPI_LONG_LONG, MPI_MIN, m.comm_cart);
    for (int e = 0; e < 3; ++e) EXPECT_EQ(hs[e], rs[e]) << e;
    for (int e = 0; e < 3; ++e) EXPECT_EQ(hx[e], rx[e]) << e;
    for (int e = 0; e < 2; ++e) EXPECT_EQ(hn[e], rn[e]) << e;
    EXPECT_EQ(hs[0], 276 * big);
    EXPECT_EQ(hx[2], LLONG_MAX);
    EXPECT_EQ(comm::global_min(l[2]), LLONG_MAX - 23);
    EXPECT_EQ(comm::global_sum(m.myid + 1), 300);

    // the least value with the lowest rank that holds it: ranks 7, 11, 19
    // hold -3, ties go to the lowest
    const int mine = (m.myid == 7 || m.myid == 11 || m.myid == 19) ? -3 : m.myid % 4;
    const comm::ValueRank least = comm::global_minloc(mine);
    EXPECT_EQ(least.value, -3);
    EXPECT_EQ(least.rank, 7);
    const comm::ValueRank none = comm::global_minloc(0);
    EXPECT_EQ(none.value, 0);
    EXPECT_EQ(none.rank, 0);
    EXPECT_TRUE(comm::any_failed(m.myid == 23));
    EXPECT_FALSE(comm::any_failed(false));
}

// The slots by name hold the vectors of their comments: (count, block
// length, stride) in doubles, as the halo routines expect them.
TEST(Collectives, NamedDatatypeSlotsHaveTheirShapes) {
    struct Shape {
        MPI_Datatype t;
        int count, blen, stride;
    };
    const auto& t = mpi_vtype.mpi_vtype;
    const auto& m = mpicomm;
    const Shape shapes[] = {
        {t(vt_col2d_r4), 50, 1, 82},   {t(vt_row2d_r4), 1, 82, 50},
        {t(vt_col3d), 2000, 1, 82},    {t(vt_row3d), 40, 82, 4100},
        {t(vt_col2d_r8), 50, 1, 82},   {t(vt_row2d_r8), 1, 82, 4100},
        {t(vt_col83), 50, 1, 83},      {t(vt_row83), 1, 82, 4182},
        {m.type3d_ew, 2000, 1, 82},    {m.type3d_ns, 40, 82, 4100},
        {m.type2d_ew, 50, 1, 82},      {m.type2d_ns, 1, 82, 4100},
    };
    for (const Shape& s : shapes) {
        int ni = 0, na = 0, nd = 0, combiner = 0;
        MPI_Type_get_envelope(s.t, &ni, &na, &nd, &combiner);
        ASSERT_EQ(combiner, MPI_COMBINER_VECTOR);
        ASSERT_EQ(ni, 3);
        int ints[3];
        MPI_Datatype old;
        MPI_Type_get_contents(s.t, 3, 0, 1, ints, nullptr, &old);
        EXPECT_EQ(ints[0], s.count);
        EXPECT_EQ(ints[1], s.blen);
        EXPECT_EQ(ints[2], s.stride);
        EXPECT_EQ(old, MPI_DOUBLE);
    }
}

// The gather to process 0 and the scatter back, the long waits of the
// marching solve, carry every value to its place, with more values than the
// transport sends at once; in the second round process 0 comes late to the
// scatter, so that the others wait asleep (on its node's bell, or in slices).
TEST(Collectives, GatherToProcessZeroAndScatterBackCarryEveryValue) {
    auto& m = mpicomm;
    constexpr int n = 5000;
    for (int round = 0; round < 2; ++round) {
        std::vector<double> mine(n), back(n, 0.0), all(m.myid == 0 ? 24 * n : 0);
        for (int k = 0; k < n; ++k) mine[k] = 1000.0 * m.myid + k + 0.5 * round;
        comm::gather0(mine.data(), n, all.data());
        EXPECT_EQ(m.ierr, MPI_SUCCESS);
        if (m.myid == 0) {
            int wrong = 0;
            for (int r = 0; r < 24; ++r)
                for (int k = 0; k < n; ++k) wrong += all[r * n + k] != 1000.0 * r + k + 0.5 * round;
            EXPECT_EQ(wrong, 0) << round;
            for (double& v : all) v = -v;
            const double t0 = MPI_Wtime();
            while (round == 1 && MPI_Wtime() - t0 < 0.05) {}
        }
        comm::scatter0(all.data(), n, back.data());
        EXPECT_EQ(m.ierr, MPI_SUCCESS);
        int wrong = 0;
        for (int k = 0; k < n; ++k) wrong += back[k] != -mine[k];
        EXPECT_EQ(wrong, 0) << round;
    }
}

// The node's shared window starts on a 64-byte boundary in every process (its
// records keep their words on cache lines of their own, and the compiler may
// use aligned stores into them), holds what was asked for, and is one memory:
// what each process writes the others read.
TEST(Collectives, NodeWindowIsAlignedAndShared) {
    const int me = var::mpicomm.myid;
    const comm::NodeWindow w = comm::node_window(64 * cnst::ng0);
    ASSERT_EQ(static_cast<int>(w.ranks.size()), cnst::ng0) << "a one-node run";
    ASSERT_NE(w.base, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w.base) % 64, 0u) << "process " << me;
    EXPECT_GE(w.bytes, static_cast<std::size_t>(64 * cnst::ng0));
    auto* slot = static_cast<std::int64_t*>(w.base);
    slot[8 * me] = 1000 + me;
    comm::barrier();
    for (int r = 0; r < cnst::ng0; ++r) EXPECT_EQ(slot[8 * r], 1000 + r);
    comm::barrier();
}
