// Checked reading of the start-up input files.
#include "io/infile.hpp"

#include <mpi.h>
#include <pnetcdf.h>

#include <algorithm>
#include <utility>

#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {
constexpr int maxd = 8;

std::string extent_text(int n, const long long* e) {
    std::string s;
    for (int d = 0; d < n; ++d) s += (d ? " x " : "") + std::to_string(e[d]);
    return s;
}
}  // namespace

InFile::InFile(std::string path) : path_(std::move(path)) {
    const int st = ncmpi_open(var::mpicomm.comm_cart, path_.c_str(), NC_NOWRITE, MPI_INFO_NULL,
                              &ncid_);
    if (st != NC_NOERR) ncid_ = -1;
    check(st, nullptr, "cannot open");
}

InFile::~InFile() { close(); }

void InFile::close() {
    if (ncid_ < 0) return;
    ncmpi_close(ncid_);
    ncid_ = -1;
}

// The file is left open: it is read-only, and a close would wait for
// processes whose open may have failed.
[[noreturn]] void InFile::refuse(const std::string& message) {
    util::out0(message);
    util::log(message);
    util::stop(1);
}

// Every process passes its own status; the most negative one, and the lowest
// rank that met it, decide for all.
void InFile::check(int status, const char* name, const char* what) {
    struct {
        int v;
        int r;
    } mine{status < 0 ? status : (status > 0 ? -status : 0), var::mpicomm.myid}, worst{0, 0};
    MPI_Allreduce(&mine, &worst, 1, MPI_2INT, MPI_MINLOC, var::mpicomm.comm_cart);
    if (worst.v == NC_NOERR) return;
    std::string m = "input file \"" + path_ + "\": ";
    if (name) m += "variable \"" + std::string(name) + "\": ";
    m += std::string(what) + ": " + ncmpi_strerror(worst.v);
    if (worst.r != 0) m += " (process " + std::to_string(worst.r) + ")";
    refuse(m);
}

int InFile::lookup(const char* name, int ndims) {
    int varid = -1;
    check(ncmpi_inq_varid(ncid_, name, &varid), name, "not found");
    int nd = 0;
    check(ncmpi_inq_varndims(ncid_, varid, &nd), name, "cannot inquire");
    if (nd != ndims)
        refuse("input file \"" + path_ + "\": variable \"" + name + "\" has " +
               std::to_string(nd) + " dimensions, expected " + std::to_string(ndims));
    return varid;
}

template <typename T>
void InFile::get_any(const char* name, int ndims, const std::int64_t* start,
                     const std::int64_t* count, T* buf) {
    const int varid = lookup(name, ndims);
    // The file's extents, fastest first, against the highest tile of all processes.
    int dimids[maxd];
    check(ncmpi_inq_vardimid(ncid_, varid, dimids), name, "cannot inquire");
    long long have[maxd], need_mine[maxd], need[maxd];
    int ok = 1;
    for (int d = 0; d < ndims; ++d) {
        MPI_Offset len = 0;
        const int st = ncmpi_inq_dimlen(ncid_, dimids[ndims - 1 - d], &len);
        if (st != NC_NOERR) ok = 0;
        have[d] = static_cast<long long>(len);
        need_mine[d] = static_cast<long long>(start[d] + count[d] - 1);
    }
    MPI_Allreduce(need_mine, need, ndims, MPI_LONG_LONG, MPI_MAX, var::mpicomm.comm_cart);
    for (int d = 0; d < ndims; ++d) ok = ok && have[d] >= need[d];
    if (!ok)
        refuse("input file \"" + path_ + "\": variable \"" + name + "\" has the extent " +
               extent_text(ndims, have) + " (fastest first); the tiles need " +
               extent_text(ndims, need));
    check(nc::get_all(ncid_, varid, ndims, start, count, buf), name, "cannot read");
}

void InFile::get(const char* name, int ndims, const std::int64_t* start,
                 const std::int64_t* count, double* buf) {
    get_any(name, ndims, start, count, buf);
}
void InFile::get(const char* name, int ndims, const std::int64_t* start,
                 const std::int64_t* count, short* buf) {
    get_any(name, ndims, start, count, buf);
}
void InFile::get(const char* name, int ndims, const std::int64_t* start,
                 const std::int64_t* count, int* buf) {
    get_any(name, ndims, start, count, buf);
}

void InFile::get_text(const char* name, int n, char* buf) {
    const int varid = lookup(name, 1);
    int dimid = -1;
    check(ncmpi_inq_vardimid(ncid_, varid, &dimid), name, "cannot inquire");
    MPI_Offset len = 0;
    check(ncmpi_inq_dimlen(ncid_, dimid, &len), name, "cannot inquire");
    const std::int64_t start = 1, count = std::min<std::int64_t>(n, len);
    check(nc::get_all(ncid_, varid, 1, &start, &count, buf), name, "cannot read");
    for (std::int64_t c = 0; c < n; ++c)
        if (c >= count || buf[c] == '\0') buf[c] = ' ';
}

}  // namespace io
