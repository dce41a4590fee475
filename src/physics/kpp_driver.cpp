// KPP driver and coupling to the model state.
#include <algorithm>

#include "comm.hpp"
#include "physics.hpp"
#include "var.hpp"

namespace physics {

using namespace cnst;
using cnst::j0;  // not the Bessel function of <cmath>

namespace {
// The scheme's coefficients at the bottom face of each level.
KppDiff VDC;  // diffusivity, 1 temperature, 2 salinity
Tile3 VVC;    // viscosity
// W/m^2 to K cm/s: (single-precision 1.026) x 39960.
constexpr double wm2_to_kcms = 40998.96091461182;
}  // namespace

// Fills cells 2 to j0-1 and 2 to i0-1 of the flux planes and leaves their halo to the exchange in
// kppglo. The heat and wind arrays carry no halo, hence the shift by one in both indices.
void kpp_forcing() {
    auto& vs = var::vmix_source;
    const auto& IN = var::bathyglo.IN;
    const auto& hg = var::heatglo;
    const auto& w = var::windsglo;
    const auto& kl = var::klimatglo;
    for (int j = 2; j <= j0 - 1; ++j)
        for (int i = 2; i <= i0 - 1; ++i) {
            // The surface mask, so land cells get zero heat flux and zero stress.
            const double m = IN(i, j, 1);
            vs.STF(i, j, 1) = (m * hg.QDOT(i - 1, j - 1)) / wm2_to_kcms;
            vs.SHF_QSW(i, j) = (m * hg.QDOT2(i - 1, j - 1)) / wm2_to_kcms;
            // Weighted blend of the two wind records selected by MON1 and MON2.
            vs.SMFT(i, j, 1) = m * (kl.WGT1 * w.TAUX(i - 1, j - 1, kl.MON1) +
                                    kl.WGT2 * w.TAUX(i - 1, j - 1, kl.MON2));
            vs.SMFT(i, j, 2) = m * (kl.WGT1 * w.TAUY(i - 1, j - 1, kl.MON1) +
                                    kl.WGT2 * w.TAUY(i - 1, j - 1, kl.MON2));
        }
    // No surface salinity flux.
    for (int j = 1; j <= j0; ++j)
        for (int i = 1; i <= i0; ++i) vs.STF(i, j, 2) = 0.0;
}

// Turns bottom-face coefficients into the stored form of EV and HV, which have no halo. Face k of
// the scheme is interface k + 1 of IW and ODZW.
void kpp_interface_coeffs(const Tile3& VVC_, const KppDiff& VDC_) {
    auto& b = var::bglo;
    const auto& IW = var::bathyglo.IW;
    const auto& ODZW = var::zfsglo.ODZW;
    const auto& ADD = var::tauglo.ADD;
    const auto& wm = var::windmxglo;
    for (int k = 1; k <= km - 1; ++k) {
        // Explicit-stability cap of the coefficient, cm^2/s.
        const double cap =
            std::min(1200.0, 0.5 / (var::controglo.dt * ODZW(k + 1) * ODZW(k + 1)));
        for (int j = 1; j <= j0 - 2; ++j)
            for (int i = 1; i <= i0 - 2; ++i) {
                var::dtmp = IW(i + 1, j + 1, k + 1) * ODZW(k + 1);
                // The floor is taken after the cap and so wins over it. With cap 500 and a sum of
                // 2000 the result is 500, but a sum of 0 with VBK 0.5 gives 2.5. The mask in dtmp
                // still brings land to zero.
                b.EV(i, j, k) =
                    std::max(std::min(cap, VVC_(i + 1, j + 1, k) + ADD(i, j, k)), 5 * wm.VBK(k)) *
                    var::dtmp;
                b.HV(i, j, k) =
                    std::max(std::min(cap, VDC_(i + 1, j + 1, k, 1) + ADD(i, j, k)), 5 * wm.HBK(k)) *
                    var::dtmp;
            }
    }
}

// The scheme works on the full tile, halo included, so forcing and state must be exchanged before
// the tracers are copied and vmix_coeffs_kpp runs.
void kppglo() {
    auto& vs = var::vmix_source;
    auto& b = var::bglo;

    kpp_forcing();
    {
        // the surface forcing planes, their halos in one exchange
        double* planes[] = {&vs.STF(1, 1, 1), &vs.STF(1, 1, 2), &vs.SHF_QSW(1, 1),
                            &vs.SMFT(1, 1, 1), &vs.SMFT(1, 1, 2)};
        comm::mpi_exch_2d_n(planes, 5);
    }

    // With a last argument of 0 only the absorption profile is built and T2 stays as it is.
    qvolumeglo(&b.T2(1, 1, 1), vs.TRANSMITTED, 0);

    {
        double* fields[] = {&b.U2(1, 1, 1), &b.V2(1, 1, 1), &b.T2(1, 1, 1), &b.S2(1, 1, 1)};
        comm::mpi_exch_3d_n(fields, 4);
    }

    // The scheme's tracers: temperature and salinity x 0.001.
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= j0; ++j)
            for (int i = 1; i <= i0; ++i) {
                vs.TRCR(i, j, k, 1) = b.T2(i, j, k);
                // eos_point undoes this factor: 35 becomes 0.035 here and 35 again there.
                vs.TRCR(i, j, k, 2) = b.S2(i, j, k) * 0.001;
            }

    vmix_coeffs_kpp(var::bathyglo.IN, vs.TRANSMITTED, vs.KPP_SRC, VDC, VVC, vs.TRCR, b.U2, b.V2,
                    b.RHO, vs.STF, vs.SHF_QSW, 2000.0, 2000.0, nullptr, &vs.SMFT);

    kpp_interface_coeffs(VVC, VDC);
}

// Explicit step with the KPP_SRC left by the latest vmix_coeffs_kpp call, so kppglo has to run
// first. Halo cells are not updated.
void kppsrcglo(double* T2, double* S2) {
    const auto& src = var::vmix_source.KPP_SRC;
    const auto& IN = var::bathyglo.IN;
    const double dt = var::controglo.dt;
    Field3 T{T2}, S{S2};
    for (int k = 1; k <= km; ++k)
        for (int j = 2; j <= j0 - 1; ++j)
            for (int i = 2; i <= i0 - 1; ++i) {
                T(i, j, k) = src(i, j, k, 1) * dt * IN(i, j, k) + T(i, j, k);
                S(i, j, k) = src(i, j, k, 2) * dt * IN(i, j, k) + S(i, j, k);
            }
}

}  // namespace physics
