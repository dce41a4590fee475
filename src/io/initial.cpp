// Initial-state file "data/initial.nc": the annual-mean salinity and
// temperature of the cold start, level fastest, for every later restart.
#include <pnetcdf.h>

#include "io.hpp"
#include "io/infile.hpp"
#include "var.hpp"

namespace io {

using namespace var;

namespace {

constexpr int nbuf = 40 * 48 * 80;
double WBF[nbuf];
double RBF[nbuf];

// Interior of a tile field, i outermost, then j, level innermost.
void pack(const cnst::Tile3& F, double* buf) {
    int n = 0;
    for (int i = 2; i <= 81; ++i)
        for (int j = 2; j <= 49; ++j)
            for (int k = 1; k <= 40; ++k) buf[n++] = F(i, j, k);
}
void unpack(const double* buf, cnst::Tile3& F) {
    int n = 0;
    for (int i = 2; i <= 81; ++i)
        for (int j = 2; j <= 49; ++j)
            for (int k = 1; k <= 40; ++k) F(i, j, k) = buf[n++];
}

}  // namespace

void write_init2nc() {
    auto& m = mpicomm;
    auto& p = pnetcdf;
    const auto& STM = climatglo.SCLIM;
    const auto& TTM = climatglo.TCLIM;
    int ncid = -1, dlev = -1, dlat = -1, dlon = -1, vt = -1, vs = -1;
    m.ierr = ncmpi_create(m.comm_cart, "data/initial.nc", NC_CLOBBER | NC_64BIT_OFFSET,
                          MPI_INFO_NULL, &ncid);
    pnetcdferrck(m.ierr);
    m.ierr = ncmpi_def_dim(ncid, "level", 40, &dlev);
    m.ierr = ncmpi_def_dim(ncid, "latitude", 288, &dlat);
    m.ierr = ncmpi_def_dim(ncid, "longitude", 320, &dlon);
    pnetcdferrck(m.ierr);
    const int dims[3] = {dlev, dlat, dlon};
    m.ierr = nc::def_var(ncid, "ti", NC_DOUBLE, 3, dims, &vt);
    m.ierr = nc::def_var(ncid, "si", NC_DOUBLE, 3, dims, &vs);
    m.ierr = ncmpi_enddef(ncid);
    p.KCNT3(1) = 40;
    pack(TTM, WBF);
    m.ierr = nc::put_all(ncid, vt, 3, p.KSTA3.data(), p.KCNT3.data(), WBF);
    pnetcdferrck(m.ierr);
    pack(STM, WBF);
    m.ierr = nc::put_all(ncid, vs, 3, p.KSTA3.data(), p.KCNT3.data(), WBF);
    pnetcdferrck(m.ierr);  // a lost salinity would only show at the next restart
    m.ierr = ncmpi_close(ncid);
    pnetcdferrck(m.ierr);
}

void read_initnc() {
    auto& p = pnetcdf;
    InFile f("data/initial.nc", Shape::exact);
    static const long long grid[3] = {40, cnst::jmt, cnst::imt};  // fastest first
    p.KCNT3(1) = 40;
    f.get("ti", 3, p.KSTA3.data(), p.KCNT3.data(), RBF, grid);
    unpack(RBF, climatglo.TCLIM);
    f.get("si", 3, p.KSTA3.data(), p.KCNT3.data(), RBF, grid);
    unpack(RBF, climatglo.SCLIM);
    f.close();
}

}  // namespace io
