// The Robert-Asselin-Williams time filter of the leapfrog levels of the
// carried quantities (var::carried).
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
    for (const auto& q : carried) {
        auto& X1 = b.*q.X1;
        auto& XLF = b.*q.XLF;
        const auto& X2 = b.*q.X2;
        for (int k = 1; k <= 40; ++k) {
            for (int j = 2; j <= 49; ++j) {
                for (int i = 2; i <= 81; ++i) {
                    double& x1 = X1(i, j, k);
                    double& xlf = XLF(i, j, k);
                    const double x2 = X2(i, j, k);
                    const double d = ((x1 + x2) * 0.5 - xlf) * nu;
                    x1 = alpha * d + xlf;
                    xlf = (alpha - 1.0) * d + x2;
                }
            }
        }
    }
}

}  // namespace filter
