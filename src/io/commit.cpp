// Replacing a set of files as a whole: temporaries, flush, commit record,
// renames, and the settling of a set left unfinished (io/commit.hpp).
#include "io/commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace io::commit {

namespace {

const char* const tmp_suffix = ".tmp";

void sync_dir(const std::string& dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// The commit record under a temporary name, flushed to the disk and renamed
// into place: from then on the new set counts.
bool write_record(const Set& s, int step, const std::string& run, std::string& why) {
    const std::string tmp = temporary(s.record);
    const std::string text = "step " + std::to_string(step) + "\nrun " + run + "\n";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    if (ok) ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (ok) ok = ::fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) ok = false;
    if (ok && std::rename(tmp.c_str(), s.record.c_str()) != 0) ok = false;
    if (!ok) {
        why = "cannot write " + s.record + ": " + std::strerror(errno ? errno : e);
        ::unlink(tmp.c_str());
        return false;
    }
    sync_dir(s.dir);
    return true;
}

}  // namespace

std::string temporary(const std::string& path) { return path + tmp_suffix; }

bool is_file(const std::string& p) {
    struct stat sb;
    return lstat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

Settled settle(const Set& set) {
    Settled s;
    if (is_file(set.record)) {
        if (FILE* f = std::fopen(set.record.c_str(), "r")) {
            if (std::fscanf(f, "step %d", &s.step) != 1) s.step = -1;
            std::fclose(f);
        }
        for (const std::string& fin : set.files) {
            const std::string tmp = temporary(fin);
            if (!is_file(tmp)) continue;
            if (std::rename(tmp.c_str(), fin.c_str()) != 0) {
                s.fault = "cannot rename " + tmp + " to " + fin + ": " + std::strerror(errno);
                return s;
            }
            ++s.count;
        }
        sync_dir(set.dir);
        if (::unlink(set.record.c_str()) != 0) {
            s.fault = "cannot remove " + set.record + ": " + std::strerror(errno);
            return s;
        }
        sync_dir(set.dir);
        s.kind = Settled::completed;
        return s;
    }
    for (const std::string& fin : set.files) {
        const std::string tmp = temporary(fin);
        if (is_file(tmp) && ::unlink(tmp.c_str()) == 0) ++s.count;
    }
    if (s.count > 0) {
        sync_dir(set.dir);
        s.kind = Settled::removed;
    }
    return s;
}

int install(const Set& s, int step, const std::string& run, std::string& why) {
    const int nfiles = static_cast<int>(s.files.size());
    std::vector<std::string> tmp(s.files.size());
    for (int n = 0; n < nfiles; ++n) tmp[n] = temporary(s.files[n]);

    // Nothing is renamed unless every rename can be expected to succeed.
    for (int n = 0; n < nfiles; ++n) {
        struct stat sb;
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
    for (int n = 0; n < nfiles; ++n) {
        const int fd = ::open(tmp[n].c_str(), O_RDONLY);
        const bool ok = fd >= 0 && ::fsync(fd) == 0;
        const int e = errno;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            why = "cannot flush " + tmp[n] + ": " + std::strerror(e);
            return 0;
        }
    }
    if (!write_record(s, step, run, why)) return 0;
    for (int n = 0; n < nfiles; ++n) {
        if (std::rename(tmp[n].c_str(), s.files[n].c_str()) != 0) {
            why = "cannot rename " + tmp[n] + " to " + s.files[n] + ": " + std::strerror(errno) +
                  " (" + std::to_string(n) + " of the " + std::to_string(nfiles) +
                  " files are in place; " + s.record + " completes the set at the next start)";
            return -1;
        }
    }
    sync_dir(s.dir);
    if (::unlink(s.record.c_str()) == 0) sync_dir(s.dir);
    return 1;
}

void remove_temporaries(const Set& s) {
    for (const std::string& fin : s.files) {
        const std::string t = temporary(fin);
        if (is_file(t)) ::unlink(t.c_str());
    }
    sync_dir(s.dir);
}

}  // namespace io::commit
