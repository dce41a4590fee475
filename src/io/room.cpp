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

// The result is -1 when statvfs fails, and callers test for >= 0 before comparing, so an unknown
// amount refuses nothing. The broadcast makes this collective: every process must call it, in the
// same order.
double free_bytes(const char* dir) {
    double avail = -1.0;
    if (var::mpicomm.myid == 0) {
        struct statvfs v;
        // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
        // 4096 bytes give 4096000.
        if (statvfs(dir, &v) == 0)
            avail = static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
    }
    comm::broadcast(&avail, 1);
    return avail;
}

void check_start_room() {
    const bool cold = var::controglo.lrstrt == 0;
    const std::string& topo = topo_file;
    const std::string data_dir = dir_name(dir::data);
    // The new restart set is written beside the old one, and so are the
    // start's files beside those they replace.
    const double set = room_for(restart_set_values());
    const double need_init = cold ? room_for(schema::values(initial_schema())) : 0.0;
    const double need_topo = room_for(schema::values(topo_schema()));
    const double out = free_bytes(dir::output);
    const double data = free_bytes(dir::data);
    int same = 0;  // data/ and ../output on one file system
    if (var::mpicomm.myid == 0) {
        struct stat a, b;
        // st_dev is compared only after both stat calls succeed; if either fails, same is 0 and
        // each directory is tested by itself.
        same = ::stat(dir::data, &a) == 0 && ::stat(dir::output, &b) == 0 &&
               a.st_dev == b.st_dev;
    }
    comm::broadcast(&same);
    std::string line;
    if (same) {
        // Both directories draw on the same free bytes, so the needs are summed: with 500 MB free,
        // 200 + 300 for data and 100 for output would each pass alone, but together they need 600.
        const double need = need_init + need_topo + set;
        if (out >= 0.0 && out < need)
            line = " " + data_dir + " and " + dir::output + " have " + megabytes(out) +
                   " MB free, the start needs " + megabytes(need) + " MB (" +
                   (cold ? initial_file + ", " : std::string()) + topo + " and a restart set)";
    } else if (data >= 0.0 && data < need_init + set) {
        line = " " + data_dir + " has " + megabytes(data) + " MB free, the start needs " +
               megabytes(need_init + set) + " MB (" +
               (cold ? initial_file + " and " : std::string()) + "a restart set)";
    } else if (out >= 0.0 && out < need_topo) {
        const std::string output = dir::output;
        line = " " + output + " has " + megabytes(out) + " MB free, " + topo + " needs " +
               megabytes(need_topo) + " MB";
    }
    // out, data and same were broadcast, so the processes do not part here, some stopping while
    // others go on.
    if (line.empty()) return;
    util::out0(line);
    util::log(line);
    util::stop(1);
}

}  // namespace io
