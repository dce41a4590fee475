// Replacing a set of files in one directory as a whole, and one file as a
// whole (POSIX calls only, no communication: process 0 alone runs it).
//
// The new files are written beside the old ones under temporary names (each
// final name + ".tmp").  Once all of them are whole, install() flushes them to
// the disk, writes a commit record (the step and run stamp of the new set,
// itself written under the record's temporary name, flushed and renamed into
// place), renames every temporary over its final name and removes the record.
// A crash at any point leaves either temporaries without a record (the old
// set is whole) or the record (the new set is whole, part of it perhaps still
// under temporary names).
//
// settle() puts right what such a crash left.  The record is obeyed only when
// it proves itself: it reads back whole, and every file of the set, under its
// temporary name or already in place, carries the record's step and run.
// Then the set is completed.  A record that does not prove itself is not
// obeyed: the temporaries and the record are set aside, never deleted, in a
// directory whose name says they were not committed.  Temporaries without a
// record are a set never committed: removed.  Where the old set is to be read
// next, nothing is renamed or removed unless the old set is whole.
//
// A single file needs no record: written whole under its temporary name,
// flushed, and renamed over its final name (put_in_place), it is the old file
// or the new one at every moment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io.hpp"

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

// What stands in the way of a file written at `path` or renamed over it: ""
// when nothing is there or a regular file (with `link_ok` a symbolic link
// too: a rename replaces the link itself); else "PATH is a directory" or
// "PATH is not a regular file".
std::string in_the_way(const std::string& path, bool link_ok);

// The file `path` written out to the disk; false, and `why` says so, when it
// cannot be.
bool flush(const std::string& path, std::string& why);

// The finished temporary(path) put in place of `path`: flushed to the disk,
// renamed over `path`, the directory flushed.  A process cut short at any
// point leaves at `path` the file that was there before (or none) or the new
// one, whole.  False, `why` set and the temporary left, when it cannot be
// done.  `at` (tests) is called at 0 once the temporary is flushed, before
// the rename, and at 1 once it is renamed.
bool put_in_place(const std::string& path, std::string& why, void (*at)(int point) = nullptr);

// A temporary of `path` left by a write cut short, removed; whether there
// was one (a regular file).
bool remove_temporary(const std::string& path);

// The identity a file of the set carries (SetId::known false: none); no
// value when the file cannot be read whole.
using Identify = std::function<std::optional<SetId>(const std::string& path)>;

// The text of the commit record of the set of `step` and `run`, and the
// record read back: false when the file cannot be read or is not exactly
// such a text.
std::string record_text(int step, const std::string& run);
bool read_record(const std::string& path, SetId& id);

// What settle() found of a set left unfinished, and what it did.
struct Settled {
    enum Kind {
        clean,      // nothing left unfinished
        completed,  // a committed set completed: `count` temporaries renamed into place
        removed,    // a set never committed: `count` temporaries removed
        set_aside,  // a record not obeyed: `count` files moved into `aside`
    } kind = clean;
    int step = -1;      // the step of the commit record (completed)
    int count = 0;
    std::string found;  // set_aside: why the record was not obeyed
    std::string aside;  // set_aside: the directory the files went into
    std::string fault;  // nothing could be settled: the cause
};

// `old_set_read`: the set in place is read next (a restart), so a fault of it
// stops the settling before anything is renamed or removed.
Settled settle(const Set& s, const Identify& identify, bool old_set_read);

// The first fault of the set in place ("" when it is whole: every file there
// and readable, all of one identity).
std::string set_fault(const Set& s, const Identify& identify);

// Puts the temporary files in place, the record saying `step` and `run`.
// 1: done; 0: nothing renamed (the temporaries are for removal); -1: the set
// is committed but not all files were renamed (the record and the
// temporaries stay: the next settle() completes the set).  `why` says what
// failed.  `at` (tests) is called at each point where the protocol may be cut
// short: 0 once the temporaries are flushed, before the record; 1 once the
// record is in place; 2 + n once file n is renamed.
int install(const Set& s, int step, const std::string& run, std::string& why,
            void (*at)(int point) = nullptr);

// Removes the temporary files of the set.
void remove_temporaries(const Set& s);

}  // namespace io::commit
