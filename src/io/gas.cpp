// Reader of the monthly gas-exchange forcing "data/orvask_gasx.nc": sea-ice
// fraction, piston-velocity factor and atmospheric pressure of the process's
// interior block, twelve months each, month fastest in the file.
#include <mpi.h>
#include <pnetcdf.h>

#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "io/infile.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

double RRBF[46080];  // one variable of the block: 12 months x 48 rows x 80 columns

}  // namespace

void read_gas(double* FICE, double* XKW, double* PATM) {
    auto& m = var::mpicomm;
    const auto& p = var::pnetcdf;
    const std::string fname = "data/orvask_gasx.nc";
    int ncid = -1;
    m.ierr = open_input(fname, &ncid);
    pnetcdferrck(m.ierr);
    const bool open_failed = m.ierr != NC_NOERR;
    if (open_failed) util::out("read_gas: cannot open " + fname);
    if (comm::any_failed(open_failed)) util::stop(1);

    const char* names[3] = {"fice", "xkw", "patm"};
    double* targets[3] = {FICE, XKW, PATM};
    for (int v = 0; v < 3; ++v) {
        // The variable must exist with the extents of the global grid
        // (longitude 320, latitude 288, month 12, slowest first); anything
        // else would leave the block undefined or take it from the wrong place.
        std::string why;
        int varid = -1;
        m.ierr = ncmpi_inq_varid(ncid, names[v], &varid);
        if (m.ierr != NC_NOERR) {
            why = "no variable";
        } else {
            int ndims = 0;
            int dimids[3];
            ncmpi_inq_varndims(ncid, varid, &ndims);
            if (ndims != 3) {
                why = "not three-dimensional";
            } else {
                ncmpi_inq_vardimid(ncid, varid, dimids);
                const MPI_Offset want[3] = {320, 288, 12};
                for (int d = 0; d < 3; ++d) {
                    MPI_Offset len = 0;
                    ncmpi_inq_dimlen(ncid, dimids[d], &len);
                    if (len != want[d]) why = "extents are not (320, 288, 12)";
                }
            }
        }
        if (!why.empty()) util::out("read_gas: " + fname + ": variable \"" + names[v] + "\": " + why);
        if (comm::any_failed(!why.empty())) {
            m.ierr = ncmpi_close(ncid);
            util::stop(1);
        }
        m.ierr = get_input(ncid, varid, 3, p.KSTAM.data(), p.KCNTM.data(), RRBF);
        pnetcdferrck(m.ierr);
        const bool read_failed = m.ierr != NC_NOERR;
        if (read_failed)
            util::out("read_gas: " + fname + ": cannot read variable \"" + names[v] + "\"");
        if (comm::any_failed(read_failed)) {
            m.ierr = ncmpi_close(ncid);
            util::stop(1);
        }
        // Month fastest, then latitude, then longitude.
        rvec2mtx(targets[v], RRBF, interior_block(cnst::nmonth));
    }
    m.ierr = ncmpi_close(ncid);
}

}  // namespace io
