// Replacing a set of files as a whole: temporaries, flush, commit record,
// renames, and the settling of a set left unfinished; one file put in place
// whole (io/commit.hpp).
#include "io/commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace io::commit {

namespace {

const char* const tmp_suffix = ".tmp";
// The directory of the files of a record not obeyed: "uncommitted." + n.
const char* const aside_name = "uncommitted.";
// Bounds the search in make_aside(), which tries the numbers 1 to 1000.
constexpr int most_asides = 1000;
// A record is a few dozen characters; anything longer is not one.
constexpr std::size_t most_record = 4096;

// Flushes the directory's entries: a rename or unlink changes the directory, and fsync on the file
// alone does not make that change durable. A failure is not reported to the caller.
void sync_dir(const std::string& dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::string base_name(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The directory that holds `p`.
std::string parent(const std::string& p) {
    // "data/a.nc" gives "data"; a bare name gives ".", the directory it is relative to.
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

// Two files without an identity count as equal, one with and one without as different. Step and
// run are compared only when both are known.
bool same(const SetId& a, const SetId& b) {
    return a.known == b.known && (!a.known || (a.step == b.step && a.run == b.run));
}

std::string which(const SetId& id) {
    if (!id.known) return "carries no step";
    return "holds step " + std::to_string(id.step) + " of the run \"" + id.run + "\"";
}

// The commit record under a temporary name, flushed to the disk and renamed
// into place: from then on the new set counts.
bool write_record(const Set& s, int step, const std::string& run, std::string& why) {
    // The record is built under its temporary name, so the final name never shows a half-written
    // record.
    const std::string tmp = temporary(s.record);
    const std::string text = record_text(step, run);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    // A short write counts as a failure, not as something to continue.
    if (ok) ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The text must be on the disk before the rename; otherwise a crash could leave the record's
    // name on an empty or partial file.
    if (ok) ok = ::fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) ok = false;
    if (ok && std::rename(tmp.c_str(), s.record.c_str()) != 0) ok = false;
    if (!ok) {
        why = "cannot write " + s.record + ": " + std::strerror(errno ? errno : e);
        ::unlink(tmp.c_str());
        return false;
    }
    // The record's directory entry has to be durable before install() renames the first file, or a
    // crash could leave a mixed set with no record to complete it.
    sync_dir(s.dir);
    return true;
}

// Why the record `rec` does not describe the files beside it; "" when every
// file of the set, under its temporary name or already in place, carries its
// identity.
std::string record_fault(const Set& s, const SetId& rec, const Identify& identify) {
    // The temporary is preferred because it is the new version still waiting for its rename; once
    // renamed it is gone and the final name holds the new version. With two of five files renamed,
    // two are checked in place and three as temporaries.
    for (const std::string& fin : s.files) {
        const std::string tmp = temporary(fin);
        const std::string& p = is_file(tmp) ? tmp : fin;
        if (!is_file(p)) return fin + " and " + tmp + " are both missing";
        const std::optional<SetId> id = identify(p);
        if (!id) return p + " cannot be read";
        if (!same(*id, rec))
            return p + " " + which(*id) + ", " + s.record + " step " + std::to_string(rec.step) +
                   " of the run \"" + rec.run + "\"";
    }
    return "";
}

// The temporaries present, the record's temporary included (and, with
// `record`, the record itself).
std::vector<std::string> leftovers(const Set& s, bool record) {
    std::vector<std::string> v;
    for (const std::string& fin : s.files)
        if (is_file(temporary(fin))) v.push_back(temporary(fin));
    if (is_file(temporary(s.record))) v.push_back(temporary(s.record));
    // The record goes last in the list, so settle() moves it aside after all the temporaries.
    if (record && is_file(s.record)) v.push_back(s.record);
    return v;
}

// A new directory "uncommitted.N" of s.dir; "" when none can be made.
std::string make_aside(const Set& s, std::string& why) {
    for (int n = 1; n <= most_asides; ++n) {
        const std::string d = s.dir + "/" + aside_name + std::to_string(n);
        // mkdir itself is the test for a free number: an existing name gives EEXIST and the next
        // one is tried. A directory from an earlier settling is therefore never reused, and its
        // files cannot be overwritten.
        if (::mkdir(d.c_str(), 0755) == 0) return d;
        if (errno != EEXIST) {
            why = "cannot make " + d + ": " + std::strerror(errno);
            return "";
        }
    }
    why = "cannot make " + s.dir + "/" + aside_name + "N: " + std::to_string(most_asides) +
          " of them exist";
    return "";
}

}  // namespace

std::string temporary(const std::string& path) { return path + tmp_suffix; }

bool is_file(const std::string& p) {
    struct stat sb;
    // lstat looks at the name itself, so a symbolic link is not followed and does not pass as a
    // regular file.
    return lstat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

std::string in_the_way(const std::string& p, bool link_ok) {
    struct stat sb;
    if (::lstat(p.c_str(), &sb) != 0 || S_ISREG(sb.st_mode)) return "";
    if (S_ISLNK(sb.st_mode) && link_ok) return "";
    return p + (S_ISDIR(sb.st_mode) ? " is a directory" : " is not a regular file");
}

bool flush(const std::string& p, std::string& why) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    // Kept before close(), which may change errno.
    const int e = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) why = "cannot flush " + p + ": " + std::strerror(e);
    return ok;
}

bool put_in_place(const std::string& path, std::string& why, void (*at)(int point)) {
    const std::string tmp = temporary(path);
    // Data first, name second: renaming an unflushed file could leave `path` with incomplete
    // content after a crash.
    if (!flush(tmp, why)) return false;
    if (at) at(0);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        why = "cannot rename " + tmp + " to " + path + ": " + std::strerror(errno);
        return false;
    }
    if (at) at(1);
    sync_dir(parent(path));
    return true;
}

bool remove_temporary(const std::string& path) {
    const std::string tmp = temporary(path);
    if (!is_file(tmp) || ::unlink(tmp.c_str()) != 0) return false;
    sync_dir(parent(path));
    return true;
}

std::string record_text(int step, const std::string& run) {
    return "step " + std::to_string(step) + "\nrun " + run + "\n";
}

bool read_record(const std::string& path, SetId& id) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[512];
        std::size_t n = 0;
        // Reading stops soon after the limit is passed, so a large file under the record's name is
        // not loaded whole; the size test below then refuses it.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= most_record)
            text.append(buf, n);
        const bool bad = std::ferror(f) != 0;
        std::fclose(f);
        if (bad) return false;
    } else {
        return false;
    }
    // "step N\nrun STAMP\n", N a decimal integer, STAMP one line of text.
    const std::string head = "step ";
    if (text.size() > most_record || text.rfind(head, 0) != 0) return false;
    const std::size_t eol = text.find('\n');
    if (eol == std::string::npos) return false;
    const std::string num = text.substr(head.size(), eol - head.size());
    // Eleven characters are enough for -2147483648, the longest int, and keep std::stoll below
    // from overflowing.
    if (num.empty() || num == "-" || num.size() > 11) return false;
    for (std::size_t i = 0; i < num.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(num[i])) || (i == 0 && num[i] == '-')))
            return false;
    const long long step = std::stoll(num);
    if (step < -2147483648LL || step > 2147483647LL) return false;
    const std::string rest = text.substr(eol + 1);
    const std::string rhead = "run ";
    // The stamp needs at least one character, besides the closing newline.
    if (rest.rfind(rhead, 0) != 0 || rest.size() < rhead.size() + 2 || rest.back() != '\n')
        return false;
    const std::string run = rest.substr(rhead.size(), rest.size() - rhead.size() - 1);
    if (run.find('\n') != std::string::npos) return false;
    // Rebuilding the text catches spellings the checks above let through: "step 007" parses as 7,
    // but is written back as "step 7" and so refused.
    if (record_text(static_cast<int>(step), run) != text) return false;
    // `id` is filled only after every check has passed, so a refused record leaves it as it was.
    id.known = true;
    id.step = static_cast<int>(step);
    id.run = run;
    return true;
}

std::string set_fault(const Set& s, const Identify& identify) {
    if (s.files.empty()) return "";
    // The last file serves as the reference for all the others. It is identified on the first pass
    // of the loop, after the first file has proved readable, so the faults are reported in file
    // order.
    const std::string& last = s.files.back();
    std::optional<SetId> ref;
    for (const std::string& fin : s.files) {
        if (!is_file(fin)) return fin + " is missing";
        const std::optional<SetId> id = identify(fin);
        if (!id) return fin + " cannot be read";
        if (!ref) {
            if (!is_file(last)) return last + " is missing";
            ref = identify(last);
            if (!ref) return last + " cannot be read";
        }
        if (!same(*id, *ref)) return fin + " " + which(*id) + ", " + last + " " + which(*ref);
    }
    return "";
}

Settled settle(const Set& set, const Identify& identify, bool old_set_read) {
    Settled s;
    // The cases are told apart by two facts: whether a record is in place, and whether temporaries
    // remain. With neither there is nothing to do, and `kind` stays clean.
    const bool has_record = is_file(set.record);
    const std::vector<std::string> left = leftovers(set, false);
    if (!has_record && left.empty()) return s;

    std::string not_obeyed;
    if (has_record) {
        SetId rec;
        if (!read_record(set.record, rec)) {
            struct stat sb;
            // Only the wording depends on this; an empty record is refused like any other
            // malformed one.
            const bool empty = ::stat(set.record.c_str(), &sb) == 0 && sb.st_size == 0;
            not_obeyed = set.record + (empty ? " is empty" : " is not a commit record");
        } else {
            not_obeyed = record_fault(set, rec, identify);
        }
        if (not_obeyed.empty()) {
            // The committed set is completed.
            s.step = rec.step;
            for (const std::string& fin : set.files) {
                const std::string tmp = temporary(fin);
                // A file without a temporary was renamed before the interruption and is skipped.
                // This makes completion repeatable: if it is cut short again, the next call
                // renames just what is left.
                if (!is_file(tmp)) continue;
                if (std::rename(tmp.c_str(), fin.c_str()) != 0) {
                    s.fault = "cannot rename " + tmp + " to " + fin + ": " + std::strerror(errno);
                    return s;
                }
                ++s.count;
            }
            ::unlink(temporary(set.record).c_str());
            // The renames must be durable before the record is removed. In the other order a crash
            // could lose the record while some files still had their old names.
            sync_dir(set.dir);
            if (::unlink(set.record.c_str()) != 0) {
                s.fault = "cannot remove " + set.record + ": " + std::strerror(errno);
                return s;
            }
            sync_dir(set.dir);
            s.kind = Settled::completed;
            return s;
        }
    }

    // Nothing is renamed or removed beside an old set that cannot be read.
    if (old_set_read) {
        // Reached with a record that was not obeyed or with temporaries alone. If the set in place
        // is damaged, the leftovers may be the only good copy, so the call ends here with
        // everything untouched.
        const std::string bad = set_fault(set, identify);
        if (!bad.empty()) {
            s.fault = bad;
            if (has_record) s.fault += "; " + set.record + " is not obeyed: " + not_obeyed;
            s.fault += "; nothing in " + set.dir + "/ was renamed or removed";
            return s;
        }
    }

    // `count` includes the record: three temporaries and the record make 4. A move that fails part
    // way returns with `fault` set and the remaining files where they were.
    if (has_record) {
        // The record and the temporaries, set aside whole.
        const std::vector<std::string> move = leftovers(set, true);
        s.found = not_obeyed;
        s.aside = make_aside(set, s.fault);
        if (s.aside.empty()) return s;
        for (const std::string& p : move) {
            const std::string to = s.aside + "/" + base_name(p);
            if (std::rename(p.c_str(), to.c_str()) != 0) {
                s.fault = "cannot move " + p + " to " + to + ": " + std::strerror(errno);
                return s;
            }
            ++s.count;
        }
        // Both directories changed: the new one gained the names and the set's own lost them.
        sync_dir(s.aside);
        sync_dir(set.dir);
        s.kind = Settled::set_aside;
        return s;
    }

    // Temporaries without a record: a set never committed.
    for (const std::string& p : left)
        if (::unlink(p.c_str()) == 0) ++s.count;
    sync_dir(set.dir);
    s.kind = Settled::removed;
    return s;
}

int install(const Set& s, int step, const std::string& run, std::string& why,
            void (*at)(int point)) {
    const int nfiles = static_cast<int>(s.files.size());
    std::vector<std::string> tmp(s.files.size());
    for (int n = 0; n < nfiles; ++n) tmp[n] = temporary(s.files[n]);

    // Nothing is renamed unless every rename can be expected to succeed.
    for (int n = 0; n < nfiles; ++n) {
        struct stat sb;
        // Missing temporaries and directories under final names are looked for now, while giving
        // up still costs nothing: the old set is intact and 0 is returned.
        if (!is_file(tmp[n])) {
            why = tmp[n] + " is missing";
            return 0;
        }
        if (lstat(s.files[n].c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            why = s.files[n] + " is a directory";
            return 0;
        }
    }
    // The new files reach the disk before any old one is given up.
    for (int n = 0; n < nfiles; ++n)
        if (!flush(tmp[n], why)) return 0;
    if (at) at(0);
    // This is the commit point. Before it a failure returns 0 and the old set stands; after it the
    // new set counts, and a failed rename returns -1.
    if (!write_record(s, step, run, why)) return 0;
    if (at) at(1);
    for (int n = 0; n < nfiles; ++n) {
        if (std::rename(tmp[n].c_str(), s.files[n].c_str()) != 0) {
            why = "cannot rename " + tmp[n] + " to " + s.files[n] + ": " + std::strerror(errno) +
                  " (" + std::to_string(n) + " of the " + std::to_string(nfiles) +
                  " files are in place; " + s.record + " completes the set at the next start)";
            return -1;
        }
        // With three files the points reported here are 2, 3 and 4.
        if (at) at(2 + n);
    }
    // Flushed before the record goes, for the same reason as in settle(). If the record cannot be
    // removed the result is still 1: the next settle() finds every file in place, renames none and
    // tries the removal again.
    sync_dir(s.dir);
    if (::unlink(s.record.c_str()) == 0) sync_dir(s.dir);
    return 1;
}

void remove_temporaries(const Set& s) {
    // Covers the set's own files only; the commit record and its temporary are not touched.
    for (const std::string& fin : s.files) {
        const std::string t = temporary(fin);
        if (is_file(t)) ::unlink(t.c_str());
    }
    sync_dir(s.dir);
}

}  // namespace io::commit
