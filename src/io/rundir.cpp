// The run directory, claimed before the run writes anything (its log files
// included): one run at a time, and the two directories it writes in.
//
// Process 0 takes a write lock on "data/run.lock" and holds it for the life
// of the process: the system releases it however the process ends, so a lock
// is never left behind by a run that crashed or was killed.  The lock file
// itself stays; only the lock on it counts.  ../output/ is judged once the
// log files are open.  Whether data/ and ../output/ can be written is tried
// by creating and removing a file in each, not judged from mode bits (which a privileged user does not meet, while a read-only
// mount stops everyone).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

constexpr const char* lock_file = "data/run.lock";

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
    const int fd = ::open(lock_file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::string(lock_file) + " cannot be opened for writing: " + cause(errno);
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
                   std::string(lock_file) + ")";
        return std::string(lock_file) + " cannot be locked: " + cause(err);
    }
    // Held until the process ends: the descriptor is never closed.
    return "";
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
        fault = directory_fault("data/");
        if (fault.empty()) fault = take_lock();
        if (fault.empty()) fault = writable("data/");
        bad = fault.empty() ? 0 : 1;
    }
    comm::broadcast(&bad);
    if (!bad) return;
    // No log file is open yet: the line goes to standard output alone.
    util::out0("cannot run in " + run_directory() + ": " + fault);
    util::stop(1);
}

void check_output_directory() {
    std::string fault;
    int bad = 0;
    if (var::mpicomm.myid == 0) {
        fault = directory_fault("../output/");
        if (fault.empty()) fault = writable("../output/");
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
