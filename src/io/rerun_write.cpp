// The writer of the restart set.  Every file is written under a temporary
// name, the processes agreeing on the status of each call before the next
// collective one.  Only when all files were written and closed without error
// on every process does process 0 put the set in place through the commit
// protocol (commit.cpp): the files flushed, the commit record
// "data/rerun.commit" (step and stamp), the renames, the record removed.  A
// crash at any point leaves either the old set whole (temporaries without a
// record) or the new one committed (the record), which the next reader
// completes.  A failed write is reported and leaves the previous set as it
// was.
#include <mpi.h>
#include <pnetcdf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm.hpp"
#include "io.hpp"
#include "io/rerun.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace cnst;
using namespace var;
using namespace rerun;

bool write_ok = true;      // every call of the set being written succeeded everywhere
std::string first_failure; // the first call that failed: file, call, the library's message
bool set_written = false;

// The end of a failed write's line: "; the restart set in data/ was not replaced".
std::string not_replaced() {
    return "; the restart set in " + dir_name(dir::data) + " was not replaced";
}

// Each file of the set is written through nc::Out: every process learns the
// status of each call before the next collective one, and the room of the
// whole file is taken before its data is written.  The first failure of the
// set (file, call, cause, and the lowest process that met it) is kept for
// the report.
bool closed(nc::Out& f) {
    if (f.close()) return true;
    if (write_ok) {
        std::string e = f.reason();
        if (!e.empty() && e.back() == '.') e.pop_back();
        first_failure = f.path() + ": " + f.step() + ": " + e;
        if (f.rank() != 0) first_failure += " (process " + std::to_string(f.rank()) + ")";
    }
    write_ok = false;
    return false;
}

// One field file of the set, written to `path` (the writer's own name for it).
void write_field(const std::string& path, const FieldFile& ff) {
    nc::Out f(path);
    schema::write(f, field_file(ff), put_identity);
    // Every process is here together, whatever failed: the file is closed.
    closed(f);
}

}  // namespace

bool rerun_written() { return set_written; }

void check_restart_names() {
    std::string fault;
    if (mpicomm.myid == 0) {
        const commit::Set& set = files();
        // (name, whether a regular file of that name is in the way)
        std::vector<std::string> names;
        names.push_back(set.record);
        names.push_back(commit::temporary(set.record));
        for (const std::string& f : set.files) {
            names.push_back(f);
            names.push_back(commit::temporary(f));
        }
        for (const std::string& n : names) {
            // A set file may be a link: the rename replaces the link itself.
            const bool final_name = n != set.record && n.size() > 3 &&
                                    n.compare(n.size() - 3, 3, ".nc") == 0;
            fault = commit::in_the_way(n, final_name);
            if (!fault.empty()) break;
        }
    }
    comm::broadcast(fault);
    if (fault.empty()) return;
    const std::string line = " " + fault +
                             ": the restart set could not be put in place at the end of the run; "
                             "the run stops before its first step";
    util::out0(line);
    util::log(line);
    util::stop(1);
}

void write2nc(const char* sname, const char* vname, const double* field, int nlev, int idim) {
    // The file whole or not at all: written under its temporary name and
    // renamed into place once every process has written all of it.
    write_ok = true;
    first_failure.clear();
    // (The length of its "level" is that of the nlev levels; idim, the entry
    // of NN that holds it, says the same.)
    (void)idim;
    const std::string fin = field_name(sname), tmp = commit::temporary(fin);
    write_field(tmp, {sname, schema::Var(vname, field_layout(nlev), const_cast<double*>(field))});
    std::string why = first_failure;
    int ok = write_ok ? 1 : 0;
    if (mpicomm.myid == 0 && ok && !commit::put_in_place(fin, why)) {
        ::unlink(tmp.c_str());
        ok = 0;
    }
    comm::broadcast(&ok);
    share(why);
    if (!ok) util::out0(" write2nc: " + why + "; " + fin + " was not replaced");
}

void write_rerun() {
    auto& m = mpicomm;
    write_ok = true;
    first_failure.clear();
    set_written = false;
    run_stamp();  // made here, by every process together, at the first set

    // A full disk is found out before writing: a failed collective write can
    // leave the processes out of step in the parallel I/O layer.  The new set
    // is written beside the old one, so the room of a whole set is needed.
    const double need = room_for(restart_set_values());
    const double avail = free_bytes(dir::data);
    if (avail >= 0.0 && avail < need) {
        util::out0(" write_rerun: " + dir_name(dir::data) + " has " + megabytes(avail) +
                   " MB free, a restart set needs " + megabytes(need) + " MB");
        util::out0(" write rerun file failed" + not_replaced());
        return;
    }
    // A set committed by an earlier write whose renames failed is completed
    // first; its temporary files are not written over.
    const commit::Settled before = settle_all(false);
    if (!before.fault.empty()) {
        util::out0(" write rerun file failed: " + before.fault + not_replaced());
        util::log(" write rerun file failed: " + before.fault);
        return;
    }
    if (before.kind == commit::Settled::set_aside) {
        const std::string line = " write_rerun: the commit record in " + dir_name(dir::data) +
                                 " was not obeyed (" +
                                 before.found + "); the " + std::to_string(before.count) +
                                 " files of a set never committed were set aside in " +
                                 before.aside + "/";
        util::out0(line);
        util::log(line);
    }

    {
        nc::Out f(commit::temporary(rerun_name));
        schema::write(f, rerun_file(), put_identity);
        closed(f);
    }
    for (int n = 0; n < nfields && write_ok; ++n)
        write_field(commit::temporary(field_name(field_files()[n].file)), field_files()[n]);

    // The set goes in place only when every process wrote all of it.  A
    // failed call names no cause when the disk filled: the room left does.
    std::string why = first_failure;
    if (!write_ok) {
        const double left = free_bytes(dir::data);
        if (left >= 0.0)
            why += " (" + dir_name(dir::data) + " has " + megabytes(left) + " MB free)";
    }
    int done = 0;
    if (m.myid == 0) {
        if (write_ok) done = commit::install(files(), static_cast<int>(scaglo.itf), run_stamp(), why);
        if (done == 0) commit::remove_temporaries(files());
    }
    comm::broadcast(&done);
    share(why);
    set_written = done == 1;
    if (!set_written) {
        const std::string line = " write rerun file failed: " + why +
                                 (done == 0 ? not_replaced() : std::string());
        util::out0(line);
        util::log(line);
    }
}

}  // namespace io
