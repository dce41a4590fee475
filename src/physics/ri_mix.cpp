// Richardson-number vertical mixing: viscosity and diffusivity of every
// interior interface from the gradient Richardson number, in the stored form
// of the mixing arrays (times ODZW of the interface and its mask).
#include <algorithm>
#include <cmath>

#include "physics.hpp"
#include "var.hpp"

namespace physics {

using cnst::sp;

namespace {

// Gradient Richardson number across interface k (between levels k and k + 1).
inline double richardson(int i, int j, int k, double r) {
    const auto& b = var::bglo;
    const double dU = b.U2(i, j, k + 1) - b.U2(i, j, k);
    const double dV = b.V2(i, j, k + 1) - b.V2(i, j, k);
    const double dR = b.RHO(i, j, k + 1) - b.RHO(i, j, k);
    // The small constant keeps the quotient finite without shear. Here r is the inverse level
    // distance, so r = 0.001, dR = 0.00001 and dU = 10 give about 0.098. Denser water below gives
    // a positive value.
    return ((r * 980.0) * dR) / ((r * r) * ((dU * dU + sp(0.001f)) + dV * dV));
}

}  // namespace

// Reads the tile with its halo offset and writes EV and HV without it, hence i - 1 and j - 1 on
// output.
void pp82glo() {
    auto& b = var::bglo;
    const auto& z = var::zfsglo;
    const auto& IW = var::bathyglo.IW;
    const auto& W = var::cgridglo.W;
    const double dt = var::controglo.dt;
    const double orzmx = var::scaglo.orzmx;
    for (int k = 1; k <= 39; ++k) {
        const double r = z.ODZW(k + 1);
        // Stability limit that shrinks with finer spacing: dt = 1000 and r = 0.001 give 400.
        const double cap = sp(0.4f) / ((dt * r) * r);
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                // The lower limit keeps the denominator of f at 0.9 or more; without it, f would
                // blow up as x nears -0.2.
                const double x = std::max(richardson(i, j, k, r), -0.02);
                const double f = 1.0 / (x * 5.0 + 1.0);
                // Extra mixing from vertical speed, shared by viscosity and diffusivity and damped
                // by stratification through f squared.
                const double t = (std::fabs(W(i, j, k + 1)) * (orzmx / r)) * (f * f);
                const double ev = (var::tauglo.ADD(i - 1, j - 1, k) + t) + 5.0 * f * f;
                // One more power of f than the viscosity: at x = 0.2, f is 0.5 and the Richardson
                // parts are 1.25 for ev and 0.625 for hv.
                const double hv = (var::windmxglo.HBK(k) + t) + f * (5.0 * f * f);
                const double m = static_cast<double>(IW(i, j, k + 1)) * r;
                b.EV(i - 1, j - 1, k) = std::min(ev, cap) * m;
                b.HV(i - 1, j - 1, k) = std::min(hv, cap) * m;
            }
    }
}

// Variant of pp82glo with added mixing near the first and last global rows and, in a second pass,
// near the equator.
void pp82glonew() {
    auto& b = var::bglo;
    const auto& z = var::zfsglo;
    const auto& IW = var::bathyglo.IW;
    const auto& W = var::cgridglo.W;
    const auto& YDEG = var::metricglo.YDEG;
    const double dt = var::controglo.dt;
    const double orzmx = var::scaglo.orzmx;
    const int myid_y = var::mpicomm.myid_y;
    for (int k = 1; k <= 39; ++k) {
        const double r = z.ODZW(k + 1);
        // Decays with interface depth, falling by a factor e every 10000 cm.
        const double e = std::exp(z.Z(2 * k + 1) * sp(-1.0e-4f));
        const double cap = std::min(sp(0.4f) / ((dt * r) * r), 200.0);
        for (int j = 2; j <= 49; ++j) {
            // Global row number, with 48 rows to a rank: myid_y = 1 and j = 2 give 49.
            const int J = 48 * myid_y + j - 1;
            // Both terms fade by a factor e over 20 rows, one from row 1 and the other from row
            // 288. Only the first is scaled by 10 and weakens with depth.
            const double edge = std::exp(sp(-0.05f) * static_cast<double>(J - 1)) * (10.0 * e) +
                                std::exp(sp(-0.05f) * static_cast<double>(288 - J));
            for (int i = 2; i <= 81; ++i) {
                // The factor 5 applies here and again in f, so f falls with 25 times the
                // Richardson number. At the lower limit f is about 20, and its square of about 400
                // runs into the cap.
                const double x = std::max(5.0 * richardson(i, j, k, r), sp(-0.19f));
                const double f = 1.0 / (x * 5.0 + 1.0);
                const double t =
                    (std::fabs(W(i, j, k + 1)) * ((orzmx / r) * sp(0.01f))) * (f * f);
                const double ev = ((var::windmxglo.VBK(k) + edge) + f * f) + t;
                const double hv = (f * (f * f) + (var::windmxglo.HBK(k) + edge)) + t * sp(0.1f);
                const double m = static_cast<double>(IW(i, j, k + 1)) * r;
                b.EV(i - 1, j - 1, k) = std::min(ev, cap) * m;
                b.HV(i - 1, j - 1, k) = std::min(hv, cap) * m;
            }
        }
    }
    // Equatorial enhancement, added after the cap.
    for (int k = 1; k <= 39; ++k) {
        const double r = z.ODZW(k + 1);
        const double e = std::exp(z.Z(2 * k + 1) * sp(-1.0e-4f));
        for (int j = 1; j <= 48; ++j) {
            // Distance to the equator counted in local grid rows.
            const double d = (0.0 - YDEG(j)) / (YDEG(j + 1) - YDEG(j));
            // Half strength ten rows from the equator, where the denominator is 2. It includes r
            // because EV and HV are already in stored form.
            const double q = (r * e) * (10.0 / (sp(0.01f) * d * d + 1.0));
            for (int i = 1; i <= 80; ++i) {
                const double m = static_cast<double>(IW(i + 1, j + 1, k + 1));
                b.HV(i, j, k) = b.HV(i, j, k) + m * q;
                b.EV(i, j, k) = b.EV(i, j, k) + m * q;
            }
        }
    }
}

}  // namespace physics
