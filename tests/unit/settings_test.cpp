// The settings table (io/settings.def): the refusal lines word for word (the
// words users and scripts match), the first setting out of range in the
// table's order, the edges of each range, and a table the reader can follow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "io.hpp"
#include "io/settings.hpp"
#include "var.hpp"

using namespace var;

namespace {

// The bundled case's values: every one within its range.
void good() {
    // These globals are shared by all tests in the process, so a case calls good() again before it
    // changes one value. Without that, a bad value left by an earlier case could be the one
    // reported.
    controglo.dt = 3600.0;
    controglo.g = 980.6;
    controglo.dm0 = 1.0e8;
    controglo.drag = 1.0e-3;
    controglo.fltw = 0.1;
    controglo.daodt = 48.0;
    scaglo.odt = 1.0 / 3600.0;
    controglo.rawf = 0.53;
    controglo.lopen = 0;
    controglo.lfsrf = 0;
    controglo.lsolver = static_cast<i4>(Solver::marching);
    controglo.lprecon = 1;
}

// Comparisons with NaN are false, so a check written as "refuse if below the limit" would let it
// through. The nan rows below catch that.
const double qnan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const std::string in = " in prepglo/data/rundata.nc: ";

}  // namespace

TEST(Settings, RefusalLines) {
    struct {
        // One of the two pointers is null in each row. The other names the global that receives
        // the value.
        double* real;
        i4* integer;
        // A double also carries the integer cases without loss: -2147483648 is exact, so the cast
        // to i4 gives that same number back.
        double value;
        std::string line;
    } cases[] = {
        {&controglo.dt, nullptr, 0.0,
         "dt = 0" + in + "the time step must be a number of seconds above 0"},
        {&controglo.dt, nullptr, qnan,
         "dt = nan" + in + "the time step must be a number of seconds above 0"},
        {&controglo.g, nullptr, inf, "g = inf" + in + "gravity must be a number above 0 (cm/s^2)"},
        {&controglo.dm0, nullptr, -1.0,
         "dm0 = -1" + in + "the background lateral viscosity must be 0 or more (cm^2/s)"},
        {&controglo.drag, nullptr, -0.001,
         "drag = -0.001" + in + "the bottom-drag coefficient must be 0 or more"},
        {&controglo.fltw, nullptr, 1.5, "fltw = 1.5" + in + "the time-filter strength must lie in 0..1"},
        {&controglo.daodt, nullptr, 5965232.5,
         "daodt = 5965232.5" + in +
             "the number of time steps per day must be a finite number from 1 to 5965232"},
        {&controglo.daodt, nullptr, 0.5,
         "daodt = 0.5" + in +
             "the number of time steps per day must be a finite number from 1 to 5965232"},
        {&scaglo.odt, nullptr, -inf,
         "odt = -inf" + in + "the factor of the surface-pressure update must be a number above 0"},
        {&controglo.rawf, nullptr, qnan,
         "rawf = nan" + in + "the Williams weight of the time filter must lie in 0..1"},
        {nullptr, &controglo.lopen, 7,
         "lopen = 7" + in + "allowed are 0 (closed northern edge) and 1 (open northern boundary)"},
        {nullptr, &controglo.lfsrf, 2,
         " lfsrf is not set correctly" + in +
             "lfsrf = 2; allowed are 0 (continuity integrated downward) and 1 (upward)"},
        {nullptr, &controglo.lsolver, 3,
         " lsolver=           3  (incorrect solver)" + in +
             "lsolver = 3; allowed are 1 (marching solver) and 2 (BiCGSTAB)"},
        {nullptr, &controglo.lsolver, -2147483648.0,
         " lsolver= -2147483648  (incorrect solver)" + in +
             "lsolver = -2147483648; allowed are 1 (marching solver) and 2 (BiCGSTAB)"},
        {nullptr, &controglo.lprecon, -1,
         "lprecon = -1" + in + "allowed are 0 and 1 (the preconditioner itself is fixed)"},
    };
    for (const auto& c : cases) {
        good();
        if (c.real) *c.real = c.value;
        else *c.integer = static_cast<i4>(c.value);
        // The whole line is compared, number format included: 0.0 must print as "0", and 5965232.5
        // must keep its last digits, where the default six-digit stream format would round them
        // away.
        EXPECT_EQ(io::settings_fault(), c.line);
    }
}

// The edges that are allowed, and values nobody judges.
TEST(Settings, WithinTheirRanges) {
    good();
    // An empty string means that no setting was refused.
    EXPECT_EQ(io::settings_fault(), "");
    struct {
        double* v;
        double value;
    } edges[] = {{&controglo.dm0, 0.0},       {&controglo.drag, -0.0}, {&controglo.fltw, 0.0},
                 {&controglo.fltw, 1.0},      {&controglo.rawf, 1.0},  {&controglo.daodt, 1.0},
                 {&controglo.daodt, 5965232.0}, {&controglo.dt, 1.0e-300},
                 {&controglo.tlz, qnan},       {&controglo.de0, -inf},  {&scaglo.prn, qnan}};
    // Negative zero compares equal to zero, so it passes a lower limit of 0. The rows with NaN or
    // minus infinity belong to settings without a range.
    for (const auto& e : edges) {
        good();
        *e.v = e.value;
        EXPECT_EQ(io::settings_fault(), "") << e.value;
    }
    // good() does not write tlz, de0 or prn, so they still hold NaN and minus infinity from the
    // loop. The next check therefore passes only if these stay unjudged.
    good();
    // Each switch now takes the allowed value that good() does not use, so together the two checks
    // cover both ends of all four.
    controglo.lsolver = static_cast<i4>(Solver::bicgstab);
    controglo.lfsrf = 1;
    controglo.lopen = 1;
    controglo.lprecon = 0;
    // Neither value looks like a normal choice. They pass because mxit and lrstrt have no range in
    // the table.
    controglo.mxit = -5;
    controglo.lrstrt = 7;
    EXPECT_EQ(io::settings_fault(), "");
}

// Several out of range: the line of the first in the table's order.
TEST(Settings, FirstInTableOrder) {
    // The three are set in the reverse of their table order, so a report that followed the latest
    // or the earliest assignment could not be told from luck only by rawf; the dt step below
    // settles it.
    good();
    controglo.lprecon = 5;
    controglo.lsolver = 3;
    controglo.rawf = 2.0;
    EXPECT_EQ(io::settings_fault(),
              "rawf = 2" + in + "the Williams weight of the time filter must lie in 0..1");
    controglo.dt = 0.0;
    // rfind with position 0 can match only at the start of the string, so this is a "starts with"
    // test. rawf, lsolver and lprecon are still wrong here, yet dt comes first.
    EXPECT_EQ(io::settings_fault().rfind("dt = 0 in", 0), 0u);
}

// Every name once; judged rows say what is allowed, unjudged ones refuse
// nothing; the text rows are the file's "case" and "describ".
TEST(Settings, Table) {
    std::set<std::string> names;
    for (const io::Setting& s : io::settings) {
        // insert() returns false in second when the name is already in the set, which is how a
        // duplicate row shows up.
        EXPECT_TRUE(names.insert(s.name).second) << s.name;
        // Comparing two truth values demands both or neither: a row without a range has an empty
        // allowed text, and a row with a range has a filled one.
        EXPECT_EQ(s.range == io::Range::none, *s.allowed == '\0') << s.name;
        if (s.range == io::Range::none) {
            EXPECT_EQ(*s.own, '\0') << s.name;
        }
    }
    EXPECT_STREQ(io::settings[0].name, "case");
    EXPECT_EQ(io::settings[0].member.length, 5);
    // EXPECT_EQ on C strings compares addresses, not characters, so the row must point at the
    // title's own storage.
    EXPECT_EQ(io::settings[0].member.text, title.case_.c);
    EXPECT_STREQ(io::settings[1].name, "describ");
    EXPECT_EQ(io::settings[1].member.length, 63);
}
