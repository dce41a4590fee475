// The run directory, claimed before the run writes anything (its log files
// included): one run at a time, and the two directories it writes in.
//
// Process 0 takes a write lock on "data/run.lock" and holds it for the life
// of the process: the system releases it however the process ends, so a lock
// is never left behind by a run that crashed or was killed.  The lock file
// itself stays; only the lock on it counts.  ../output/ is judged once the
// log files are open.  Whether data/ and ../output/ can be written is tried
// by creating and removing a file in each, not judged from mode bits (which a privileged user does not meet, while a read-only
// mount stops everyone).  Before the first step the names the run's files go
// in place under are looked at, and temporaries left there by a write cut
// short are removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm.hpp"
#include "io.hpp"
#include "io/rerun.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

std::string run_directory() {
    std::error_code ec;
    const auto here = std::filesystem::current_path(ec);
    return ec ? std::string(".") : here.string();
}

std::string cause(int err) { return std::strerror(err); }

// "" when a file can be created and removed in the directory `dir`.
std::string writable(const std::string& dir) {
    // A name of its own: ../output/ may be shared with runs in other run
    // directories.
    std::string probe = dir + ".write-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return dir + " is not writable: " + cause(errno);
    ::close(fd);
    if (::unlink(probe.c_str()) != 0)
        return dir + " does not let its files be removed: " + cause(errno);
    return "";
}

// The lock of the run directory, taken by process 0; "" when it holds it.
std::string take_lock() {
    struct stat before {};
    const bool there = ::lstat(lock_file.c_str(), &before) == 0;
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        // A directory that takes no file is named as such, not by the lock.
        if (err == EROFS || (!there && (err == EACCES || err == EPERM || err == ENOSPC)))
            return dir_name(dir::data) + " is not writable: " + cause(err);
        return lock_file + " cannot be opened for writing: " + cause(err);
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (::fcntl(fd, F_SETLK, &fl) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EACCES || err == EAGAIN)
            return "another run is using this run directory (it holds the lock on " +
                   lock_file + ")";
        return lock_file + " cannot be locked: " + cause(err);
    }
    // Held until the process ends: the descriptor is never closed.
    return "";
}

// Process 0's lines (each ending in a newline) on standard output and in
// every log file.
void say(std::string lines) {
    comm::broadcast(lines);
    std::istringstream in(lines);
    for (std::string l; std::getline(in, l);) {
        util::out0(l);
        util::log(l);
    }
}

// The line of a temporary removed.
std::string removed(const std::string& tmp) {
    return " removed " + tmp + ", left by a write that was cut short\n";
}

}  // namespace

std::string directory_fault(const std::string& dir) {
    struct stat st {};
    // Without a trailing slash, so that a plain file of that name is found as one.
    const std::string name =
        dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
    if (::stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return dir + " does not exist";
        return dir + " cannot be looked at: " + cause(errno);
    }
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    return "";
}

void claim_run_directory() {
    std::string fault;
    int bad = 0;
    if (var::mpicomm.myid == 0) {
        // Nothing is created before the lock is held: a run refused because
        // another holds it leaves that run's files as they are.
        fault = directory_fault(dir_name(dir::data));
        if (fault.empty()) fault = take_lock();
        if (fault.empty()) fault = writable(dir_name(dir::data));
        bad = fault.empty() ? 0 : 1;
    }
    comm::broadcast(&bad);
    if (!bad) return;
    // No log file is open yet: the line goes to standard output alone.
    util::out0("cannot run in " + run_directory() + ": " + fault);
    util::stop(1);
}

void check_cold_start() {
    if (var::controglo.lrstrt != 0) return;
    std::string fault, note;
    if (var::mpicomm.myid == 0) {
        namespace fs = std::filesystem;
        const commit::Set& set = rerun::files();
        // The restart set of an earlier run: any of its names, temporaries
        // and commit record included.
        std::vector<std::string> names = set.files;
        for (const std::string& f : set.files) names.push_back(commit::temporary(f));
        names.push_back(set.record);
        names.push_back(commit::temporary(set.record));
        std::vector<std::string> held;
        for (const std::string& n : names) {
            struct stat sb;
            if (::lstat(n.c_str(), &sb) == 0) held.push_back(n);
        }
        std::string what;
        if (!held.empty()) {
            const std::optional<SetId> id = commit::is_file(rerun::rerun_name)
                                                ? rerun::identify(rerun::rerun_name)
                                                : std::nullopt;
            what = dir_name(dir::data) + " holds ";
            if (id && id->known)
                what += "the restart set of step " + std::to_string(id->step);
            else
                what += "files of a restart set (" + held.front() +
                        (held.size() > 1 ? " and " + std::to_string(held.size() - 1) + " more"
                                         : std::string()) +
                        ")";
        }
        // The history files of an earlier run in ../output.
        std::vector<std::string> hist;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir::output, ec)) {
            const std::string n = e.path().filename().string();
            if (is_history_name(n)) hist.push_back(n);
        }
        std::sort(hist.begin(), hist.end());
        if (!hist.empty()) {
            if (!what.empty()) what += " and ";
            what += std::string(dir::output) + " holds " + std::to_string(hist.size()) +
                    " history file" + (hist.size() > 1 ? "s" : "") + " (" +
                    in_dir(dir::output, hist.front()) +
                    (hist.size() > 1 ? " to " + in_dir(dir::output, hist.back()) : "") + ")";
        }
        if (!what.empty())
            fault = "lrstrt = 0 in " + rundata_file + " (a cold start), but " + what +
                    " of an earlier run, which a cold start would replace: continue that run "
                    "with lrstrt = 1 (tools/make-case --restart for the idealised case), or "
                    "move those files away for a new cold start";
        // The start-up files of an earlier start are replaced, and said so.
        std::string start;
        for (const std::string& f : {initial_file, topo_file}) {
            struct stat sb;
            if (::lstat(f.c_str(), &sb) == 0) start += (start.empty() ? "" : " and ") + f;
        }
        if (!start.empty()) note = " cold start: " + start + " of an earlier start are replaced";
    }
    comm::broadcast(fault);
    comm::broadcast(note);
    if (!fault.empty()) {
        util::out0(fault);
        util::log(fault);
        util::stop(1);
    }
    if (!note.empty()) {
        util::out0(note);
        util::log(note);
    }
}

void remove_start_temporaries() {
    std::string lines;
    if (var::mpicomm.myid == 0)
        for (const std::string& f : {initial_file, topo_file})
            if (commit::remove_temporary(f)) lines += removed(commit::temporary(f));
    say(lines);
}

void check_history_names(int from, int to, void (*date)(int itf, int& iyear, int& iday)) {
    // (period_steps() once the loop has begun)
    const long long period = static_cast<long long>(cnst::calendar.navg) * var::scaglo.nday;
    std::string fault, lines;
    if (var::mpicomm.myid == 0 && period > 0) {
        // The names in ../output that the leg's history files could not be
        // put in place over, and the temporaries left there: from one
        // listing, so that a long leg costs no more than the directory's size.
        std::set<std::string> odd, left;
        int last_year = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir::output, ec)) {
            const std::string n = e.path().filename().string();
            const std::string tmp = commit::temporary("");
            const bool temporary = n.size() > tmp.size() &&
                                   n.compare(n.size() - tmp.size(), tmp.size(), tmp) == 0;
            const std::string name = temporary ? n.substr(0, n.size() - tmp.size()) : n;
            if (!is_history_name(name)) continue;
            const std::string p = in_dir(dir::output, n);
            if (!commit::in_the_way(p, !temporary).empty())
                odd.insert(p);
            else if (temporary && commit::is_file(p))
                left.insert(p);
            else
                continue;
            last_year = std::max(last_year, std::atoi(name.c_str() + name.size() - 9) / 100);
        }
        std::vector<std::string> stale;
        // The month ends of the leg, as far as the years of those names go
        // (the file of month 12 is written in the year after).
        for (long long itf = (from / period + 1) * period;
             itf <= to && (!odd.empty() || !left.empty()); itf += period) {
            int iyear = 0, iday = 0;
            date(static_cast<int>(itf), iyear, iday);
            if (iyear > last_year + 1) break;
            const std::string fin = history_file(iyear, iday), tmp = commit::temporary(fin);
            for (const std::string& n : {fin, tmp})
                if (fault.empty() && odd.count(n))
                    fault = commit::in_the_way(n, n == fin) + ": the history file of step " +
                            std::to_string(itf) + " could not be written";
            if (!fault.empty()) break;
            if (left.erase(tmp)) stale.push_back(fin);
        }
        if (fault.empty())
            for (const std::string& f : stale)
                if (commit::remove_temporary(f)) lines += removed(commit::temporary(f));
    }
    comm::broadcast(fault);
    if (!fault.empty()) {
        const std::string line = " " + fault + "; the run stops before its first step";
        util::out0(line);
        util::log(line);
        util::stop(1);
    }
    say(lines);
}

void check_output_directory() {
    std::string fault;
    int bad = 0;
    if (var::mpicomm.myid == 0) {
        fault = directory_fault(dir_name(dir::output));
        if (fault.empty()) fault = writable(dir_name(dir::output));
        bad = fault.empty() ? 0 : 1;
    }
    comm::broadcast(&bad);
    if (!bad) return;
    comm::broadcast(fault);
    // The log files are open: the line goes to them as well.
    const std::string line = "cannot run in " + run_directory() + ": " + fault;
    util::out0(line);
    util::log(line);
    util::stop(1);
}

}  // namespace io
