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
#include "io/schema.hpp"

namespace io {
class InFile;
}

namespace io::rerun {

// A field file of the set: its short name (the file "data/" + file + ".nc")
// and its one variable, the interior of a tile field, the level fastest.
struct FieldFile {
    const char* file;
    schema::Var var;
};
// The layout of a field file of nlev levels (40 or 41).
schema::Layout field_layout(int nlev);
// The file of a field file: the dimensions of its variable, the variable.
schema::File field_file(const FieldFile& f);

// The restart set, in the order of writing and of reading: the variables of
// "data/rerun.nc", then the field files (nfields of them).
const schema::File& rerun_file();
extern const int nfields;
const FieldFile* field_files();

extern const std::string rerun_name;  // "data/rerun.nc"
std::string field_name(const char* sname);  // "data/" + sname + ".nc"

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
