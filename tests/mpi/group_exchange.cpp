// Group exchanges on 24 processes: the one-point halo against MPI's own
// paired send-receives, strips of arrays of other shapes against the global
// points they stand for, and the waits a group makes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "comm.hpp"
#include "comm/detail.hpp"
#include "grid_env.hpp"
#include "grid_field.hpp"
#include "var.hpp"

using namespace var;

namespace {

using grid_field::field, grid_field::gcol, grid_field::grow, grid_field::sentinel;

// Values that differ from point to point, process to process and pass to
// pass, in the halo too (what a wall row keeps shows).
void scramble(cnst::Tile3& f, int pass) {
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i)
                f(i, j, k) = std::sin(0.37 * i + 0.11 * j + 0.05 * k + 0.7 * pass) *
                                 (1.0 + mpicomm.myid) + 1.0e-3 * k;
}

// The reference: four blocking paired send-receives of MPI in the order
// west, east, south, north, of the levels k0..k1 of f.
void paired_halo(cnst::Tile3& f, int k0, int k1) {
    const auto& m = mpicomm;
    MPI_Datatype col, row;
    MPI_Type_vector(50 * (k1 - k0 + 1), 1, 82, MPI_DOUBLE, &col);
    MPI_Type_vector(k1 - k0 + 1, 82, 82 * 50, MPI_DOUBLE, &row);
    MPI_Type_commit(&col);
    MPI_Type_commit(&row);
    const auto pair = [&](double* s, int d, double* r, int src, MPI_Datatype t) {
        MPI_Sendrecv(s, 1, t, d, 1, r, 1, t, src, 1, m.comm_cart, MPI_STATUS_IGNORE);
    };
    pair(&f(2, 1, k0), m.nbr_w, &f(82, 1, k0), m.nbr_e, col);
    pair(&f(81, 1, k0), m.nbr_e, &f(1, 1, k0), m.nbr_w, col);
    pair(&f(1, 2, k0), m.nbr_s, &f(1, 50, k0), m.nbr_n, row);
    pair(&f(1, 49, k0), m.nbr_n, &f(1, 1, k0), m.nbr_s, row);
    MPI_Type_free(&col);
    MPI_Type_free(&row);
}

int differences(const cnst::Tile3& a, const cnst::Tile3& b) {
    int n = 0;
    for (std::size_t e = 0; e < cnst::Tile3::size; ++e) n += a.data()[e] != b.data()[e];
    return n;
}

}  // namespace

// Whole fields, one level plane, and two fields in one group, each exchange
// run twice through the same registration: every point (corners and wall
// rows included) as the paired send-receives leave it.
TEST(GroupHalo, EqualsPairedSendReceivesWestEastSouthNorth) {
    static cnst::Tile3 a, b, ref_a, ref_b;
    struct Case {
        const char* what;
        int k0, k1;  // the levels exchanged
        bool two;    // b as a second field of the group
    };
    const Case cases[] = {{"3-D field", 1, 40, false}, {"level 7", 7, 7, false},
                          {"two fields", 1, 40, true}};
    for (const Case& c : cases) {
        comm::Group g;
        const comm::Box box_a = c.k0 == c.k1 ? comm::slice(a, c.k0) : comm::box(a);
        g.halo(box_a, 0);
        if (c.two) g.halo(comm::box(b), 0);
        for (int pass = 0; pass < 2; ++pass) {
            scramble(a, pass);
            scramble(b, pass + 5);
            ref_a = a;
            ref_b = b;
            g.start();
            EXPECT_EQ(g.complete(), 0);
            paired_halo(ref_a, c.k0, c.k1);
            if (c.two) paired_halo(ref_b, 1, 40);
            EXPECT_EQ(differences(a, ref_a), 0) << c.what << " pass " << pass;
            EXPECT_EQ(differences(b, ref_b), 0) << c.what << " pass " << pass;
        }
    }
}

// Many fields, and exchanges one after another with the processes out of
// step (each sleeps a different while before each exchange), on one node:
// the group's columns of 21 fields go through the node's mailboxes, its
// rows (more values than a box holds) as messages, then the 16 fields of
// the largest n-field exchange through the boxes again, with new interior
// values, while a neighbour may still be reading the boxes of the last
// stage.  Every point ends as two rounds of paired send-receives leave it.
TEST(GroupHalo, ManyFieldsOutOfStepEqualPairedSendReceives) {
    constexpr int nf = 21, nn = 16;
    static cnst::Tile3 f[nf], ref[nf];
    ASSERT_TRUE(comm::detail::mail_on());  // the tests' 24 processes share one node
    ASSERT_LE(nf * 50 * 40, static_cast<int>(comm::detail::box_values));
    ASSERT_GT(nf * 82 * 40, static_cast<int>(comm::detail::box_values));
    ASSERT_LE(nn * 82 * 40, static_cast<int>(comm::detail::box_values));
    comm::Group g;
    for (auto& x : f) g.halo(comm::box(x), 0);
    double* fs[nn];
    for (int n = 0; n < nn; ++n) fs[n] = f[n].data();
    const auto nap = [](int pass, int at) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(400 * ((mpicomm.myid + pass + at) % 3)));
    };
    const auto bump = [](cnst::Tile3& x) {
        for (int k = 1; k <= 40; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) x(i, j, k) = x(i, j, k) + 1.0;
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int n = 0; n < nf; ++n) {
            scramble(f[n], 7 * pass + n);
            ref[n] = f[n];
        }
        nap(pass, 0);
        g.start();
        nap(pass, 1);
        EXPECT_EQ(g.complete(), 0);
        for (int n = 0; n < nn; ++n) bump(f[n]);
        nap(pass, 2);
        comm::mpi_exch_3d_n(fs, nn);
        EXPECT_EQ(mpicomm.ierr, 0);
        for (int n = 0; n < nf; ++n) {
            paired_halo(ref[n], 1, 40);
            if (n < nn) {
                bump(ref[n]);
                paired_halo(ref[n], 1, 40);
            }
            EXPECT_EQ(differences(f[n], ref[n]), 0) << "field " << n << " pass " << pass;
        }
    }
}

// Messages in one direction only, as the restart reader fills the west
// faces of U and the south faces of V: row 49 to the north into row 1, then
// column 81 to the east into column 1 of the same field (the column takes
// the corner), against MPI's paired send-receives in that order; at a wall
// the receive keeps what it held.
TEST(GroupStrips, OneDirectionEqualsPairedSendReceives) {
    static cnst::Tile3 a, ref;
    const auto& m = mpicomm;
    using comm::Side, comm::box, comm::column, comm::row;
    comm::Group g;
    g.add(0, Side::north, row(box(a), 49), row(box(a), 1));
    g.add(1, Side::east, column(box(a), 81), column(box(a), 1));
    MPI_Datatype col, rw;
    MPI_Type_vector(50 * 40, 1, 82, MPI_DOUBLE, &col);
    MPI_Type_vector(40, 82, 82 * 50, MPI_DOUBLE, &rw);
    MPI_Type_commit(&col);
    MPI_Type_commit(&rw);
    for (int pass = 0; pass < 2; ++pass) {
        scramble(a, pass);
        ref = a;
        g.start();
        EXPECT_EQ(g.complete(), 0);
        MPI_Sendrecv(&ref(1, 49, 1), 1, rw, m.nbr_n, 1, &ref(1, 1, 1), 1, rw, m.nbr_s, 1,
                     m.comm_cart, MPI_STATUS_IGNORE);
        MPI_Sendrecv(&ref(81, 1, 1), 1, col, m.nbr_e, 1, &ref(1, 1, 1), 1, col, m.nbr_w, 1,
                     m.comm_cart, MPI_STATUS_IGNORE);
        EXPECT_EQ(differences(a, ref), 0) << "pass " << pass;
    }
    MPI_Type_free(&col);
    MPI_Type_free(&rw);
}

// Faces held with a ghost column 0 (83 x 50 x 40) or a ghost row 0 (82 x 51
// x 40), and strips received whole into buffers of their own size: each
// received value is the one of the global point it stands for; a receive
// from beyond a wall leaves the buffer as it was.
TEST(GroupStrips, ArriveAtTheGlobalPointsTheyStandFor) {
    static cnst::Array<double, cnst::D<0, 82>, cnst::DJ, cnst::DK> X;
    static cnst::Array<double, cnst::DI, cnst::D<0, 50>, cnst::DK> Y;
    static cnst::Tile3 T;
    static cnst::Array<double, cnst::DJ, cnst::DK, cnst::D<1, 2>> EW;  // east's 3, west's 80
    static cnst::Array<double, cnst::DI, cnst::DK, cnst::D<1, 2>> NS;  // north's 3, south's 48
    // the receiving columns and rows start as the sentinel
    for (int k = 1; k <= 40; ++k)
        for (int j = 0; j <= 50; ++j)
            for (int i = 0; i <= 82; ++i) {
                const double v = field(gcol(i), grow(j), k);
                if (j >= 1) X(i, j, k) = i == 0 || i == 82 ? sentinel : v;
                if (i >= 1) Y(i, j, k) = j == 0 || j == 50 ? sentinel : v;
                if (i >= 1 && j >= 1) T(i, j, k) = v;
            }
    for (double& v : EW) v = sentinel;
    for (double& v : NS) v = sentinel;

    using comm::Side, comm::column, comm::row, comm::whole, comm::slice;
    const comm::Box x = comm::box(X), y = comm::box(Y), t = comm::box(T);
    comm::Group g;
    g.add(0, Side::west, column(x, 2), column(x, 82));
    g.add(0, Side::east, column(x, 80), column(x, 0));
    g.add(0, Side::south, row(y, 2), row(y, 50));
    g.add(0, Side::north, row(y, 48), row(y, 0));
    g.add(0, Side::west, column(t, 3), whole(slice(EW, 1)));
    g.add(0, Side::east, column(t, 80), whole(slice(EW, 2)));
    g.add(0, Side::south, row(t, 3), whole(slice(NS, 1)));
    g.add(0, Side::north, row(t, 48), whole(slice(NS, 2)));
    g.start();
    EXPECT_EQ(g.complete(), 0);

    const int yrow = mpicomm.myid_y;
    const auto want_row = [yrow](int gi, int j, int k, bool from_north) {
        const bool wall = from_north ? yrow == 5 : yrow == 0;
        return wall ? sentinel : field(gi, grow(j), k);
    };
    int bad = 0;
    const auto expect = [&bad](double got, double want, const char* what, int a, int b) {
        if (got != want && bad++ < 5)
            ADD_FAILURE() << what << " rank " << mpicomm.myid << " (" << a << "," << b
                          << ") = " << got << " want " << want;
    };
    for (int k = 1; k <= 40; ++k) {
        for (int j = 1; j <= 50; ++j) {
            expect(X(82, j, k), field(gcol(82), grow(j), k), "X column 82", j, k);
            expect(X(0, j, k), field(gcol(0), grow(j), k), "X column 0", j, k);
            expect(EW(j, k, 1), field(gcol(83), grow(j), k), "east's column 3", j, k);
            expect(EW(j, k, 2), field(gcol(0), grow(j), k), "west's column 80", j, k);
        }
        for (int i = 1; i <= 82; ++i) {
            expect(Y(i, 50, k), want_row(gcol(i), 50, k, true), "Y row 50", i, k);
            expect(Y(i, 0, k), want_row(gcol(i), 0, k, false), "Y row 0", i, k);
            expect(NS(i, k, 1), want_row(gcol(i), 51, k, true), "north's row 3", i, k);
            expect(NS(i, k, 2), want_row(gcol(i), 0, k, false), "south's row 48", i, k);
        }
    }
    EXPECT_EQ(bad, 0);
}

// One wait per stage that has messages, whatever their number; the
// second stage is posted only once the first has completed.
TEST(Group, WaitsOncePerStage) {
    static cnst::Tile3 a, b;
    scramble(a, 1);
    scramble(b, 2);
    struct Case {
        int fields, stages;
    };
    for (const Case c : {Case{1, 2}, Case{2, 2}}) {
        comm::Group g;
        g.halo(comm::box(a), 0);
        if (c.fields == 2) g.halo(comm::box(b), 0);
        EXPECT_EQ(g.stages(), c.stages);
        EXPECT_EQ(g.messages(), 4 * c.fields);
        const long long w0 = comm::wait_stats.waits;
        g.start();
        g.complete();
        EXPECT_EQ(comm::wait_stats.waits - w0, c.stages);
    }
    comm::Group one;
    one.add(1, comm::Side::east, comm::column(comm::box(a), 81),
            comm::column(comm::box(a), 1));  // stage 0 left empty
    const long long w0 = comm::wait_stats.waits;
    one.start();
    one.complete();
    EXPECT_EQ(comm::wait_stats.waits - w0, 1);
}
