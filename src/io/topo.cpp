// Topography file "../output/topo.nc": grid, masks, restoring weights, wind
// stress and climatology of the whole globe, each process its own interior.
#include <pnetcdf.h>

#include <cstddef>

#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

using namespace cnst;
using namespace var;

void mtx2ivec(const std::int16_t* FD, int* RBF, const Window& w) {
    const auto [NX, NY, MX, MY, NK, IOFF, JOFF] = w;
    std::size_t n = 0;
    for (int k = 1; k <= NK; ++k)
        for (int j = JOFF + 1; j <= JOFF + MY; ++j)
            for (int i = IOFF + 1; i <= IOFF + MX; ++i) RBF[n++] = FD[flat(i, j, k, NX, NY)];
}

// The months are planes NZ + 1 .. 2 NZ, ... of one NX x NY array.
void mtx2rvec_m(const double* FD, double* RBF, const Window& w, int NM) {
    const auto [NX, NY, MX, MY, NZ, IOFF, JOFF] = w;
    std::size_t n = 0;
    for (int mo = 1; mo <= NM; ++mo)
        for (int k = 1; k <= NZ; ++k)
            for (int j = JOFF + 1; j <= JOFF + MY; ++j)
                for (int i = IOFF + 1; i <= IOFF + MX; ++i)
                    RBF[n++] = FD[flat(i, j, k + NZ * (mo - 1), NX, NY)];
}

namespace {

// ------------------------------------------------------------------ the fields
// The five dimensions, in the order of definition, with their entries of NN.
enum Dim { lev_c, lev_f, lat, lon, month, ndim };
struct DimRow {
    const char* name;
    int nn;
};
constexpr DimRow dims[ndim] = {
    {"level-center", 1}, {"level-face", 5}, {"latitude", 2}, {"longitude", 3}, {"month", 4}};

// How a variable lies in the file and which part of its source a process
// writes.
enum class Shape {
    levels,        // "lev_c": the level centres (every process the same)
    faces,         // "lev_f": the level faces (every process the same)
    rows,          // "lat": the process's 48 latitudes
    columns,       // "lon": the process's 80 longitudes
    plane,         // interior of a tile plane
    centre,        // interior of the 40 levels of a tile field
    face,          // interior of the 41 level faces of a tile field
    months,        // the 12 monthly planes of an interior-only field
    centre_months  // interior of the 40 levels of a tile field, 12 months
};
constexpr Shape shapes[] = {Shape::levels, Shape::faces,  Shape::rows,   Shape::columns,
                            Shape::plane,  Shape::centre, Shape::face,   Shape::months,
                            Shape::centre_months};

struct Layout {
    int nd;
    Dim dim[4];              // fastest first
    std::int64_t count[4];   // fastest first
    Window w;                // the part of the source packed
    int nm;                  // records (months) of the source
};
constexpr Layout layout(Shape s) {
    using cnst::ni;
    using cnst::nj;
    const Window one_d = {1, 1, 1, 1, 1, 0, 0};
    switch (s) {
        case Shape::levels: return {1, {lev_c}, {km}, {km, 1, km, 1, 1, 0, 0}, 1};
        case Shape::faces: return {1, {lev_f}, {k0}, {k0, 1, k0, 1, 1, 0, 0}, 1};
        case Shape::rows: return {1, {lat}, {nj}, {nj, 1, nj, 1, 1, 0, 0}, 1};
        case Shape::columns: return {1, {lon}, {ni}, {ni, 1, ni, 1, 1, 0, 0}, 1};
        case Shape::plane: return {2, {lon, lat}, {ni, nj}, tile_interior(1), 1};
        case Shape::centre: return {3, {lon, lat, lev_c}, {ni, nj, km}, tile_interior(km), 1};
        case Shape::face: return {3, {lon, lat, lev_f}, {ni, nj, k0}, tile_interior(k0), 1};
        case Shape::months:
            return {3, {lon, lat, month}, {ni, nj, nmonth}, interior_block(nmonth), 1};
        case Shape::centre_months:
            return {4, {lon, lat, lev_c, month}, {ni, nj, km, nmonth}, tile_interior(km), nmonth};
    }
    return {1, {lev_c}, {0}, one_d, 0};
}
constexpr std::size_t values(Shape s) {
    const Layout l = layout(s);
    std::size_t n = 1;
    for (int d = 0; d < l.nd; ++d) n *= static_cast<std::size_t>(l.count[d]);
    return n;
}
constexpr std::size_t largest() {
    std::size_t n = 0;
    for (Shape s : shapes) n = values(s) > n ? values(s) : n;
    return n;
}

// The variables of the file, in the order of definition and of writing: a
// double from `r8` or a 4-byte integer widened from the 2-byte `i2`.
// Adding a field: one row here.
struct TopoField {
    const char* name;
    Shape shape;
    const double* r8;
    const std::int16_t* i2;
};

double YLAT[cnst::nj], XLON[cnst::ni], Z_C[km], Z_F[k0];

constexpr int nfield = 14;
const TopoField* fields() {
    static const TopoField f[nfield] = {
        {"lev_c", Shape::levels, Z_C, nullptr},
        {"lev_f", Shape::faces, Z_F, nullptr},
        {"lat", Shape::rows, YLAT, nullptr},
        {"lon", Shape::columns, XLON, nullptr},
        {"s_nudge", Shape::plane, nudging.S_NUDGE.data(), nullptr},
        {"t_nudge", Shape::plane, nudging.T_NUDGE.data(), nullptr},
        {"hmean_nudge", Shape::centre, nudging.HMEAN_NUDGE.data(), nullptr},
        {"taux", Shape::months, windsglo.TAUX.data(), nullptr},
        {"tauy", Shape::months, windsglo.TAUY.data(), nullptr},
        {"sclis", Shape::centre_months, climatglo.SCLIS.data(), nullptr},
        {"tclis", Shape::centre_months, climatglo.TCLIS.data(), nullptr},
        {"kb", Shape::plane, nullptr, bathyglo.KB.data()},
        {"mask", Shape::centre, nullptr, bathyglo.IN.data()},
        {"mask_w", Shape::face, nullptr, bathyglo.IW.data()},
    };
    return f;
}

// Work buffers, kept between calls: one block of the largest variable (of the
// integer buffer only the part the integer fields use is ever touched).
double VBF[largest()];
int IBF[largest()];

}  // namespace

long long topo_values() {
    long long r8 = 0, i4 = 0;
    for (int n = 0; n < nfield; ++n) {
        const Layout l = layout(fields()[n].shape);
        long long v = 1;
        for (int d = 0; d < l.nd; ++d) v *= static_cast<long long>(pnetcdf.NN(dims[l.dim[d]].nn));
        (fields()[n].r8 ? r8 : i4) += v;
    }
    return r8 + (i4 + 1) / 2;
}

void write_topo() {
    const auto& NN = pnetcdf.NN;  // 40, 288, 320, 12, 41
    const TopoField* fl = fields();
    for (int j = 2; j <= 49; ++j) YLAT[j - 2] = metricglo.YDEG(j);
    for (int i = 2; i <= 81; ++i) XLON[i - 2] = metricglo.XDEG(i);
    for (int k = 1; k <= 40; ++k) Z_C[k - 1] = zfsglo.Z(2 * k);
    for (int k = 1; k <= 41; ++k) Z_F[k - 1] = zfsglo.Z(2 * k - 1);

    nc::Out f("../output/topo.nc");
    int did[ndim];
    for (int d = 0; d < ndim; ++d) did[d] = f.dim(dims[d].name, NN(dims[d].nn));
    int id[nfield];
    for (int n = 0; n < nfield; ++n) {
        const Layout l = layout(fl[n].shape);
        int d[4];
        for (int k = 0; k < l.nd; ++k) d[k] = did[l.dim[k]];
        id[n] = f.var(fl[n].name, fl[n].r8 ? NC_DOUBLE : NC_INT, l.nd, d);
    }
    f.enddef();

    // The process's block starts at its first interior point, level 1, month 1.
    const std::int64_t x = pnetcdf2.ISTA2(1), y = pnetcdf2.ISTA2(2);
    for (int n = 0; n < nfield && f.ok(); ++n) {
        const TopoField& v = fl[n];
        const Layout l = layout(v.shape);
        std::int64_t start[4] = {x, y, 1, 1};
        if (v.shape == Shape::levels || v.shape == Shape::faces) start[0] = 1;
        if (v.shape == Shape::rows) start[0] = y;
        if (v.r8) {
            mtx2rvec_m(v.r8, VBF, l.w, l.nm);
            f.put(id[n], l.nd, start, l.count, VBF);
        } else {
            mtx2ivec(v.i2, IBF, l.w);
            f.put(id[n], l.nd, start, l.count, IBF);
        }
    }
    // A start without its topography file stops: nothing else is on disk yet.
    if (!f.close()) {
        const std::string line = " write_topo: cannot write " + f.path() + ": " + f.cause();
        util::out0(line);
        util::log(line);
        util::stop(1);
    }
}

}  // namespace io
