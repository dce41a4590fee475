// The restart set, shared by its reader and its writer: the table of its
// files and variables, how each lies in its file, the identity every file
// carries, and the set as the commit protocol (io/commit.hpp) sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cnst.hpp"
#include "io.hpp"
#include "io/commit.hpp"

namespace io {
class InFile;
}

namespace io::rerun {

// How a variable lies in its file; the dimensions are named as the file shows
// them, slowest first.
enum class Form {
    scalar,   // one value, ("global")
    months,   // the 12 months, ("month")
    plane,    // interior of a tile plane, ("longitude", "latitude")
    iplane,   // an interior-only plane, ("longitude", "latitude")
    imonths,  // interior-only monthly planes, ("longitude", "latitude", "month")
    levels,   // interior of a tile field, ("longitude", "latitude", "level"): a field file
};

struct Item {
    const char* file;  // short name of a field file "data/" + file + ".nc"; nullptr: rerun.nc
    const char* name;  // the variable
    Form form;
    double* f;         // the record member ...
    std::int32_t* n;   // ... or its integer one (stored as 4-byte integers)
    int nlev;          // levels of a field file
    int idim;          // entry of NN giving the length of its "level"
};

// The whole restart set, in the order of writing and of reading (nitem rows):
// the variables of "data/rerun.nc", then one row per field file.
extern const int nitem;
const Item* restart_set();

// Start, count and rank of a variable, in the model's order (fastest first).
struct Where {
    int nd;
    const std::int64_t* start;
    const std::int64_t* count;
};
Where where(Form form);
// Its extents over the whole grid, fastest first, as the reader expects them.
const long long* shape(const Item& v);
// Values of the variable over the whole grid.
long long values(const Item& v);

extern const std::string rerun_name;  // "data/rerun.nc"
std::string field_name(const char* sname);  // "data/" + sname + ".nc"

// Work buffer, kept between calls: one block of the largest variable.
extern double FBF[cnst::k0 * cnst::ntile];
// Packing of a variable of rerun.nc into FBF, and back.
const double* pack(const Item& v);
void unpack(const Item& v);

// The files of the set as the commit protocol replaces them: the field files,
// then "data/rerun.nc" (the run scalars go in place last); the record
// "data/rerun.commit".
const commit::Set& files();

// The stamp of this run: the time, host and process id of process 0 at the
// first set it writes; the same text on every process (collective the first
// time).
const std::string& run_stamp();
// The identity of the file open in f.
SetId identity(const InFile& f);
// The identity of the set being written, into the file in define mode (no
// communication once the stamp is made).
void put_identity(nc::Out& f);
// Process 0's text to every process.
void share(std::string& text);

// The identity a file of the set carries, as process 0 alone reads it (no
// value when the file cannot be opened or is shorter than its header says).
std::optional<SetId> identify(const std::string& path);

// commit::settle on process 0, its outcome on every process; `old_set_read`:
// the set in place is read next.
commit::Settled settle_all(bool old_set_read);

}  // namespace io::rerun
