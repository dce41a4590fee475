// Reader of the monthly gas-exchange forcing "data/orvask_gasx.nc": sea-ice
// fraction, piston-velocity factor and atmospheric pressure of the process's
// interior block, twelve months each, month fastest in the file.
#include <pnetcdf.h>

#include <string>

#include "io.hpp"
#include "io/infile.hpp"
#include "var.hpp"

namespace io {

namespace {

double RRBF[46080];  // one variable of the block: 12 months x 48 rows x 80 columns

// The reader's own words for a refused file.
std::string gas_words(const Fault& f) {
    const std::string m = "read_gas: " + f.path + ": variable \"" + (f.var ? f.var : "") + "\": ";
    switch (f.kind) {
        case Fault::open:
            return "read_gas: cannot open " + f.path + ": " + ncmpi_strerror(f.status);
        case Fault::missing: return m + "no variable";
        case Fault::rank: return m + "not three-dimensional";
        case Fault::extent: {
            std::string e;
            for (int d = f.ndims - 1; d >= 0; --d)  // slowest first, as the file shows them
                e += std::to_string(f.need[d]) + (d ? ", " : "");
            return m + "extents are not (" + e + ")";
        }
        case Fault::inquire: return m + "cannot inquire: " + ncmpi_strerror(f.status);
        case Fault::checksum: return m + "its values do not match its checksum: the file is damaged";
        case Fault::read: break;
    }
    return "read_gas: " + f.path + ": cannot read variable \"" + f.var + "\"";
}

}  // namespace

void read_gas(double* FICE, double* XKW, double* PATM) {
    const auto& p = var::pnetcdf;
    // Each variable has exactly the extents of the global grid (longitude
    // 320, latitude 288, month 12, slowest first); anything else would leave
    // the block undefined or take it from the wrong place.
    InFile f(gas_file, Shape::exact, gas_words);
    static const long long grid[3] = {cnst::nmonth, cnst::jmt, cnst::imt};  // fastest first
    const char* names[3] = {"fice", "xkw", "patm"};
    double* targets[3] = {FICE, XKW, PATM};
    for (int v = 0; v < 3; ++v) {
        f.get(names[v], 3, p.KSTAM.data(), p.KCNTM.data(), RRBF, grid);
        // Month fastest, then latitude, then longitude.
        rvec2mtx(targets[v], RRBF, interior_block(cnst::nmonth));
    }
    f.close();
}

}  // namespace io
