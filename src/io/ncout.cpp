// io::nc::Out, the one writer of every netCDF file the model makes: a new
// file created by every process together, each call's status agreed on by
// all processes before the next collective call, the room of the whole file
// taken before its data is written, and nothing incomplete left under the
// file's name; a file written whole goes in place by a rename once it is
// complete (io.hpp says what each call does).
#include <fcntl.h>
#include <pnetcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "io/commit.hpp"
#include "io/infile.hpp"
#include "var.hpp"

namespace io::nc {

namespace {

// Why a file could not be made, as process 0 finds it (the same text on
// every process): its directory missing, not a directory or not writable, a
// directory in the file's place; else the library's text.
std::string why_not_created(const std::string& path, const std::string& dir, int st) {
    std::string why;
    if (var::mpicomm.myid == 0) {
        struct stat sb;
        why = directory_fault(dir);
        if (why.empty() && ::access(dir.c_str(), W_OK | X_OK) != 0)
            why = dir + " is not writable";
        if (why.empty() && ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
            why = path + " is a directory";
    }
    comm::broadcast(why);
    return why.empty() ? std::string(ncmpi_strerror(st)) : why;
}

}  // namespace

Out::Out(const std::string& path, Mode mode)
    : path_(path), file_(mode == Mode::whole ? commit::temporary(path) : path) {
    const std::size_t slash = path_.rfind('/');
    dir_ = slash == std::string::npos ? std::string(".") : path_.substr(0, slash);
    if (mode == Mode::whole) {
        // Nothing is created where the rename could not follow.
        std::string why;
        if (var::mpicomm.myid == 0) {
            why = commit::in_the_way(path_, true);
            if (why.empty()) why = commit::in_the_way(file_, false);
        }
        comm::broadcast(why);
        if (!why.empty()) {
            mine_ = NC_EPERM;
            agree("create", why.c_str());
            return;
        }
    }
    const int st = ncmpi_create(var::mpicomm.comm_cart, file_.c_str(),
                                NC_CLOBBER | NC_64BIT_OFFSET, MPI_INFO_NULL, &ncid_);
    open_ = st == NC_NOERR;
    local(st);
    agree("create");
}

// A call that makes no communication: its failure waits for the next agreement.
void Out::local(int st) {
    var::mpicomm.ierr = st;
    if (st != NC_NOERR && mine_ == 0) mine_ = st;
}

// Every process learns whether any call since the last agreement failed; the
// first failure anywhere is the file's status from then on, named by the
// collective step `what` where it came out and by the lowest process that met
// it (the same on every process).  `reason` replaces the library's text of
// the status where the failure is not the library's.
void Out::agree(const char* what, const char* reason) {
    const comm::ValueRank w = comm::global_minloc(mine_);
    if (w.value == 0 || status_ != 0) return;
    status_ = w.value;
    rank_ = w.rank;
    step_ = what;
    library_ = reason == nullptr;
    if (step_ == "create") {
        reason_ = reason ? reason : why_not_created(file_, dir_, status_);
        cause_ = step_ + ": " + reason_;
        return;
    }
    // A write that fails is most often a full disk: its room is told beside
    // the reason.
    reason_ = reason ? reason : ncmpi_strerror(status_);
    const double avail = free_bytes(dir_.c_str());
    cause_ = step_ + ": " + reason_;
    if (avail >= 0.0) cause_ += "; " + dir_ + " has " + megabytes(avail) + " MB free";
}

int Out::dim(const char* name, long long len) {
    int id = -1;
    if (ok()) local(ncmpi_def_dim(ncid_, name, static_cast<MPI_Offset>(len), &id));
    return id;
}

int Out::var(const char* name, int xtype, int ndims, const int* dimids_fastest_first) {
    int id = -1;
    if (ok()) local(def_var(ncid_, name, xtype, ndims, dimids_fastest_first, &id));
    if (id >= 0) {
        if (names_.size() <= static_cast<std::size_t>(id)) names_.resize(id + 1);
        names_[id] = name;
    }
    return id;
}

void Out::att(int varid, const char* name, const std::string& text) {
    if (ok())
        local(ncmpi_put_att_text(ncid_, varid, name, static_cast<MPI_Offset>(text.size()),
                                 text.c_str()));
}

void Out::att(int varid, const char* name, int value) {
    if (ok()) local(ncmpi_put_att_int(ncid_, varid, name, NC_INT, 1, &value));
}

void Out::enddef() {
    agree("define mode");
    if (!ok()) return;
    local(ncmpi_enddef(ncid_));
    agree("end of define mode");
    if (ok()) reserve();
}

// Process 0 takes the room of the whole file, the size its header implies,
// before any data is written (the size the file has at the end).
void Out::reserve() {
    int err = 0;
    if (var::mpicomm.myid == 0) {
        const long long end = implied_size(ncid_);
        const int fd = ::open(file_.c_str(), O_WRONLY);
        if (fd < 0 || end < 0)
            err = fd < 0 ? errno : EINVAL;
        else
            err = ::posix_fallocate(fd, 0, static_cast<off_t>(end));
        if (fd >= 0) ::close(fd);
    }
    comm::broadcast(&err);
    if (err == 0) return;
    mine_ = NC_EWRITE;
    agree("reserve the room of the file", std::strerror(err));
}

void Out::put(int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
              const double* buf) {
    if (!ok()) return;
    local(put_all(ncid_, varid, ndims, start, count, buf));
    agree(("write \"" + names_.at(varid) + "\"").c_str());
}

void Out::put(int varid, int ndims, const std::int64_t* start, const std::int64_t* count,
              const int* buf) {
    if (!ok()) return;
    local(put_all(ncid_, varid, ndims, start, count, buf));
    agree(("write \"" + names_.at(varid) + "\"").c_str());
}

bool Out::close() {
    if (open_) {
        agree("define mode");  // a failure not yet agreed on
        local(ncmpi_close(ncid_));
        open_ = false;
        agree("close");
        // A file written whole replaces the old one only now.
        if (ok() && file_ != path_) {
            std::string why;
            int err = 0;
            if (var::mpicomm.myid == 0 && !commit::put_in_place(path_, why)) err = 1;
            comm::broadcast(&err);
            if (err) {
                comm::broadcast(why);
                mine_ = NC_EWRITE;
                agree("put in place", why.c_str());
            }
        }
        // Nothing incomplete stays behind under the file's name.
        if (!ok() && var::mpicomm.myid == 0 && commit::is_file(file_)) ::unlink(file_.c_str());
    }
    return ok();
}

}  // namespace io::nc
