// The one-point halo exchanges of tile fields and planes (82 x 50), their
// columns and rows laid out as the named datatypes are, and the halo without
// corners of the five-point stencil.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "comm.hpp"
#include "detail.hpp"
#include "util.hpp"
#include "var.hpp"

namespace comm {

using namespace var;

namespace {

using detail::Layout;

// A field of a halo exchange with the layouts of its columns and rows and
// the text printed should its messages fail (nullptr: nothing).
struct Halo {
    double* f;
    Layout col, row;
    const char* msg;
};

constexpr int max_fields = 16;  // fields of one exchange's messages at a time

// The strips of one stage in a field F: columns 2 and 81 go into 82 and 1,
// rows 2 and 49 into 50 and 1 (the ends toward `to_a` and `to_b`).
struct Strips {
    double *send_a, *send_b;  // strip 2, strip 81 or 49
    double *recv_b, *recv_a;  // strip 82 or 50, strip 1
};
Strips strips(double* F, bool rows) {
    return rows ? Strips{F + 82, F + 82 * 48, F + 82 * 49, F}
                : Strips{F + 1, F + 80, F + 81, F};
}

// A stage of exchange_stage through the node's mailboxes (detail.hpp): the
// strips toward `to_a` and `to_b` written into their boxes, then the
// neighbours' boxes read into strips 82 or 50 and 1.
void mail_stage(const Halo* hs, int nf, bool rows) {
    const auto& m = mpicomm;
    const Side a = rows ? Side::south : Side::west, b = rows ? Side::north : Side::east;
    const int to_a = rows ? m.nbr_s : m.nbr_w, to_b = rows ? m.nbr_n : m.nbr_e;
    const auto send = [&](Side to, bool toward_a) {
        double* out = detail::mail_box(to);
        for (int f = 0; f < nf; ++f) {
            const Layout& l = rows ? hs[f].row : hs[f].col;
            const Strips st = strips(hs[f].f, rows);
            detail::pack(toward_a ? st.send_a : st.send_b, l, out);
            out += l.values();
        }
        detail::mail_post(to);
    };
    if (to_a != MPI_PROC_NULL) send(a, true);
    if (to_b != MPI_PROC_NULL) send(b, false);
    bool from[4] = {};
    from[static_cast<int>(a)] = to_a != MPI_PROC_NULL;
    from[static_cast<int>(b)] = to_b != MPI_PROC_NULL;
    detail::mail_wait(from);
    const auto take = [&](Side side, bool from_a) {
        const double* in = detail::mail_from(side);
        for (int f = 0; f < nf; ++f) {
            const Layout& l = rows ? hs[f].row : hs[f].col;
            const Strips st = strips(hs[f].f, rows);
            detail::unpack(in, l, from_a ? st.recv_a : st.recv_b);
            in += l.values();
        }
        detail::mail_taken(side);
    };
    if (to_b != MPI_PROC_NULL) take(b, false);
    if (to_a != MPI_PROC_NULL) take(a, true);
}

// One stage of the exchange of nf fields (columns, or rows): every field
// sends its strip 2 toward `to_a` (west or south, tag 1) and its strip 81 or
// 49 toward `to_b` (tag 2), and receives strip 82 or 50 from `to_b` and strip
// 1 from `to_a`; packed strips go through the shared buffers.  Where the
// node's mailboxes are on and the values of one way fit a box, the stage
// goes through them instead.  Returns the waits' status sum.
int exchange_stage(const Halo* hs, int nf, bool rows, int* bad, MPI_Request* rq) {
    auto& m = mpicomm;
    const int to_a = rows ? m.nbr_s : m.nbr_w, to_b = rows ? m.nbr_n : m.nbr_e;
    if (detail::mail_on()) {
        std::size_t way = 0;  // the values sent each way
        for (int f = 0; f < nf; ++f) way += (rows ? hs[f].row : hs[f].col).values();
        if (way <= detail::box_values) {
            mail_stage(hs, nf, rows);
            return 0;
        }
    }
    std::size_t need = 0;
    for (int f = 0; f < nf; ++f) {
        const Layout& l = rows ? hs[f].row : hs[f].col;
        if (l.packed()) need += 4 * static_cast<std::size_t>(l.values());
    }
    double* buf = detail::scratch(need);
    struct Four {
        double *rb_at, *ra_at;  // where the receives land
        double *rb, *ra, *sa, *sb;  // what MPI reads and writes
    };
    Four four[max_fields];
    for (int f = 0; f < nf; ++f) {
        const Layout& l = rows ? hs[f].row : hs[f].col;
        const Strips st = strips(hs[f].f, rows);
        Four& q = four[f];
        q.rb_at = st.recv_b;
        q.ra_at = st.recv_a;
        double* sa_at = st.send_a;
        double* sb_at = st.send_b;
        const int n = l.values();
        if (l.packed()) {
            q.rb = buf;
            q.ra = buf + n;
            q.sa = buf + 2 * n;
            q.sb = buf + 3 * n;
            buf += 4 * static_cast<std::size_t>(n);
            if (to_a != MPI_PROC_NULL) detail::pack(sa_at, l, q.sa);
            if (to_b != MPI_PROC_NULL) detail::pack(sb_at, l, q.sb);
        } else {
            q.rb = q.rb_at;
            q.ra = q.ra_at;
            q.sa = sa_at;
            q.sb = sb_at;
        }
        bad[f] += MPI_Irecv(q.rb, n, MPI_DOUBLE, to_b, 1, m.comm_cart, &rq[4 * f]);
        bad[f] += MPI_Irecv(q.ra, n, MPI_DOUBLE, to_a, 2, m.comm_cart, &rq[4 * f + 1]);
        bad[f] += MPI_Isend(q.sa, n, MPI_DOUBLE, to_a, 1, m.comm_cart, &rq[4 * f + 2]);
        bad[f] += MPI_Isend(q.sb, n, MPI_DOUBLE, to_b, 2, m.comm_cart, &rq[4 * f + 3]);
    }
    const int w = wait_all(4 * nf, rq);
    for (int f = 0; f < nf; ++f) {
        const Layout& l = rows ? hs[f].row : hs[f].col;
        if (!l.packed()) continue;
        if (to_b != MPI_PROC_NULL) detail::unpack(four[f].rb, l, four[f].rb_at);
        if (to_a != MPI_PROC_NULL) detail::unpack(four[f].ra, l, four[f].ra_at);
    }
    return w;
}

// The one-point halo of n fields at once.  Stage one posts, for every field,
// column 2 to the west and column 81 to the east with the receives of columns
// 82 and 1, and completes them all; stage two does the same with rows 2 and
// 49 (receives into rows 50 and 1).  The rows cover the halo columns that
// stage one filled, so corners take the diagonal neighbours' values exactly
// as four paired send-receives in the order west, east, south, north would:
// within a stage no message reads what another one writes.  A field whose
// calls report an error prints `msg` once (nothing without one); the sum of
// the waits' statuses goes to mpicomm.ierr.
void exchange_halo(const Halo* hs, int n) {
    MPI_Request rq[4 * max_fields];
    int bad[max_fields] = {};
    detail::exchange_begin("halo exchange");
    for (int base = 0; base < n; base += max_fields) {
        const int nf = n - base < max_fields ? n - base : max_fields;
        for (int f = 0; f < nf; ++f) bad[f] = 0;
        int w = exchange_stage(hs + base, nf, false, bad, rq);
        w += exchange_stage(hs + base, nf, true, bad, rq);
        mpicomm.ierr = w;
        for (int f = 0; f < nf; ++f)
            if (hs[base + f].msg != nullptr && bad[f] + w != 0) util::out(hs[base + f].msg);
    }
    detail::exchange_end();
}

void exchange_halo(double* const* fs, int n, const Layout& col, const Layout& row,
                   const char* msg) {
    Halo hs[max_fields];
    for (int base = 0; base < n; base += max_fields) {
        const int nf = n - base < max_fields ? n - base : max_fields;
        for (int f = 0; f < nf; ++f) hs[f] = {fs[base + f], col, row, msg};
        exchange_halo(hs, nf);
    }
}

// The layouts of the named vector datatypes (var.hpp: count, block length,
// stride).
constexpr Layout col3d{2000, 1, 82}, row3d{40, 82, 4100};
constexpr Layout col2d{50, 1, 82}, row2d{1, 82, 4100};

std::vector<double> pool;
bool in_flight = false;
const char* in_flight_who = nullptr;

}  // namespace

void exchange_edges_post(double* f, MPI_Request* rq) {
    auto& m = mpicomm;
    static MPI_Datatype col = MPI_DATATYPE_NULL;
    if (col == MPI_DATATYPE_NULL) {
        MPI_Type_vector(48, 1, 82, MPI_DOUBLE, &col);
        MPI_Type_commit(&col);
    }
    // element (i, j) at f + (i - 1) + 82 (j - 1); tags 1..4: west, east, south, north
    MPI_Irecv(f + 81 + 82, 1, col, m.nbr_e, 1, m.comm_cart, &rq[0]);
    MPI_Irecv(f + 0 + 82, 1, col, m.nbr_w, 2, m.comm_cart, &rq[1]);
    MPI_Irecv(f + 1 + 82 * 49, 80, MPI_DOUBLE, m.nbr_n, 3, m.comm_cart, &rq[2]);
    MPI_Irecv(f + 1, 80, MPI_DOUBLE, m.nbr_s, 4, m.comm_cart, &rq[3]);
    MPI_Isend(f + 1 + 82, 1, col, m.nbr_w, 1, m.comm_cart, &rq[4]);
    MPI_Isend(f + 80 + 82, 1, col, m.nbr_e, 2, m.comm_cart, &rq[5]);
    MPI_Isend(f + 1 + 82, 80, MPI_DOUBLE, m.nbr_s, 3, m.comm_cart, &rq[6]);
    MPI_Isend(f + 1 + 82 * 48, 80, MPI_DOUBLE, m.nbr_n, 4, m.comm_cart, &rq[7]);
}

void exchange_edges(double* f) {
    MPI_Request rq[8];
    exchange_edges_post(f, rq);
    mpicomm.ierr = wait_all(8, rq);
}

// Offsets within an (82, 50) plane: column i starts at i - 1, row j at 82 (j - 1).
// The single exchanges are the n-field ones with one field, except that the
// 2-D r4 exchange uses its own pair of slots.
void mpi_exch_3d_n(double* const* f, int n) {
    exchange_halo(f, n, col3d, row3d, "mpi_exch_3d error");
}
void mpi_exch_2d_n(double* const* f, int n) {
    exchange_halo(f, n, col2d, row2d, "mpi_exch_2d error");
}
void mpi_exch_3d_r4(double* f) { mpi_exch_3d_n(&f, 1); }
void mpi_exch_3d_r8(double* f) { mpi_exch_3d_n(&f, 1); }
void mpi_exch_2d_r8(double* f) { mpi_exch_2d_n(&f, 1); }
void mpi_exch_2d_r4(double* f) { mpi_exch_2d_n(&f, 1); }

double* detail::scratch(std::size_t n) {
    if (pool.size() < n) pool.resize(n);
    return pool.data();
}

void detail::exchange_begin(const char* who) {
    if (in_flight) {
        std::fprintf(stderr, "%s started while the %s was in flight\n", who, in_flight_who);
        std::abort();
    }
    in_flight = true;
    in_flight_who = who;
}

void detail::exchange_end() { in_flight = false; }

}  // namespace comm
