// The one-point halo exchanges of tile fields and planes (82 x 50) with the
// named datatypes, and the halo without corners of the five-point stencil.
#include <mpi.h>

#include "comm.hpp"
#include "util.hpp"
#include "var.hpp"

namespace comm {

using namespace var;

namespace {

// A field of a halo exchange with its column and row datatypes and the
// text printed should its messages fail (nullptr: nothing).
struct Halo {
    double* f;
    MPI_Datatype col, row;
    const char* msg;
};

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
    constexpr int max_fields = 16;
    auto& m = mpicomm;
    MPI_Request rq[4 * max_fields];
    int bad[max_fields] = {};
    for (int base = 0; base < n; base += max_fields) {
        const int nf = n - base < max_fields ? n - base : max_fields;
        // columns: tag 1 travels west, tag 2 east
        for (int f = 0; f < nf; ++f) {
            double* F = hs[base + f].f;
            const MPI_Datatype col = hs[base + f].col;
            bad[f] = MPI_Irecv(F + 81, 1, col, m.nbr_e, 1, m.comm_cart, &rq[4 * f]);
            bad[f] += MPI_Irecv(F + 0, 1, col, m.nbr_w, 2, m.comm_cart, &rq[4 * f + 1]);
            bad[f] += MPI_Isend(F + 1, 1, col, m.nbr_w, 1, m.comm_cart, &rq[4 * f + 2]);
            bad[f] += MPI_Isend(F + 80, 1, col, m.nbr_e, 2, m.comm_cart, &rq[4 * f + 3]);
        }
        int w = wait_all(4 * nf, rq);
        // rows: tag 1 travels south, tag 2 north
        for (int f = 0; f < nf; ++f) {
            double* F = hs[base + f].f;
            const MPI_Datatype row = hs[base + f].row;
            bad[f] += MPI_Irecv(F + 82 * 49, 1, row, m.nbr_n, 1, m.comm_cart, &rq[4 * f]);
            bad[f] += MPI_Irecv(F + 0, 1, row, m.nbr_s, 2, m.comm_cart, &rq[4 * f + 1]);
            bad[f] += MPI_Isend(F + 82, 1, row, m.nbr_s, 1, m.comm_cart, &rq[4 * f + 2]);
            bad[f] += MPI_Isend(F + 82 * 48, 1, row, m.nbr_n, 2, m.comm_cart, &rq[4 * f + 3]);
        }
        w += wait_all(4 * nf, rq);
        m.ierr = w;
        for (int f = 0; f < nf; ++f)
            if (hs[base + f].msg != nullptr && bad[f] + w != 0) util::out(hs[base + f].msg);
    }
}

void exchange_halo(double* const* fs, int n, MPI_Datatype col, MPI_Datatype row,
                   const char* msg) {
    constexpr int max_fields = 16;
    Halo hs[max_fields];
    for (int base = 0; base < n; base += max_fields) {
        const int nf = n - base < max_fields ? n - base : max_fields;
        for (int f = 0; f < nf; ++f) hs[f] = {fs[base + f], col, row, msg};
        exchange_halo(hs, nf);
    }
}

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
    auto& t = mpi_vtype.mpi_vtype;
    exchange_halo(f, n, t(vt_col3d), t(vt_row3d), "mpi_exch_3d error");
}
void mpi_exch_2d_n(double* const* f, int n) {
    auto& t = mpi_vtype.mpi_vtype;
    exchange_halo(f, n, t(vt_col2d_r8), t(vt_row2d_r8), "mpi_exch_2d error");
}
void mpi_exch_3d_r4(double* f) { mpi_exch_3d_n(&f, 1); }
void mpi_exch_3d_r8(double* f) { mpi_exch_3d_n(&f, 1); }
void mpi_exch_2d_r8(double* f) { mpi_exch_2d_n(&f, 1); }
void mpi_exch_2d_r4(double* f) {
    auto& t = mpi_vtype.mpi_vtype;
    exchange_halo(&f, 1, t(vt_col2d_r4), t(vt_row2d_r4), "mpi_exch_2d error");
}

}  // namespace comm
