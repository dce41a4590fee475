// Pressure gradient of one level: face differences, their ghost faces from the
// neighbours, fourth-order centre values.
#include <mpi.h>

#include "driver.hpp"
#include "var.hpp"

namespace driver {

using namespace var;
using cnst::sp;

void pressure_east_differences(int k) {
    auto& XP = blank.XP;
    const auto& P = bglo.P;
    const auto& IU = bathyglo.IU;
    for (int j = 2; j <= 49; ++j)
        for (int i = 1; i <= 81; ++i)
            XP(i, j) = static_cast<double>(IU(i, j, k)) * (P(i + 1, j, k) - P(i, j, k));
}

void pressure_north_differences(int k) {
    auto& YP = blank.YP;
    const auto& P = bglo.P;
    const auto& IV = bathyglo.IV;
    for (int j = mpicomm.jv_start; j <= mpicomm.jv_end; ++j)
        for (int i = 2; i <= 81; ++i)
            YP(i, j) = static_cast<double>(IV(i, j, k)) * (P(i, j + 1, k) - P(i, j, k));
}

void pressure_centre_values(int k) {
    auto& XP = blank.XP;
    auto& YP = blank.YP;
    auto& PX = bglo.PX;
    auto& PY = bglo.PY;
    const auto& bt = bathyglo;
    const int j1 = mpicomm.jv_start, j2 = mpicomm.jv_end;
    if (k == 1) {
        for (int j = 2; j <= 49; ++j)
            for (int i = 0; i <= 82; ++i) XP(i, j) = static_cast<double>(bt.IU0(i, j)) * XP(i, j);
        for (int j = j1 - 1; j <= j2 + 1; ++j)
            for (int i = 2; i <= 81; ++i) YP(i, j) = static_cast<double>(bt.IV0(i, j)) * YP(i, j);
    }
    for (int j = 2; j <= 49; ++j) {
        for (int i = 2; i <= 81; ++i) {
            PX(i, j) = (XP(i, j) + XP(i - 1, j)) * 6.0;
            PY(i, j) = (YP(i, j) + YP(i, j - 1)) * 6.0;
        }
    }
    for (int j = 2; j <= 49; ++j) {
        for (int i = 2; i <= 81; ++i) {
            const int M = static_cast<int>(bt.IU(i - 1, j, k)) * static_cast<int>(bt.IU(i, j, k));
            PX(i, j) = (((XP(i, j) + XP(i - 1, j)) - XP(i + 1, j)) - XP(i - 2, j)) *
                           static_cast<double>(M) + PX(i, j);
        }
    }
    for (int j = j1 + 1; j <= j2; ++j) {
        for (int i = 2; i <= 81; ++i) {
            const int M = static_cast<int>(bt.IV(i, j - 1, k)) * static_cast<int>(bt.IV(i, j, k));
            PY(i, j) = (((YP(i, j) + YP(i, j - 1)) - YP(i, j + 1)) - YP(i, j - 2)) *
                           static_cast<double>(M) + PY(i, j);
        }
    }
    const double c12 = sp(1.0f / 12.0f);
    for (int j = 2; j <= 49; ++j) {
        for (int i = 2; i <= 81; ++i) {
            PX(i, j) = PX(i, j) * c12;
            PY(i, j) = PY(i, j) * c12;
        }
    }
}

namespace {

// Two exchanges in opposite directions posted together: s1 to d1 with r1
// from d2, s2 to d2 with r2 from d1 (send and receive buffers disjoint).
void sendrecv2(double* s1, int d1, double* r1, double* s2, int d2, double* r2, MPI_Datatype t) {
    auto& m = mpicomm;
    MPI_Request rq[4];
    MPI_Irecv(r1, 1, t, d2, 1, m.comm_cart, &rq[0]);
    MPI_Irecv(r2, 1, t, d1, 2, m.comm_cart, &rq[1]);
    MPI_Isend(s1, 1, t, d1, 1, m.comm_cart, &rq[2]);
    MPI_Isend(s2, 1, t, d2, 2, m.comm_cart, &rq[3]);
    m.ierr = MPI_Waitall(4, rq, MPI_STATUSES_IGNORE);
}

}  // namespace

// The ghost faces: columns 2 and 80 of XP into columns 82 and 0 of the
// neighbours, rows 2 and 48 of YP into rows 50 and 0, each pair posted
// together.
void compute_pressure_gradient(const int& k) {
    auto& m = mpicomm;
    auto& t = mpi_vtype.mpi_vtype;
    auto& XP = blank.XP;
    auto& YP = blank.YP;
    pressure_east_differences(k);
    sendrecv2(&XP(2, 1), m.nbr_w, &XP(82, 1), &XP(80, 1), m.nbr_e, &XP(0, 1), t(7));
    pressure_north_differences(k);
    sendrecv2(&YP(1, 2), m.nbr_s, &YP(1, 50), &YP(1, 48), m.nbr_n, &YP(1, 0), t(8));
    pressure_centre_values(k);
}

}  // namespace driver
