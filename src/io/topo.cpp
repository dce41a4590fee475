// Topography file "../output/topo.nc": grid, masks, restoring weights, wind
// stress and climatology of the whole globe, each process its own interior.
#include "io.hpp"
#include "io/schema.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

using namespace cnst;
using namespace var;

namespace {

// The layouts of the file's variables (fastest dimension first).
using namespace schema;
constexpr Layout levels{1, {level_c}, Part::block, Pack::first};   // the level centres
constexpr Layout faces{1, {level_f}, Part::block, Pack::first};    // the level faces
constexpr Layout rows{1, {lat}, Part::block, Pack::first};         // the process's 48 latitudes
constexpr Layout columns{1, {lon}, Part::block, Pack::first};      // its 80 longitudes
constexpr Layout plane{2, {lon, lat}, Part::tile, Pack::first};    // a tile plane
constexpr Layout centre{3, {lon, lat, level_c}, Part::tile, Pack::first};  // 40 levels
constexpr Layout face{3, {lon, lat, level_f}, Part::tile, Pack::first};    // 41 faces
constexpr Layout months{3, {lon, lat, month}, Part::interior, Pack::first};  // 12 monthly planes
constexpr Layout centre_months{4, {lon, lat, level_c, month}, Part::tile, Pack::first};

double YLAT[cnst::nj], XLON[cnst::ni], Z_C[km], Z_F[k0];

// The variables in the order of definition and of writing: doubles, or
// 4-byte integers widened from the 2-byte masks.  Adding a field: one row
// here.
const Var topo_vars[] = {
    {"lev_c", levels, Z_C},
    {"lev_f", faces, Z_F},
    {"lat", rows, YLAT},
    {"lon", columns, XLON},
    {"s_nudge", plane, nudging.S_NUDGE.data()},
    {"t_nudge", plane, nudging.T_NUDGE.data()},
    {"hmean_nudge", centre, nudging.HMEAN_NUDGE.data()},
    {"taux", months, windsglo.TAUX.data()},
    {"tauy", months, windsglo.TAUY.data()},
    {"sclis", centre_months, climatglo.SCLIS.data()},
    {"tclis", centre_months, climatglo.TCLIS.data()},
    {"kb", plane, bathyglo.KB.data()},
    {"mask", centre, bathyglo.IN.data()},
    {"mask_w", face, bathyglo.IW.data()},
};

}  // namespace

const schema::File& topo_schema() {
    static const File f = file_of(grid_dims, topo_vars);
    return f;
}

void write_topo() {
    for (int j = 2; j <= 49; ++j) YLAT[j - 2] = metricglo.YDEG(j);
    for (int i = 2; i <= 81; ++i) XLON[i - 2] = metricglo.XDEG(i);
    for (int k = 1; k <= 40; ++k) Z_C[k - 1] = zfsglo.Z(2 * k);
    for (int k = 1; k <= 41; ++k) Z_F[k - 1] = zfsglo.Z(2 * k - 1);

    // Each process writes its own block of every variable.  A start without
    // its topography file stops: nothing else is on disk yet.
    schema::write_or_stop("write_topo", topo_file.c_str(), topo_schema());
}

}  // namespace io
