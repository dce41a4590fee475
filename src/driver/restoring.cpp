// Restoring of temperature and salinity toward climatology on the old level.
#include "driver.hpp"
#include "var.hpp"

namespace driver {

using namespace var;

// Polar sponge below the surface toward the annual means, then the surface
// salinity toward the monthly climatology of the current time.
void ts_nudging_for_watermass() {
    auto& b = bglo;
    const auto& IN = bathyglo.IN;
    const auto& nu = nudging;
    const auto& c = climatglo;
    for (int k = 2; k <= 40; ++k) {
        for (int j = 2; j <= 49; ++j) {
            for (int i = 2; i <= 81; ++i) {
                if (IN(i, j, k) == 0) continue;
                const double w = nu.HMEAN_NUDGE(i, j, k);
                b.T1(i, j, k) = (1.0 - w) * b.T1(i, j, k) + w * c.TCLIM(i, j, k);
                b.S1(i, j, k) = (1.0 - w) * b.S1(i, j, k) + w * c.SCLIM(i, j, k);
            }
        }
    }
    const double w1 = klimatglo.WGT1, w2 = klimatglo.WGT2;
    const int m1 = klimatglo.MON1, m2 = klimatglo.MON2;
    for (int j = 2; j <= 49; ++j) {
        for (int i = 2; i <= 81; ++i) {
            const double target = w1 * c.SCLIS(i, j, 1, m1) + w2 * c.SCLIS(i, j, 1, m2);
            const double in1 = IN(i, j, 1), in2 = IN(i, j, 2);
            b.S1(i, j, 1) = b.S1(i, j, 1) + ((in1 * nu.S_NUDGE(i, j)) * in2) * (target - b.S1(i, j, 1));
        }
    }
}

}  // namespace driver
