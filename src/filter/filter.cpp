// The Robert-Asselin-Williams time filter of the leapfrog levels.
#include "filter.hpp"
#include "var.hpp"

namespace filter {

using namespace var;

// On entry q1 = level n - 1, qLF = level n, q2 = level n + 1; on return q1 is
// the filtered level n and qLF the corrected level n + 1.  Interior only.
void modified_filter() {
    auto& b = bglo;
    const double nu = controglo.fltw;
    const double alpha = controglo.rawf;
    cnst::Tile3* q1[5] = {&b.U1, &b.V1, &b.T1, &b.S1, &b.C1};
    cnst::Tile3* q2[5] = {&b.U2, &b.V2, &b.T2, &b.S2, &b.C2};
    cnst::Tile3* qlf[5] = {&b.ULF, &b.VLF, &b.TLF, &b.SLF, &b.CLF};
    for (int k = 1; k <= 40; ++k) {
        for (int j = 2; j <= 49; ++j) {
            for (int i = 2; i <= 81; ++i) {
                for (int n = 0; n < 5; ++n) {
                    double& x1 = (*q1[n])(i, j, k);
                    double& xlf = (*qlf[n])(i, j, k);
                    const double x2 = (*q2[n])(i, j, k);
                    const double d = ((x1 + x2) * 0.5 - xlf) * nu;
                    x1 = alpha * d + xlf;
                    xlf = (alpha - 1.0) * d + x2;
                }
            }
        }
    }
}

}  // namespace filter
