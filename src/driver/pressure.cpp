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

void compute_pressure_gradient(const int& k) {
    auto& m = mpicomm;
    auto& t = mpi_vtype.mpi_vtype;
    auto& XP = blank.XP;
    auto& YP = blank.YP;
    pressure_east_differences(k);
    m.ierr = MPI_Sendrecv(&XP(2, 1), 1, t(7), m.nbr_w, 1, &XP(82, 1), 1, t(7), m.nbr_e, 1,
                          m.comm_cart, &m.istatus);
    m.ierr = MPI_Sendrecv(&XP(80, 1), 1, t(7), m.nbr_e, 1, &XP(0, 1), 1, t(7), m.nbr_w, 1,
                          m.comm_cart, &m.istatus);
    pressure_north_differences(k);
    m.ierr = MPI_Sendrecv(&YP(1, 2), 1, t(8), m.nbr_s, 1, &YP(1, 50), 1, t(8), m.nbr_n, 1,
                          m.comm_cart, &m.istatus);
    m.ierr = MPI_Sendrecv(&YP(1, 48), 1, t(8), m.nbr_n, 1, &YP(1, 0), 1, t(8), m.nbr_s, 1,
                          m.comm_cart, &m.istatus);
    pressure_centre_values(k);
}

}  // namespace driver
