// The free room of a directory's file system, found once by process 0.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "io/schema.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

double free_bytes(const char* dir, const char* replaced) {
    double avail = -1.0;
    if (var::mpicomm.myid == 0) {
        struct statvfs v;
        if (statvfs(dir, &v) == 0)
            avail = static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
        struct stat sb;
        if (avail >= 0.0 && replaced && ::lstat(replaced, &sb) == 0 && S_ISREG(sb.st_mode))
            avail += static_cast<double>(sb.st_blocks) * 512.0;
    }
    comm::broadcast(&avail, 1);
    return avail;
}

void check_start_room() {
    const bool cold = var::controglo.lrstrt == 0;
    const char* const topo = "../output/topo.nc";
    const char* const init = "data/initial.nc";
    // The new restart set is written beside the old one; the start's files
    // replace those of the same name.
    const double set = room_for(restart_set_values());
    const double need_init = cold ? room_for(schema::values(initial_schema())) : 0.0;
    const double need_topo = room_for(schema::values(topo_schema()));
    const double out = free_bytes("../output", topo);
    const double data = free_bytes("data", cold ? init : nullptr);
    int same = 0;  // data/ and ../output on one file system
    if (var::mpicomm.myid == 0) {
        struct stat a, b;
        same = ::stat("data", &a) == 0 && ::stat("../output", &b) == 0 && a.st_dev == b.st_dev;
    }
    comm::broadcast(&same);
    std::string line;
    if (same) {
        // the free room counted once, the credit of each replaced file once
        const double plain = free_bytes("data");
        const double avail = out + (data - plain);
        const double need = need_init + need_topo + set;
        if (out >= 0.0 && plain >= 0.0 && avail < need)
            line = " data/ and ../output have " + megabytes(avail) + " MB free, the start needs " +
                   megabytes(need) + " MB (" + (cold ? "data/initial.nc, " : "") + topo +
                   " and a restart set)";
    } else if (data >= 0.0 && data < need_init + set) {
        line = " data/ has " + megabytes(data) + " MB free, the start needs " +
               megabytes(need_init + set) + " MB (" + (cold ? "data/initial.nc and " : "") +
               "a restart set)";
    } else if (out >= 0.0 && out < need_topo) {
        line = " ../output has " + megabytes(out) + " MB free, " + topo + " needs " +
               megabytes(need_topo) + " MB";
    }
    if (line.empty()) return;
    util::out0(line);
    util::log(line);
    util::stop(1);
}

}  // namespace io
