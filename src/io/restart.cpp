// Restart cadence, the restart archive and the stop at the last step.
#include <mpi.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

// Runs a shell command to completion; true when it ran and exited with 0.
bool run_command(const std::string& cmd, std::string& why) {
    std::fflush(stdout);
    const int rc = std::system(cmd.c_str());
    if (rc == -1) {
        why = "could not be run";
        return false;
    }
    if (WIFEXITED(rc)) {
        if (WEXITSTATUS(rc) == 0) return true;
        why = "exited with status " + std::to_string(WEXITSTATUS(rc));
        return false;
    }
    why = "was ended by a signal";
    return false;
}

// Process 0: copy the restart set just written into "opt" + NNN.  The commands
// are made of fixed text and the year count alone.
void archive(int nyears, bool have_set) {
    char num[16];
    std::snprintf(num, sizeof num, "%03d", nyears);
    const std::string dir = std::string("opt") + num;
    if (!have_set) {
        util::out(" rerun files not saved in " + dir +
                  ": the restart set of this step was not written");
        return;
    }
    const std::string c1 = "test -e " + dir + " || mkdir " + dir;
    const std::string c2 = "cp -p " + in_dir(io::dir::data, "*.nc") + " " + dir;
    var::sys1.set(c1);
    var::sys2.set(c2);
    std::string why;
    if (!run_command(c1, why)) {
        util::out(" cannot make the directory " + dir + ": \"" + c1 + "\" " + why);
        return;
    }
    if (!run_command(c2, why)) {
        util::out(" cannot save rerun files in " + dir + ": \"" + c2 + "\" " + why);
        return;
    }
    util::out(util::free_line("saving rerun files in opt", nyears));
}

}  // namespace

int period_steps() { return var::fullopt.navg * var::scaglo.nday; }

void restart() {
    using namespace var;
    auto& s = scaglo;
    const int nday = s.nday;
    const int period = period_steps();
    bool set_ok = true;

    if ((period > 0 && s.itf % period == 0) || s.itf == controglo.mxit) {
        util::out0(util::free_line("write rerun file"));
        if (bred.lbred == 1) rescbred();
        if (bred.lbred == 0) {
            write_rerun();
            set_ok = rerun_written();
        }
    }

    const auto& cal = cnst::calendar;
    if (nday > 0 && s.itf % cal.archive_steps(nday) == 0) {
        int flag = 1;
        if (mpicomm.myid == 0) {
            archive(s.itf / cal.year_steps(nday), set_ok);
            flag = 0;
        }
        comm::broadcast(&flag);
    }

    // The run ends at its last step; without its restart set it ends as failed.
    if (s.itf >= controglo.mxit) {
        if (!set_ok)
            util::out0(" the restart set of the last step could not be written: the run stops");
        util::stop(set_ok ? 0 : 1);
    }
    util::log("save at day" + util::fI(s.iday, 4) + ", year" + util::fI(s.iyear, 3));
}

}  // namespace io
