// Restoring weights, lateral viscosity and extra vertical viscosity.
#include <algorithm>
#include <cmath>

#include "driver.hpp"
#include "var.hpp"

namespace driver {

using namespace var;
using cnst::sp;

// Builds the per-step restoring weights on the interior points. surface_heat_flux blends with
// T_NUDGE as N * climatology + (1 - N) * model, so a weight has to stay within 0 to 1.
void set_ts_nudging() {
    auto& SCR = scratchglo.SCR;
    for (int k = 1; k <= 42; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) SCR(i, j, k) = 0.0;

    const double daodt = controglo.daodt;
    const double W = std::max(1.0 / (90.0 * daodt), 0.0);  // 90-day restoring per step
    const double Z0 = std::max(1.0 / (-daodt), 0.0);       // no restoring
    // With positive daodt Z0 clips to 0 and D equals W, so the sponge formulas below run from W
    // down towards 0.
    const double D = W - Z0;
    const auto& KB = bathyglo.KB;
    const auto& YDEG = metricglo.YDEG;
    auto& n = nudging;

    for (int j = 2; j <= 49; ++j) {
        const double lat = YDEG(j);
        // Row spacing in degrees turns the distance from the sponge edge into rows: at 82 N with
        // 0.5 degree rows, 2 rows give exp(-0.55), about 0.58 of W.
        const double dl = YDEG(j) - YDEG(j - 1);
        double sponge;
        if (lat >= 83.0 || lat <= -69.5)
            sponge = W;
        else if (lat >= 81.0)
            sponge = std::exp(-0.275 * std::fabs((lat - 83.0) / dl)) * D + Z0;
        else if (lat <= -67.5)
            sponge = std::exp(-0.275 * std::fabs((lat + 69.5) / dl)) * D + Z0;
        else
            sponge = Z0;
        for (int i = 2; i <= 81; ++i) {
            // No salinity or sub-surface restoring at or next to land and
            // one-level columns.
            const bool shallow = KB(i, j) <= 1 || KB(i - 1, j) <= 1 || KB(i + 1, j) <= 1 ||
                                 KB(i, j - 1) <= 1 || KB(i, j + 1) <= 1;
            // Surface temperature keeps its restoring even where the shallow test switches off the
            // other two.
            n.T_NUDGE(i, j) = W;
            n.S_NUDGE(i, j) = shallow ? Z0 : W;
            for (int k = 1; k <= 41; ++k) n.HMEAN_NUDGE(i, j, k) = shallow ? Z0 : sponge;
        }
    }
}

namespace {

struct Patch {
    double lon, lat;
};
// Centres of the regional enhancements of the lateral viscosity, degrees.
constexpr Patch patches[10] = {
    {sp(300.9f), sp(45.11f)}, {sp(298.7f), sp(43.68f)}, {sp(276.2f), sp(56.67f)},
    {sp(181.7f), sp(64.22f)}, {sp(164.8f), sp(58.85f)}, {sp(142.3f), sp(56.67f)},
    {sp(143.4f), sp(45.11f)}, {sp(135.6f), sp(42.21f)}, {sp(109.5f), sp(15.5f)},
    {sp(114.5f), sp(-9.5f)},
};

}  // namespace

// Sums Gaussian bumps into one horizontal viscosity field, the same at each level and in x and y.
// Halo points are computed from their own coordinates, so no exchange is needed here.
void set_lateral_mixing() {
    auto& SCR = scratchglo.SCR;
    const auto& m = metricglo;
    for (int j = 1; j <= 50; ++j) {
        // Bands along the southernmost and northernmost interior rows of the
        // globe, in single precision.
        const int J = 48 * mpicomm.myid_y + j;
        const float a = static_cast<float>((2 - J) * (2 - J));
        const float b = static_cast<float>((289 - J) * (289 - J));
        // The factor is 1.0e6 at global rows 2 and 289 and falls to about 0.67e6 twenty rows away,
        // exp(-0.4).
        const float ef = (expf(-0.001f * a) + expf(-0.001f * b)) * 1.0e6f;
        const double E = ef;
        const double lat = m.YDEG(j);
        const double Q = std::exp(-(sp(0.001f) * lat) * lat);
        for (int i = 1; i <= 82; ++i) {
            const double lon = m.XDEG(i);
            double G[10];
            for (int p = 0; p < 10; ++p) {
                const double dx = lon - patches[p].lon, dy = lat - patches[p].lat;
                // Ten degrees from a centre leaves exp(-1), about 0.37. The longitude difference
                // is not wrapped, so XDEG must follow the same 0 to 360 convention as the centres.
                G[p] = std::exp((dx * dx + dy * dy) * (-sp(0.01f)));
            }
            // Overlapping bumps add up rather than taking the largest.
            const double v = 2.0e6 * (Q + G[0] + G[1] + G[2] + G[3] + G[4]) +
                             (1.0e6 * (G[5] + G[6] + G[7]) + (5.0e5 * (G[8] + G[9]) + E));
            for (int k = 1; k <= 40; ++k) SCR(i, j, k) = v;
        }
    }
    auto& f = filterglo;
    for (int k = 1; k <= 40; ++k)
        for (int j = 1; j <= 50; ++j)
            for (int i = 1; i <= 82; ++i) {
                f.DMX(i, j, k) = controglo.dm0 + SCR(i, j, k);
                f.DMY(i, j, k) = f.DMX(i, j, k);
            }
}

void set_extra_vertical_eddy_viscosity() {
    const auto& Z = zfsglo.Z;
    const auto& KB = bathyglo.KB;
    const auto& m = metricglo;
    // Depth of the centre of the deepest wet level; a land column has none
    // and counts as depth 0.
    auto H = [&](int i, int j) { return KB(i, j) > 0 ? Z(2 * KB(i, j)) : 0.0; };
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            // Edge points borrow the slope of the next point inward, so the centred differences
            // read only columns 2 to 81 and rows 2 to 49, never the halo.
            const int ii = std::min(std::max(i, 3), 80);
            const int jj = std::min(std::max(j, 3), 48);
            const double Hb = Z(2 * KB(ii, jj) + 1);
            const double gx = (H(ii + 1, jj) - H(ii - 1, jj)) * m.ODX(jj);
            const double gy = (H(ii, jj + 1) - H(ii, jj - 1)) * m.ODY(jj);
            const double s = 5.0 * std::sqrt(gx * gx + gy * gy);
            // Latitude counted in local rows from the equator; ten rows away the equatorial term
            // e1 has dropped by exp(-1).
            const double n = m.YDEG(jj) / (m.YDEG(jj + 1) - m.YDEG(jj));
            for (int k = 1; k <= 39; ++k) {
                const double z = Z(2 * k + 1);
                const double e1 =
                    std::exp((0 - std::min(sp(2.0e-4f) * Hb, 10.0)) - (sp(0.01f) * n) * n);
                // Largest at the bottom face; 1.0e4 depth units from it the slope term is down to
                // exp(-1).
                const double e2 = std::exp(0 - ((Hb - z) * sp(1.0e-8f)) * (Hb - z));
                // The slope part is capped at 5 and the equatorial part cannot exceed 0.5, both on
                // top of the background VBK. ADD holds interior points only, hence the shifted
                // indices.
                tauglo.ADD(i - 1, j - 1, k) = (0.5 * e1 + windmxglo.VBK(k)) + std::min(5.0, e2 * s);
            }
        }
}

}  // namespace driver
