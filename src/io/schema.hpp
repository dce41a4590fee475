// The layout of every netCDF file the model writes: topo.nc, initial.nc, the
// history files and the restart set.  The dimensions are listed once; each
// variable of a file is one row naming its dimensions, the part of its
// source a process writes (its window) and the order the block is packed in.
// The start and count of a process's block, the extents a reader demands,
// the packing and the disk room of a file all follow from the rows: a new
// variable is one row in its file's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io.hpp"

namespace io {
class InFile;
}

namespace io::schema {

// Every dimension of the model's files, with its length over the whole
// grid.  The longitude and the latitude are split among the processes (each
// has its tile's 80 and 48 of them, starting at its first interior point);
// every process has the whole of any other dimension.
enum Dim : unsigned char {
    level_c,  // "level-center", 40 (history, topo.nc)
    level_f,  // "level-face", 41 (history, topo.nc)
    level,    // "level", 40 (initial.nc, the restart field files of the centres)
    level_w,  // "level", 41 (the restart field file of the faces)
    lat,      // "latitude", 288
    lon,      // "longitude", 320
    month,    // "month", 12
    global,   // "global", 1 (the run scalars of the restart set)
    ndim
};
struct DimRow {
    const char* name;
    long long len;
};
inline constexpr DimRow dims[ndim] = {
    {"level-center", cnst::km}, {"level-face", cnst::k0}, {"level", cnst::km},
    {"level", cnst::k0},        {"latitude", cnst::jmt},  {"longitude", cnst::imt},
    {"month", cnst::nmonth},    {"global", 1},
};

// The dimensions of the history files and of topo.nc, in the order of
// definition.
inline constexpr Dim grid_dims[] = {level_c, level_f, lat, lon, month};

// The part of its source that a process's block is.
enum class Part : unsigned char {
    block,     // the source is the block itself, in the file's order (scalars, 1-D variables)
    tile,      // the 80 x 48 interior of the 82 x 50 planes of a tile field
    interior,  // the 80 x 48 planes of an interior-only field
};
// The order the packer puts the window in (io.hpp, the window packers).
enum class Pack : unsigned char {
    first,   // first index fastest (mtx2rvec2, mtx2ivec)
    masked,  // first index fastest, times the mask of the levels (IN; IW on "level-face")
    level,   // the planes fastest, the first index slowest (mtx2rvec, rvec2mtx)
};
// (A block is written and read as it stands: its packer is not used.)

struct Layout {
    int nd;
    Dim dim[4];  // fastest first
    Part part;
    Pack pack;
};

// The stored type of a variable: 8-byte reals, or 4-byte integers taken from
// 4-byte or (widened) 2-byte integer members.
enum class Type : unsigned char { r8, i4, i2 };

// One variable of a file.  `data` is the source the writer packs from and
// the reader unpacks into; its type follows from the member it is given: a
// double, a 4-byte integer or a 2-byte integer one.  A variable with `units`
// also carries "units" and "long_name".
struct Var {
    const char* name = nullptr;
    Layout layout{};
    Type type = Type::r8;
    void* data = nullptr;
    const char* units = nullptr;
    const char* long_name = nullptr;

    Var() = default;
    Var(const char* n, const Layout& l, double* d, const char* u = nullptr,
        const char* ln = nullptr)
        : name(n), layout(l), type(Type::r8), data(d), units(u), long_name(ln) {}
    Var(const char* n, const Layout& l, std::int32_t* d)
        : name(n), layout(l), type(Type::i4), data(d) {}
    Var(const char* n, const Layout& l, const std::int16_t* d)  // written, never read
        : name(n), layout(l), type(Type::i2), data(const_cast<std::int16_t*>(d)) {}
};

// One file: its dimensions in the order of definition, then its variables
// in the order of definition and of writing.
struct File {
    const Dim* dims;
    int ndims;
    const Var* vars;
    int nvars;
};

// The file of these dimensions and variables.
template <std::size_t ND, std::size_t NV>
File file_of(const Dim (&d)[ND], const Var (&v)[NV]) {
    return {d, static_cast<int>(ND), v, static_cast<int>(NV)};
}

// Values of a variable over the whole grid.
long long values(const Var& v);
// Size of a file in 8-byte values (two 4-byte integers count as one).
long long values(const File& f);

// The checksum (io/infile.hpp) of every variable of `file` as its sources
// hold it now, the same on every process (collective).
std::vector<std::uint64_t> checksums(const File& file);

// Writes `file` through `f`: its dimensions and variables defined (with
// their attributes), then `more` for the file's own global attributes, then
// every variable written while no call has failed.  Close `f` afterwards.
void write(nc::Out& f, const File& file, void (*more)(nc::Out&) = nullptr);

// A file of the start (topo.nc, initial.nc) written whole at `path` (under
// its temporary name, then renamed over it); when it cannot be, one line from
// `writer` names the file and the cause and the run stops with status 1.
void write_or_stop(const char* writer, const char* path, const File& file);

// Reads variable `v` of the open file `in` (its block, against the extents
// of the whole grid) into its source.
void read(InFile& in, const Var& v);

}  // namespace io::schema

namespace io {
// The files of the start, as the disk room of the start counts them.
const schema::File& topo_schema();     // "../output/topo.nc"
const schema::File& initial_schema();  // "data/initial.nc"
const schema::File& history_schema();  // "../output/data_YYYYMM.nc"
}  // namespace io
