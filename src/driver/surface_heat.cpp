// Month weights, the fixed surface heat fluxes, the surface heat flux with the
// surface temperature restoring, and the month-end learning of the heat flux.
#include "comm.hpp"
#include "driver.hpp"
#include "var.hpp"

namespace driver {

using namespace var;

void set_month_weights() {
    auto& c = klimatglo;
    const auto& cal = cnst::calendar;
    const double a = scaglo.days / static_cast<double>(cal.month_days);
    const int m = static_cast<int>(a);
    c.WGT2 = a - m;
    c.WGT1 = 1.0 - c.WGT2;
    const int r = m % cal.year_months;
    c.MON1 = r + 1;
    c.MON2 = r + 2 == cal.year_months + 1 ? 1 : r + 2;
}

void set_surface_heat_fluxes() {
    auto& h = heatglo;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) h.QDOT2(i, j) = 10.0;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) h.QDOT(i, j) = 10.0;
}

// The month's learned increment on all three time levels of the surface
// temperature, then the relaxation of the new level toward the climatology.
void surface_heat_flux() {
    auto& b = bglo;
    auto& c = climatglo;
    const auto& IN = bathyglo.IN;
    const double w1 = klimatglo.WGT1, w2 = klimatglo.WGT2;
    const int m1 = klimatglo.MON1, m2 = klimatglo.MON2;
    for (int j = 2; j <= 49; ++j) {
        for (int i = 2; i <= 81; ++i) {
            const double M = IN(i, j, 1);
            const double N = nudging.T_NUDGE(i, j);
            const double Tc = w1 * c.TCLIS(i, j, 1, m1) + w2 * c.TCLIS(i, j, 1, m2);
            const double q = M * c.QAVG(i - 1, j - 1, m1);
            b.T2(i, j, 1) = b.T2(i, j, 1) + q;
            b.T1(i, j, 1) = b.T1(i, j, 1) + q;
            b.TLF(i, j, 1) = b.TLF(i, j, 1) + q;
            const double Tq = b.T2(i, j, 1);
            b.T2(i, j, 1) = static_cast<double>(1 - IN(i, j, 1)) * Tc + M * (Tc * N + (1.0 - N) * Tq);
            c.TNUDGE(i - 1, j - 1) = (c.TNUDGE(i - 1, j - 1) + b.T2(i, j, 1)) - Tq;
        }
    }
}

// Month end, before the global sum: weight count, new QAVG of the ending month,
// the tile's area sum of next month's QAVG in qsum, TNUDGE reset, and in the
// first year the copy into the next month.
void update_heat_flux_climatology_tile() {
    auto& c = climatglo;
    auto& s = scaglo;
    const int m1 = klimatglo.MON1, m2 = klimatglo.MON2;
    const auto& cal = cnst::calendar;
    if (s.itf > cal.learn_steps(s.nday)) c.NSOMBO(m1) = c.NSOMBO(m1) + 1;
    const float f1 = 1.0f / static_cast<float>(cal.month_steps(s.nday));
    const float f2 = 1.0f / static_cast<float>(c.NSOMBO(m1));
    const double f = static_cast<double>(f1) * static_cast<double>(f2);
    double qsum = 0.0;
    for (int n = 1; n <= 48; ++n) {
        const double w = metricglo.DX(n + 1) * metricglo.DY(n + 1);
        for (int m = 1; m <= 80; ++m) {
            qsum = (static_cast<double>(bathyglo.IN(m + 1, n + 1, 1)) * w) * c.QAVG(m, n, m2) + qsum;
            c.QAVG(m, n, m1) =
                ((c.TNUDGE(m, n) + c.TCLIS(m + 1, n + 1, 1, m2)) - bglo.T2(m + 1, n + 1, 1)) * f +
                c.QAVG(m, n, m1);
            c.TNUDGE(m, n) = 0.0;
        }
    }
    controglo.qsum = qsum;
    // the first year, and the first day of the next
    if (s.days <= static_cast<double>(cal.year_days() + 1)) {
        for (int n = 1; n <= 48; ++n)
            for (int m = 1; m <= 80; ++m) c.QAVG(m, n, m2) = c.QAVG(m, n, m1);
    }
}

void update_heat_flux_climatology() {
    auto& t = timer.timer;
    update_heat_flux_climatology_tile();
    comm::barrier();
    t(slot_mark) = comm::wall_clock();
    controglo.qsum = comm::global_sum(controglo.qsum);
    const double now = comm::wall_clock();
    t(slot_comm) = t(slot_comm) + (now - t(slot_mark));
    controglo.qsum = (scaglo.qfac * controglo.qsum) / metricglo.A(1);
}

}  // namespace driver
