// Initial-state file "data/initial.nc": the annual-mean salinity and
// temperature of the cold start, level fastest, for every later restart.
#include "io.hpp"
#include "io/infile.hpp"
#include "io/schema.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace schema;

// The interior of the 40 levels of a tile field, the level fastest.
constexpr Layout levels{3, {level, lat, lon}, Part::tile, Pack::level};
constexpr Dim init_dims[] = {level, lat, lon};
const Var init_vars[] = {
    {"ti", levels, var::climatglo.TCLIM.data()},
    {"si", levels, var::climatglo.SCLIM.data()},
};

}  // namespace

const schema::File& initial_schema() {
    static const File f = file_of(init_dims, init_vars);
    return f;
}

// Every restart of the experiment reads it: a cold start without it stops.
void write_init2nc() {
    schema::write_or_stop("write_init2nc", initial_file.c_str(), initial_schema());
}

void read_initnc() {
    InFile f(initial_file, io::Shape::exact);
    for (const Var& v : init_vars) schema::read(f, v);
    f.close();
}

}  // namespace io
