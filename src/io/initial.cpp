// Initial-state file "data/initial.nc": the annual-mean salinity and
// temperature of the cold start, level fastest, for every later restart.
#include <pnetcdf.h>

#include "io.hpp"
#include "io/infile.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

using namespace cnst;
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
    auto& p = pnetcdf;
    const auto& STM = climatglo.SCLIM;
    const auto& TTM = climatglo.TCLIM;
    nc::Out f("data/initial.nc");
    const int dims[3] = {f.dim("level", km), f.dim("latitude", jmt), f.dim("longitude", imt)};
    const int vt = f.var("ti", NC_DOUBLE, 3, dims);
    const int vs = f.var("si", NC_DOUBLE, 3, dims);
    f.enddef();
    p.KCNT3(1) = 40;
    pack(TTM, WBF);
    f.put(vt, 3, p.KSTA3.data(), p.KCNT3.data(), WBF);
    pack(STM, WBF);
    f.put(vs, 3, p.KSTA3.data(), p.KCNT3.data(), WBF);
    // Every restart of the experiment reads it: a cold start without it stops.
    if (!f.close()) {
        const std::string line = " write_init2nc: cannot write " + f.path() + ": " + f.cause();
        util::out0(line);
        util::log(line);
        util::stop(1);
    }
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
