// The one adapter between the model's index order (fastest first, 1-based)
// and PnetCDF's (slowest first, 0-based): collective reads, writes and
// variable definitions.
#include <pnetcdf.h>

#include "io.hpp"

namespace io::nc {

namespace {
// The longest index list the stack arrays below can hold; ndims is not compared with it here, so
// callers must keep to 8 dimensions or fewer.
constexpr int maxd = 8;
// Start {83, 51, 1} with count {82, 50, 40} becomes s {0, 50, 82} and c {40, 50, 82}: the order is
// reversed, and only the starts lose 1, since a count is a length in either convention.
void flip(int ndims, const std::int64_t* start, const std::int64_t* count, MPI_Offset* s,
          MPI_Offset* c) {
    for (int d = 0; d < ndims; ++d) {
        s[ndims - 1 - d] = static_cast<MPI_Offset>(start[d] - 1);
        c[ndims - 1 - d] = static_cast<MPI_Offset>(count[d]);
    }
}
}  // namespace

// Collective, like the other reads and writes here: every process that opened the file must make
// the same calls in the same order. The status is returned without being judged.
int get_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            double* buf) {
    MPI_Offset s[maxd], c[maxd];
    flip(ndims, start, count, s, c);
    return ncmpi_get_vara_double_all(ncid, varid, s, c, buf);
}
int get_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            int* buf) {
    MPI_Offset s[maxd], c[maxd];
    flip(ndims, start, count, s, c);
    return ncmpi_get_vara_int_all(ncid, varid, s, c, buf);
}
int get_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            short* buf) {
    MPI_Offset s[maxd], c[maxd];
    flip(ndims, start, count, s, c);
    return ncmpi_get_vara_short_all(ncid, varid, s, c, buf);
}
int get_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            char* buf) {
    MPI_Offset s[maxd], c[maxd];
    flip(ndims, start, count, s, c);
    return ncmpi_get_vara_text_all(ncid, varid, s, c, buf);
}
int put_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            const double* buf) {
    MPI_Offset s[maxd], c[maxd];
    flip(ndims, start, count, s, c);
    return ncmpi_put_vara_double_all(ncid, varid, s, c, buf);
}
int put_all(int ncid, int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
            const int* buf) {
    MPI_Offset s[maxd], c[maxd];
    flip(ndims, start, count, s, c);
    return ncmpi_put_vara_int_all(ncid, varid, s, c, buf);
}
// Reversing the ids by the same rule as flip lets a variable defined as (lon, lat, level) be read
// and written with start and count in that order.
int def_var(int ncid, const std::string& name, int xtype, int ndims, const int* dimids_fastest_first,
            int* varid) {
    int d[maxd];
    for (int i = 0; i < ndims; ++i) d[ndims - 1 - i] = dimids_fastest_first[i];
    return ncmpi_def_var(ncid, name.c_str(), xtype, ndims, d, varid);
}

}  // namespace io::nc
