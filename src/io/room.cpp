// The free room of a directory's file system, found once by process 0.
#include <sys/statvfs.h>

#include "comm.hpp"
#include "io.hpp"
#include "var.hpp"

namespace io {

double free_bytes(const char* dir) {
    double avail = -1.0;
    if (var::mpicomm.myid == 0) {
        struct statvfs v;
        if (statvfs(dir, &v) == 0)
            avail = static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
    }
    comm::broadcast(&avail, 1);
    return avail;
}

}  // namespace io
