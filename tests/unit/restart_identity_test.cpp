// Whether a file belongs to the restart set of rerun.nc: the step and the
// stamp of the writing run must both agree, and a set written without them
// is one only if no file carries them.
#include <gtest/gtest.h>

#include <string>

#include "io.hpp"

namespace {

io::SetId id(int step, const char* run) { return {true, step, run}; }
const io::SetId none{};

struct Case {
    const char* what;
    io::SetId file, ref;
    const char* line;  // "" where the file belongs to the set
};

TEST(RestartIdentity, MixedSetsAreNamedWithBothSteps) {
    const Case cases[] = {
        {"same step, same run", id(2, "A"), id(2, "A"), ""},
        {"written without identity, as rerun.nc", none, none, ""},
        {"a later step", id(4, "A"), id(2, "A"),
         " cannot restart: data/t1.nc holds step 4, data/rerun.nc step 2: the files are not of "
         "one restart set"},
        {"an earlier step of another run", id(0, "B"), id(2, "A"),
         " cannot restart: data/t1.nc holds step 0, data/rerun.nc step 2: the files are not of "
         "one restart set"},
        {"the same step of another run", id(2, "B"), id(2, "A"),
         " cannot restart: data/t1.nc holds step 2 of the run \"B\", data/rerun.nc step 2 of the "
         "run \"A\": the files are not of one restart set"},
        {"no identity beside one", none, id(2, "A"),
         " cannot restart: data/t1.nc carries no step, data/rerun.nc step 2: the files are not "
         "of one restart set"},
        {"an identity beside none", id(2, "A"), none,
         " cannot restart: data/t1.nc holds step 2, data/rerun.nc carries no step: the files "
         "are not of one restart set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(io::set_mismatch("data/t1.nc", c.file, "data/rerun.nc", c.ref), c.line);
    }
}

}  // namespace
