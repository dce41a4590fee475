// Pressure gradient of one level: face differences, their ghost faces from the
// neighbours, fourth-order centre values.
#include <algorithm>
#include <cstddef>

#include "comm.hpp"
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

// The face differences of every level with their ghost faces.  P does not
// change in the level loop, so they are formed and exchanged before it; each
// level then takes back the planes its own differences and exchange would
// have left in XP and YP.
cnst::Array<double, cnst::D<0, 82>, cnst::DJ, cnst::D<1, 40>> XP_LEVELS;
cnst::Array<double, cnst::DI, cnst::D<0, 50>, cnst::D<1, 40>> YP_LEVELS;
constexpr std::size_t xp_plane = 83 * 50, yp_plane = 82 * 51;

}  // namespace

void form_pressure_faces() {
    auto& XP = blank.XP;
    auto& YP = blank.YP;
    for (int k = 1; k <= 40; ++k) {
        pressure_east_differences(k);
        std::copy(XP.data(), XP.data() + xp_plane, &XP_LEVELS(0, 1, k));
        pressure_north_differences(k);
        std::copy(YP.data(), YP.data() + yp_plane, &YP_LEVELS(1, 0, k));
    }
}

// Columns 2 and 80 of XP into columns 82 and 0 of the neighbours, rows 2 and
// 48 of YP into rows 50 and 0, all 40 levels, as messages of `stage` of `g`
// (no message reads what another writes).  At a wall the ghost row keeps
// what the plane held.
void add_pressure_faces(comm::Group& g, int stage) {
    using comm::Side, comm::column, comm::row;
    const comm::Box X = comm::box(XP_LEVELS), Y = comm::box(YP_LEVELS);
    g.add(stage, Side::west, column(X, 2), column(X, 82));
    g.add(stage, Side::east, column(X, 80), column(X, 0));
    g.add(stage, Side::south, row(Y, 2), row(Y, 50));
    g.add(stage, Side::north, row(Y, 48), row(Y, 0));
}

void exchange_pressure_faces() {
    static comm::Group g = [] {
        comm::Group h;
        add_pressure_faces(h, 0);
        return h;
    }();
    form_pressure_faces();
    g.start();
    g.complete();
}

// Level k: its differences and ghost faces back into XP and YP, then the
// centre values.  exchange_pressure_faces must have run since P last changed.
void compute_pressure_gradient(const int& k) {
    auto& XP = blank.XP;
    auto& YP = blank.YP;
    const double* x = &XP_LEVELS(0, 1, k);
    const double* y = &YP_LEVELS(1, 0, k);
    std::copy(x, x + xp_plane, XP.data());
    std::copy(y, y + yp_plane, YP.data());
    pressure_centre_values(k);
}

}  // namespace driver
