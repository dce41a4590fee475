// Replacing a set of files in one directory as a whole (POSIX calls only, no
// communication: process 0 alone runs it).
//
// The new files are written beside the old ones under temporary names (each
// final name + ".tmp").  Once all of them are whole, install() flushes them to
// the disk, writes a commit record (its step and run stamp, itself written
// under the record's temporary name, flushed and renamed into place), renames
// every temporary over its final name and removes the record.  A crash at any
// point leaves either temporaries without a record (the old set is whole) or
// the record (the new set is whole, part of it perhaps still under temporary
// names); settle() completes the one or removes the other.
#pragma once

#include <string>
#include <vector>

namespace io::commit {

// The files of one set and the name of its commit record.
struct Set {
    std::string dir;                 // the directory that holds them ("data")
    std::vector<std::string> files;  // final paths, in the order of renaming
    std::string record;              // path of the commit record
};

std::string temporary(const std::string& path);  // path + ".tmp"

// True when `path` is a regular file (a symbolic link is not).
bool is_file(const std::string& path);

// What settle() found of a set left unfinished.
struct Settled {
    enum Kind { clean, completed, removed } kind = clean;
    int step = -1;      // the step of the commit record (completed)
    int count = 0;      // temporary files renamed (completed) or removed (removed)
    std::string fault;  // the completion failed: the cause
};

// A commit record means that a whole new set was written: its temporary
// files still there are renamed into place and the record removed.
// Temporary files without a record belong to a set never completed: removed.
Settled settle(const Set& s);

// Puts the temporary files in place, the record saying `step` and `run`.
// 1: done; 0: nothing renamed (the temporaries are for removal); -1: the set
// is committed but not all files were renamed (the record and the
// temporaries stay: the next settle() completes the set).  `why` says what
// failed.
int install(const Set& s, int step, const std::string& run, std::string& why);

// Removes the temporary files of the set.
void remove_temporaries(const Set& s);

}  // namespace io::commit
