/*
 * Opens the log stream kept in var::log14 and passes PnetCDF's error text to util::out; neither
 * step hands a failure back to its caller.
 */
#include <pnetcdf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

void init_io() {
    const std::string name = log_prefix + var::grdglo.rsuffix.str();
    var::log14 = std::fopen(name.c_str(), "w");
    // A failed open leaves log14 null and is told on stderr.
    if (!var::log14)
        std::fprintf(stderr, "cannot open log file %s: %s\n", name.c_str(), std::strerror(errno));
}

void finalize_io() {}

void pnetcdferrck(const int& status) {
    if (status == 0) return;
    util::out("");
    util::out("pnetcdf error: " + util::fA(ncmpi_strerror(status), 80));
}

}  // namespace io
