// Advective-diffusive fluxes of one level through the east, north and bottom
// faces, with fourth-order face values, and the second halo they need.
#include "comm.hpp"
#include "driver.hpp"
#include "var.hpp"

namespace driver {

using namespace var;
using cnst::sp;

namespace {

constexpr double c12 = sp(1.0f / 12.0f);

// The face value between q0 = q(m) and q1 = q(m + 1), with the outer
// neighbours qm = q(m - 1) and q2 = q(m + 2); M = 1 selects the fourth order.
inline double face_value(double qm, double q0, double q1, double q2, int M) {
    double F = 6.0 * (q0 + q1);
    F = F + static_cast<double>(M) * (((q0 - qm) + q1) - q2);
    return F * c12;
}

}  // namespace

// North faces j = jv_start..jv_end of columns 2..81 at level k.
void compute_latitudinal_fluxes(const int& k) {
    const auto& IV = bathyglo.IV;
    const auto& V = cgridglo.V;
    const auto& CSV = metricglo.CSV;
    const auto& ODYV = metricglo.ODYV;
    const auto& DMY = filterglo.DMY;
    const auto& DHY = blank.DHY;
    const int j1 = mpicomm.jv_start, j2 = mpicomm.jv_end;
    for (int n = 1; n <= ncarried; ++n) {
        const auto& q = carried[n - 1];
        const auto& X1 = bglo.*q.X1;
        const auto& X2 = bglo.*q.X2;
        auto& FY = flxglo.*q.FY;
        const bool momentum = q.lateral == Lateral::momentum;
        for (int j = j1; j <= j2; ++j) {
            // the rows beyond the second halo come from the neighbours
            const double* qm = j == 1 ? &GHOST_NS(1, 48, n) : &X2(1, j - 1, k);
            const double* q2 = j == 49 ? &GHOST_NS(1, 3, n) : &X2(1, j + 2, k);
            const double csv = CSV(j);
            const double odyv = ODYV(j);
            for (int i = 2; i <= 81; ++i) {
                const int M = static_cast<int>(IV(i, j - 1, k)) * static_cast<int>(IV(i, j + 1, k));
                const double face = face_value(qm[i - 1], X2(i, j, k), X2(i, j + 1, k), q2[i - 1], M);
                const double K = momentum ? DMY(i, j, k) : DHY(i, j);
                const double D = odyv * K;
                FY(i - 1, j) = (static_cast<double>(IV(i, j, k)) * csv) *
                               (V(i, j, k) * face - (X1(i, j + 1, k) - X1(i, j, k)) * D);
            }
        }
    }
}

// East faces i = 1..81 of rows 2..49 at level k.
void compute_longitudinal_fluxes(const int& k) {
    const auto& IU = bathyglo.IU;
    const auto& U = cgridglo.U;
    const auto& ODX = metricglo.ODX;
    const auto& DMX = filterglo.DMX;
    const auto& DHX = blank.DHX;
    for (int n = 1; n <= ncarried; ++n) {
        const auto& q = carried[n - 1];
        const auto& X1 = bglo.*q.X1;
        const auto& X2 = bglo.*q.X2;
        auto& FX = flxglo.*q.FX;
        const bool momentum = q.lateral == Lateral::momentum;
        for (int j = 2; j <= 49; ++j) {
            const double odx = ODX(j);
            const auto flux = [&](int i, double qm, double q2) {
                const int M = static_cast<int>(IU(i - 1, j, k)) * static_cast<int>(IU(i + 1, j, k));
                const double face = face_value(qm, X2(i, j, k), X2(i + 1, j, k), q2, M);
                const double K = momentum ? DMX(i, j, k) : DHX(i, j);
                const double D = odx * K;
                FX(i, j - 1) = static_cast<double>(IU(i, j, k)) *
                               (U(i, j, k) * face - (X1(i + 1, j, k) - X1(i, j, k)) * D);
            };
            // the columns beyond the second halo come from the neighbours
            flux(1, GHOST_EW(80, j, n), X2(3, j, k));
            for (int i = 2; i <= 80; ++i) flux(i, X2(i - 1, j, k), X2(i + 2, j, k));
            flux(81, X2(80, j, k), GHOST_EW(3, j, n));
        }
    }
}

namespace {

// The bottom-face fluxes of one quantity at level k < 40 into slot L: the
// fourth-order face value where levels k - 1 and k + 2 exist (Fourth), the
// vertical mixing term of the quantity's kind (Mix).  Both are chosen before
// the loops, so a row is one branch-free loop.
template <bool Fourth, Vertical Mix>
void bottom_fluxes(const CarriedRow& q, int k, int L) {
    const auto& IW = bathyglo.IW;
    const auto& W = cgridglo.W;
    const auto& EV = bglo.EV;
    const auto& HV = bglo.HV;
    const auto& X1 = bglo.*q.X1;
    const auto& X2 = bglo.*q.X2;
    const auto& XLF = bglo.*q.XLF;
    auto& FZ = flxglo.*q.FZ;
    for (int j = 2; j <= 49; ++j) {
        for (int i = 2; i <= 81; ++i) {
            double F = 6.0 * (X2(i, j, k) + X2(i, j, k + 1));
            if constexpr (Fourth) {
                const int M = static_cast<int>(IW(i, j, k)) * static_cast<int>(IW(i, j, k + 2));
                F = F + static_cast<double>(M) *
                            (((X2(i, j, k) - XLF(i, j, k - 1)) + X2(i, j, k + 1)) - X2(i, j, k + 2));
            }
            const double face = F * c12;
            const double mw = IW(i, j, k + 1);
            const double dq = X1(i, j, k + 1) - X1(i, j, k);
            double G;
            if constexpr (Mix == Vertical::viscosity)
                G = (dq * EV(i - 1, j - 1, k)) * mw;
            else if constexpr (Mix == Vertical::salinity)
                G = ((HV(i - 1, j - 1, k) * sp(0.1f)) * dq) * mw;
            else
                G = (dq * HV(i - 1, j - 1, k)) * mw;
            FZ(i - 1, j - 1, L) = W(i, j, k + 1) * face - G;
        }
    }
}

template <bool Fourth>
void bottom_fluxes_of(const CarriedRow& q, int k, int L) {
    switch (q.vertical) {
        case Vertical::viscosity: bottom_fluxes<Fourth, Vertical::viscosity>(q, k, L); break;
        case Vertical::salinity: bottom_fluxes<Fourth, Vertical::salinity>(q, k, L); break;
        case Vertical::diffusivity:
        default: bottom_fluxes<Fourth, Vertical::diffusivity>(q, k, L); break;
    }
}

}  // namespace

// Fluxes through the bottom face of level k into slot L; none below level 40.
void vertical_flux_values(int k, int L) {
    if (k == 40) {
        for (const auto& q : carried) {
            auto& FZ = flxglo.*q.FZ;
            for (int j = 1; j <= 48; ++j)
                for (int i = 1; i <= 80; ++i) FZ(i, j, L) = 0.0;
        }
        return;
    }
    const bool fourth = k >= 2 && k <= 38;
    for (const auto& q : carried) {
        if (fourth)
            bottom_fluxes_of<true>(q, k, L);
        else
            bottom_fluxes_of<false>(q, k, L);
    }
}

namespace {

// The second halo of every level, received before the level loop: the
// eastern neighbour's column 3 and the western neighbour's column 80 (rows
// 1..50), the northern neighbour's row 3 and the southern neighbour's row 48
// (columns 1..82), of the new levels of the carried quantities at levels 1..40.
cnst::Array<double, cnst::DJ, cnst::D<1, 40>, cnst::D<1, ncarried>> HALO2_E3, HALO2_W80;
cnst::Array<double, cnst::DI, cnst::D<1, 40>, cnst::D<1, ncarried>> HALO2_N3, HALO2_S48;

}  // namespace

// Columns 3 and 80 and rows 3 and 48 of all 40 levels of the new-level fields
// to the neighbours, as messages of `stage` of `g`, all in flight together.
// The level loop updates level k only after the flux routines of level k,
// and nothing else writes these columns and rows (or the halo ends of the
// rows) during the loop, so the values sent here are the ones an exchange at
// level k would send.  At a wall the buffer keeps what it held.
void add_second_halo(comm::Group& g, int stage) {
    using comm::Side, comm::box, comm::slice, comm::column, comm::row, comm::whole;
    for (int n = 1; n <= ncarried; ++n) {
        const comm::Box X2 = box(bglo.*carried[n - 1].X2);
        g.add(stage, Side::west, column(X2, 3), whole(slice(HALO2_E3, n)));
        g.add(stage, Side::east, column(X2, 80), whole(slice(HALO2_W80, n)));
        g.add(stage, Side::south, row(X2, 3), whole(slice(HALO2_N3, n)));
        g.add(stage, Side::north, row(X2, 48), whole(slice(HALO2_S48, n)));
    }
}

void exchange_second_halo() {
    static comm::Group g = [] {
        comm::Group h;
        add_second_halo(h, 0);
        return h;
    }();
    g.start();
    g.complete();
}

// The second halo of level k into the ghost planes the flux routines read.
void second_halo_of_level(int k) {
    for (int n = 1; n <= ncarried; ++n) {
        for (int j = 1; j <= 50; ++j) {
            GHOST_EW(3, j, n) = HALO2_E3(j, k, n);
            GHOST_EW(80, j, n) = HALO2_W80(j, k, n);
        }
        for (int i = 1; i <= 82; ++i) {
            GHOST_NS(i, 3, n) = HALO2_N3(i, k, n);
            GHOST_NS(i, 48, n) = HALO2_S48(i, k, n);
        }
    }
}

void compute_vertical_fluxes(const int& k, const int& L) {
    vertical_flux_values(k, L);
    second_halo_of_level(k);
}

}  // namespace driver
