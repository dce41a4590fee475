// The step count of a restarted run for a changed time step, and the day
// counters reset at a restart.
#include <gtest/gtest.h>

#include <string>

#include "driver.hpp"
#include "var.hpp"

namespace {

using namespace var;

struct Case {
    int itf_old;
    double days, daodt;
    int itf_new;
    double r;  // scale of the per-step heat-flux increments
    bool nsombo_reset, sum5y_cleared;
    const char* out;  // the lines on standard output
};

TEST(RestartStep, StepCountScaleAndCounters) {
    const Case cases[] = {
        // step halved: twice the steps, half the increment per step
        {172800, 3600.0, 96.0, 345600, 0.5, true, true,
         "dtnew/dtold= 0.500\n\ntime step # changed from 172800 to 345600 at restart to "
         "reflect dt change\nitf,days,daodt_new,daodt_old  345600  3600.0    96.0    48.0\n\n"
         "restart data read for time step    345600, day  3600.00\n"
         "nsombo:  2  2  2  2  2  2  2  2  2  2  2  2\n"},
        // unchanged step, 30 days past the tenth year: nothing is reset
        {174240, 3630.0, 48.0, 174240, 1.0, false, false,
         "itf,days,daodt_new,daodt_old  174240  3630.0    48.0    48.0\n\n"
         "restart data read for time step    174240, day  3630.00\n"
         "nsombo:  3  4  5  6  7  8  9 10 11 12 13 14\n"},
        // a five-year boundary inside the first ten years
        {1800, 1800.0, 1.0, 1800, 1.0, true, true, nullptr},
        // step about doubled: the count rounds to the nearest step
        {301, 100.25, 1.5, 150, 301.0 / 100.25 / 1.5, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.itf_old);
        scaglo.itf = c.itf_old;
        scaglo.days = c.days;
        controglo.daodt = c.daodt;
        controglo.sum5y = 7.0;
        for (int m = 1; m <= 12; ++m) climatglo.NSOMBO(m) = m + 2;
        for (int m = 1; m <= 12; ++m)
            for (int j = 1; j <= 48; ++j)
                for (int i = 1; i <= 80; ++i) climatglo.QAVG(i, j, m) = 1.0e-5 * (i + j + m);
        testing::internal::CaptureStdout();
        driver::adjust_restart_step();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(scaglo.itf, c.itf_new);
        EXPECT_EQ(scaglo.days, c.days);
        // every increment scaled by the case's ratio, only when the count changed
        bool scaled = true;
        for (int m = 1; m <= 12; ++m)
            for (int j = 1; j <= 48; ++j)
                for (int i = 1; i <= 80; ++i) {
                    const double q0 = 1.0e-5 * (i + j + m);
                    const double want = c.itf_new == c.itf_old ? q0 : q0 * c.r;
                    scaled = scaled && climatglo.QAVG(i, j, m) == want;
                }
        EXPECT_TRUE(scaled);
        for (int m = 1; m <= 12; ++m)
            EXPECT_EQ(climatglo.NSOMBO(m), c.nsombo_reset ? 2 : m + 2);
        EXPECT_EQ(controglo.sum5y, c.sum5y_cleared ? 0.0 : 7.0);
        if (c.out) {
            EXPECT_EQ(out, c.out);
        }
    }
}

}  // namespace
