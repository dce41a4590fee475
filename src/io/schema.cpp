// The writer and reader of a file laid out by its rows (io/schema.hpp): the
// process's block of each variable, its packing and unpacking, and its size.
#include "io/schema.hpp"

#include <pnetcdf.h>

#include <string>
#include <vector>

#include "comm.hpp"
#include "io/infile.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io::schema {

namespace {

// A process's block of a variable and the extents of the whole variable, in
// the model's order (fastest first, 1-based): its tile's longitudes and
// latitudes from its first interior point, the whole of any other dimension.
struct Block {
    std::int64_t start[4];
    std::int64_t count[4];
    long long extent[4];
};
Block block(const Layout& l) {
    const auto& p = var::pnetcdf;  // the process's first interior point: KSTA3 (1, y0, x0)
    Block b{};
    for (int d = 0; d < l.nd; ++d) {
        const Dim x = l.dim[d];
        b.extent[d] = dims[x].len;
        b.start[d] = x == lon ? p.KSTA3(3) : x == lat ? p.KSTA3(2) : 1;
        b.count[d] = x == lon ? cnst::ni : x == lat ? cnst::nj : dims[x].len;
    }
    return b;
}

// The window of the source a block is packed from: planes of the tile's
// interior, as many as the block has beyond its longitudes and latitudes.
Window window(const Layout& l, const Block& b) {
    int nk = 1;
    // first index fastest: the planes are the dimensions after the first
    // two; planes fastest: those before the last two
    const int from = l.pack == Pack::level ? 0 : 2;
    const int to = l.pack == Pack::level ? l.nd - 2 : l.nd;
    for (int d = from; d < to; ++d) nk *= static_cast<int>(b.count[d]);
    return l.part == Part::tile ? tile_interior(nk) : interior_block(nk);
}

// Work buffers, kept between calls: one block of the largest variable (the
// 41 faces of 12 months is more than any file has).
constexpr int nbuf = cnst::k0 * cnst::nmonth * cnst::ntile;
double RBF[nbuf];
int IBF[nbuf];

// The block of `v` as it is stored: packed into a work buffer (or the source
// itself for a block written as it stands); its values and their type.
struct Packed {
    const double* r8 = nullptr;
    const int* i4 = nullptr;
    std::int64_t n = 0;
};
Packed pack(const Var& v, const Block& b) {
    const Layout& l = v.layout;
    Packed p;
    p.n = 1;
    for (int d = 0; d < l.nd; ++d) p.n *= b.count[d];
    if (l.part == Part::block) {
        if (v.type == Type::r8)
            p.r8 = static_cast<const double*>(v.data);
        else
            p.i4 = static_cast<const std::int32_t*>(v.data);
        return p;
    }
    const Window w = window(l, b);
    if (v.type == Type::i2) {
        mtx2ivec(static_cast<const std::int16_t*>(v.data), IBF, w);
        p.i4 = IBF;
        return p;
    }
    const auto* src = static_cast<const double*>(v.data);
    switch (l.pack) {
        case Pack::first: mtx2rvec2(src, RBF, w); break;
        case Pack::masked: {
            const bool faces = l.dim[2] == level_f;
            mtx2vec(src, faces ? var::bathyglo.IW.data() : var::bathyglo.IN.data(), w.NK, RBF);
            break;
        }
        case Pack::level: mtx2rvec(src, RBF, w); break;
    }
    p.r8 = RBF;
    return p;
}

void put(nc::Out& f, int id, const Var& v) {
    const Layout& l = v.layout;
    const Block b = block(l);
    const Packed p = pack(v, b);
    if (p.r8)
        f.put(id, l.nd, b.start, b.count, p.r8);
    else
        f.put(id, l.nd, b.start, b.count, p.i4);
}

// This process's share of the checksum of `v`: the sum of its block, when
// it is the one process that counts it.  The longitudes and latitudes are
// split among the tiles; every process writes the whole of any other
// dimension, so a block without longitudes is counted by the processes of
// the first tile column only, one without latitudes by the first tile row.
std::uint64_t own_sum(const Var& v) {
    bool by_lon = false, by_lat = false;
    for (int d = 0; d < v.layout.nd; ++d) {
        by_lon = by_lon || v.layout.dim[d] == lon;
        by_lat = by_lat || v.layout.dim[d] == lat;
    }
    const auto& m = var::mpicomm;
    if ((!by_lon && m.myid_x != 0) || (!by_lat && m.myid_y != 0)) return 0;
    const Packed p = pack(v, block(v.layout));
    return p.r8 ? checksum::of(p.r8, p.n) : checksum::of(p.i4, p.n);
}

}  // namespace

long long values(const Var& v) {
    long long n = 1;
    for (int d = 0; d < v.layout.nd; ++d) n *= dims[v.layout.dim[d]].len;
    return n;
}

long long values(const File& f) {
    long long r8 = 0, i4 = 0;
    for (int n = 0; n < f.nvars; ++n) (f.vars[n].type == Type::r8 ? r8 : i4) += values(f.vars[n]);
    return r8 + (i4 + 1) / 2;
}

std::vector<std::uint64_t> checksums(const File& file) {
    std::vector<std::uint64_t> mine(static_cast<std::size_t>(file.nvars)), sums(mine.size());
    for (int n = 0; n < file.nvars; ++n) mine[static_cast<std::size_t>(n)] = own_sum(file.vars[n]);
    comm::global_sum(mine.data(), sums.data(), file.nvars);
    return sums;
}

void write(nc::Out& f, const File& file, void (*more)(nc::Out&)) {
    int did[ndim] = {};
    for (int d = 0; d < file.ndims; ++d) did[file.dims[d]] = f.dim(dims[file.dims[d]].name,
                                                                   dims[file.dims[d]].len);
    std::vector<int> id(static_cast<std::size_t>(file.nvars), -1);
    for (int n = 0; n < file.nvars; ++n) {
        const Var& v = file.vars[n];
        int d[4];
        for (int k = 0; k < v.layout.nd; ++k) d[k] = did[v.layout.dim[k]];
        id[n] = f.var(v.name, v.type == Type::r8 ? NC_DOUBLE : NC_INT, v.layout.nd, d);
        if (v.units) {
            cnst::Text<50> ut;
            ut.set(v.units);
            f.att(id[n], "units", ut.trimmed());
            cnst::Text<50> ln;
            ln.set(v.long_name);
            f.att(id[n], "long_name", ln.trimmed());
        }
    }
    // The checksum of every variable goes into the header with the rest: the
    // blocks are packed once for it, once more for their writes.
    const std::vector<std::uint64_t> sums = checksums(file);
    for (int n = 0; n < file.nvars; ++n)
        f.att(id[n], checksum::attribute, checksum::hex(sums[static_cast<std::size_t>(n)]));
    if (more) more(f);
    f.enddef();
    // Each buffer is packed just before its write; each write goes ahead
    // only while no call has failed anywhere.
    for (int n = 0; n < file.nvars && f.ok(); ++n) put(f, id[n], file.vars[n]);
}

void write_or_stop(const char* writer, const char* path, const File& file) {
    nc::Out f(path, nc::Out::Mode::whole);
    write(f, file);
    if (f.close()) return;
    const std::string line = std::string(" ") + writer + ": cannot write " + f.path() + ": " +
                             f.cause();
    util::out0(line);
    util::log(line);
    util::stop(1);
}

// The files read back (initial.nc, the restart set) hold blocks and
// level-fastest windows only.
void read(InFile& in, const Var& v) {
    const Layout& l = v.layout;
    const Block b = block(l);
    if (l.part == Part::block) {
        if (v.type == Type::r8)
            in.get(v.name, l.nd, b.start, b.count, static_cast<double*>(v.data), b.extent);
        else
            in.get(v.name, l.nd, b.start, b.count, static_cast<std::int32_t*>(v.data), b.extent);
        return;
    }
    in.get(v.name, l.nd, b.start, b.count, RBF, b.extent);
    rvec2mtx(static_cast<double*>(v.data), RBF, window(l, b));
}

}  // namespace io::schema
