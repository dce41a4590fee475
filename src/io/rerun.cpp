// The restart file set: "data/rerun.nc" with the run scalars and the surface
// fields, and field files of one variable each (the table restart_set below).
// 3-D fields are stored with the level varying fastest, 2-D fields with the
// latitude varying fastest.
//
// The writer never touches the set in place: every file is written under a
// temporary name, and only when all files were written and closed without
// error on every process does process 0 rename them into place.  A failed
// write is reported and leaves the previous set as it was.
//
// The reader stops the run (status 1, on every process) at the first open,
// look-up or read that fails, before any step is made from half a state.
#include <fcntl.h>
#include <mpi.h>
#include <pnetcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "io/infile.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace var;

// ------------------------------------------------------------------ the set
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
    i4* n;             // ... or its integer one (stored as 4-byte integers)
    int nlev;          // levels of a field file
    int idim;          // entry of NN giving the length of its "level"
};

Item scalar(const char* name, double& v) {
    return {nullptr, name, Form::scalar, &v, nullptr, 0, 0};
}
Item scalar(const char* name, i4& v) {
    return {nullptr, name, Form::scalar, nullptr, &v, 0, 0};
}
Item in_rerun(const char* name, Form form, double* f) {
    return {nullptr, name, form, f, nullptr, 0, 0};
}
Item field(const char* file, const char* name, Tile3& a) {
    return {file, name, Form::levels, a.data(), nullptr, km, 1};
}
Item field(const char* file, const char* name, Tile3W& a) {
    return {file, name, Form::levels, a.data(), nullptr, k0, 5};
}

// The whole restart set, in the order of writing and of reading: the
// variables of "data/rerun.nc", then the field files: levels 1, 2 and LF of
// u, v, T and S, the pressure and the face velocities, then the levels of the
// remaining carried quantities (C and any later tracer).  Adding a field: one
// row; a carried quantity brings its rows from var::carried.
constexpr int nhead = 17;  // the variables of rerun.nc
constexpr int ngrid = 4;   // pressure and face velocities
constexpr int nbefore = static_cast<int>(Carried::C);  // carried quantities before them
constexpr int nitem = nhead + ngrid + 3 * ncarried;
const Item* restart_set() {
    static const Item* const set = [] {
        auto& b = bglo;
        auto& c = cgridglo;
        auto& t = tavgglo;
        auto& k = climatglo;
        const Item head[nhead] = {
            scalar("itf", scaglo.itf),
            scalar("days", scaglo.days),
            scalar("evap", controglo.evap),
            scalar("qsum", controglo.qsum),
            scalar("olde", controglo.olde),
            scalar("oldq", controglo.oldq),
            {nullptr, "nsombo", Form::months, nullptr, k.NSOMBO.data(), 0, 0},
            in_rerun("x", Form::plane, sevp.X.data()),
            in_rerun("p0", Form::plane, b.P0.data()),
            in_rerun("qvag", Form::imonths, k.QAVG.data()),
            in_rerun("tnudge", Form::iplane, k.TNUDGE.data()),
            in_rerun("pbar", Form::plane, t.pbar.data()),
            in_rerun("pvar", Form::plane, t.pvar.data()),
            in_rerun("xbar", Form::plane, t.xbar.data()),
            in_rerun("ucli", Form::plane, t.ucli.data()),
            in_rerun("vcli", Form::plane, t.vcli.data()),
            in_rerun("rmsv", Form::plane, t.rmsv.data()),
        };
        const Item grid[ngrid] = {
            field("pp", "p", b.P), field("uc", "u", c.U), field("wc", "w", c.W),
            field("vc", "v", c.V),
        };
        static Item s[nitem];
        int n = 0;
        auto levels = [&](const CarriedRow& q) {
            Tile3* const x[3] = {&(b.*q.X1), &(b.*q.X2), &(b.*q.XLF)};
            for (int l = 0; l < 3; ++l) s[n++] = field(q.restart[l].file, q.restart[l].var, *x[l]);
        };
        for (const Item& it : head) s[n++] = it;
        for (int q = 0; q < nbefore; ++q) levels(carried[q]);
        for (const Item& it : grid) s[n++] = it;
        for (int q = nbefore; q < ncarried; ++q) levels(carried[q]);
        return s;
    }();
    return set;
}

// Start, count and rank of a variable, in the model's order (fastest first).
struct Where {
    int nd;
    const std::int64_t* start;
    const std::int64_t* count;
};
Where where(Form form) {
    auto& p = pnetcdf;
    switch (form) {
        case Form::scalar: return {1, &p.KSTA1, &p.KCNT1};
        case Form::months: return {1, p.KSTAM.data(), p.KCNTM.data()};
        case Form::plane:
        case Form::iplane: return {2, p.KSTA2.data(), p.KCNT2.data()};
        case Form::imonths: return {3, p.KSTAM.data(), p.KCNTM.data()};
        case Form::levels: break;
    }
    return {3, p.KSTA3.data(), p.KCNT3.data()};
}

// Its dimension lengths, fastest first, as the reader expects them.
const long long* shape(Form form) {
    static const long long one[1] = {1}, mon[1] = {nmonth}, lat_lon[2] = {jmt, imt},
                           mon_lat_lon[3] = {nmonth, jmt, imt};
    switch (form) {
        case Form::scalar: return one;
        case Form::months: return mon;
        case Form::plane:
        case Form::iplane: return lat_lon;
        case Form::imonths: return mon_lat_lon;
        case Form::levels: break;
    }
    return nullptr;  // a field file: its reader knows its level count
}

// Values of the variable over the whole grid.
long long values(const Item& v) {
    switch (v.form) {
        case Form::scalar: return 1;
        case Form::months: return nmonth;
        case Form::plane:
        case Form::iplane: return nglobal;
        case Form::imonths: return static_cast<long long>(nmonth) * nglobal;
        case Form::levels: break;
    }
    return static_cast<long long>(v.nlev) * nglobal;
}

const std::string rerun_name = "data/rerun.nc";
const char* const tmp_suffix = ".tmp";

std::string field_name(const char* sname) { return std::string("data/") + sname + ".nc"; }

// The files of the set: the field files, then "data/rerun.nc" (the run
// scalars go in place last).
constexpr int nfiles = 20;
std::string file_of(int n) {
    const Item* set = restart_set();
    int seen = 0;
    for (int m = 0; m < nitem; ++m)
        if (set[m].file && seen++ == n) return field_name(set[m].file);
    return rerun_name;
}

// Work buffer, kept between calls: one block of the largest variable.
double FBF[k0 * ntile];

// Packing of a variable of rerun.nc into FBF, and back.
const double* pack(const Item& v) {
    switch (v.form) {
        case Form::plane: mtx2dvec(v.f, FBF); return FBF;
        case Form::iplane: mtx2rvec(v.f, FBF, interior_block(1)); return FBF;
        case Form::imonths: mtx2rvec(v.f, FBF, interior_block(nmonth)); return FBF;
        default: return v.f;
    }
}
void unpack(const Item& v) {
    switch (v.form) {
        case Form::plane: dvec2mtx(v.f, FBF); break;
        case Form::iplane: rvec2mtx(v.f, FBF, interior_block(1)); break;
        case Form::imonths: rvec2mtx(v.f, FBF, interior_block(nmonth)); break;
        default: break;
    }
}

bool write_ok = true;   // every call of the set being written succeeded here
bool set_written = false;

std::string msg80(int st) { return util::fA(ncmpi_strerror(st), 80); }

// ------------------------------------------------------------------ writing
int create(const std::string& path, int* ncid) {
    return ncmpi_create(mpicomm.comm_cart, path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET,
                        MPI_INFO_NULL, ncid);
}

// A failed call of the rerun.nc writer: the library's report and the file.
void wfail(int st, const char* what) {
    if (st == 0) return;
    write_ok = false;
    pnetcdferrck(st);
    util::out(" write_rerun: " + std::string(what) + " failed for " + rerun_name + tmp_suffix);
}

// Whether every process got on without a failure so far.  After a failed
// collective write the file is given up: a further collective write into it
// can hang the parallel I/O layer.
bool all_ok() { return !comm::any_failed(!write_ok); }

// A failed call of a field-file writer: the short name and the library's message.
void ffail(int st, const char* sname) {
    if (st == 0) return;
    write_ok = false;
    util::out(util::free_line(sname, msg80(st)));
}

// Process 0 puts the temporary files in place; true when all 20 were renamed.
bool install() {
    std::string fin[nfiles], tmp[nfiles];
    for (int n = 0; n < nfiles; ++n) {
        fin[n] = file_of(n);
        tmp[n] = fin[n] + tmp_suffix;
    }

    // Nothing is renamed unless every rename can be expected to succeed.
    for (int n = 0; n < nfiles; ++n) {
        struct stat sb;
        if (lstat(tmp[n].c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
            util::out(" write_rerun: " + tmp[n] + " is missing");
            return false;
        }
        if (lstat(fin[n].c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            util::out(" write_rerun: " + fin[n] + " is a directory");
            return false;
        }
    }
    // The new files reach the disk before any old one is given up.
    for (int n = 0; n < nfiles; ++n) {
        const int fd = ::open(tmp[n].c_str(), O_RDONLY);
        const bool ok = fd >= 0 && ::fsync(fd) == 0;
        const int e = errno;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            util::out(" write_rerun: cannot flush " + tmp[n] + ": " + std::strerror(e));
            return false;
        }
    }
    for (int n = 0; n < nfiles; ++n) {
        if (std::rename(tmp[n].c_str(), fin[n].c_str()) != 0) {
            const int e = errno;
            util::out(" write_rerun: cannot rename " + tmp[n] + " to " + fin[n] + ": " +
                      std::strerror(e));
            if (n > 0)
                util::out(" write_rerun: the restart set in data/ is now incomplete: " +
                          std::to_string(n) + " of its " + std::to_string(nfiles) +
                          " files are new");
            return false;
        }
    }
    const int dfd = ::open("data", O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void remove_temporaries() {
    for (int n = 0; n < nfiles; ++n) {
        const std::string t = file_of(n) + tmp_suffix;
        struct stat sb;
        if (lstat(t.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) ::unlink(t.c_str());
    }
}

// ------------------------------------------------------------------ reading
// Every process learns whether a call failed anywhere; then all stop together.
void agree_or_stop(int st, int ncid, const std::string& what) {
    const bool bad = st != 0;
    if (!comm::any_failed(bad)) return;
    if (bad)
        util::out(" cannot restart: " + what +
                  (st == NC_EEDGE ? std::string(": not the shape of a restart field")
                                  : ": " + std::string(ncmpi_strerror(st))));
    if (ncid >= 0) ncmpi_close(ncid);
    util::out0(" the restart set in data/ cannot be read: the run stops");
    util::stop(1);
}

// The variable has exactly the dimension lengths len (fastest first).
int check_shape(int ncid, int varid, int ndims, const long long* len) {
    int nd = 0;
    if (ncmpi_inq_varndims(ncid, varid, &nd) != NC_NOERR || nd != ndims) return NC_EEDGE;
    int dimids[4];
    if (ncmpi_inq_vardimid(ncid, varid, dimids) != NC_NOERR) return NC_EEDGE;
    for (int d = 0; d < ndims; ++d) {
        MPI_Offset l = 0;
        if (ncmpi_inq_dimlen(ncid, dimids[ndims - 1 - d], &l) != NC_NOERR || l != len[d])
            return NC_EEDGE;
    }
    return NC_NOERR;
}

// Look a variable up by name and check its shape; stops the run on failure.
int lookup(int ncid, const std::string& file, const char* vname, int ndims,
           const long long* len) {
    int varid = -1;
    int st = ncmpi_inq_varid(ncid, vname, &varid);
    if (st == NC_NOERR) st = check_shape(ncid, varid, ndims, len);
    agree_or_stop(st, ncid, "variable \"" + std::string(vname) + "\" of " + file);
    return varid;
}

}  // namespace

bool rerun_written() { return set_written; }

long long restart_set_values() {
    long long all = 0;
    for (int n = 0; n < nitem; ++n) all += values(restart_set()[n]);
    return all;
}

void write2nc(const char* sname, const char* vname, const double* field, int nlev, int idim) {
    auto& p = pnetcdf;
    const std::string path = field_name(sname) + tmp_suffix;
    int ncid = -1, st = 0;
    st = create(path, &ncid);
    ffail(st, sname);
    int dl = 0, dy = 0, dx = 0;
    st = ncmpi_def_dim(ncid, "level", static_cast<MPI_Offset>(p.NN(idim)), &dl);
    if (st) write_ok = false;
    st = ncmpi_def_dim(ncid, "latitude", static_cast<MPI_Offset>(p.NN(2)), &dy);
    if (st) write_ok = false;
    st = ncmpi_def_dim(ncid, "longitude", static_cast<MPI_Offset>(p.NN(3)), &dx);
    if (st) write_ok = false;
    const int dims[3] = {dl, dy, dx};
    int varid = -1;
    st = nc::def_var(ncid, vname, NC_DOUBLE, 3, dims, &varid);
    ffail(st, sname);
    st = ncmpi_enddef(ncid);
    ffail(st, sname);
    std::size_t n = 0;
    for (int i = 2; i <= 81; ++i)
        for (int j = 2; j <= 49; ++j)
            for (int k = 1; k <= nlev; ++k)
                FBF[n++] = field[static_cast<std::size_t>(i - 1) +
                                 82 * (static_cast<std::size_t>(j - 1) +
                                       50 * static_cast<std::size_t>(k - 1))];
    p.KCNT3(1) = nlev;
    st = nc::put_all(ncid, varid, 3, p.KSTA3.data(), p.KCNT3.data(), FBF);
    ffail(st, sname);
    st = ncmpi_close(ncid);
    ffail(st, sname);
    mpicomm.ierr = st;
}

void write_rerun() {
    auto& p = pnetcdf;
    auto& m = mpicomm;
    const Item* set = restart_set();
    write_ok = true;
    set_written = false;

    // A full disk is found out before writing: a failed collective write can
    // leave the processes out of step in the parallel I/O layer.  The new set
    // is written beside the old one, so the room of a whole set is needed.
    long long all_values = 0;
    for (int n = 0; n < nitem; ++n) all_values += values(set[n]);
    const double need = room_for(all_values);
    const double avail = free_bytes("data");
    const int room = avail >= 0.0 && avail < need ? 0 : 1;
    if (room == 0)
        util::out0(" write_rerun: data/ has " +
                   std::to_string(static_cast<long long>(avail / 1048576.0)) +
                   " MB free, a restart set needs " +
                   std::to_string(static_cast<long long>(need / 1048576.0)) + " MB");
    if (room == 0) {
        util::out0(" write rerun file failed: the restart set in data/ was not replaced");
        return;
    }
    const std::string path = rerun_name + tmp_suffix;
    int ncid = -1;
    m.ierr = create(path, &ncid);
    wfail(m.ierr, "create");
    int dy = 0, dx = 0, dm = 0, dg = 0;
    m.ierr = ncmpi_def_dim(ncid, "latitude", static_cast<MPI_Offset>(p.NN(2)), &dy);
    wfail(m.ierr, "define dimension \"latitude\"");
    m.ierr = ncmpi_def_dim(ncid, "longitude", static_cast<MPI_Offset>(p.NN(3)), &dx);
    wfail(m.ierr, "define dimension \"longitude\"");
    m.ierr = ncmpi_def_dim(ncid, "month", static_cast<MPI_Offset>(p.NN(4)), &dm);
    wfail(m.ierr, "define dimension \"month\"");
    m.ierr = ncmpi_def_dim(ncid, "global", static_cast<MPI_Offset>(p.NN(6)), &dg);
    wfail(m.ierr, "define dimension \"global\"");

    int id[nitem];
    for (int n = 0; n < nitem; ++n) {
        const Item& v = set[n];
        id[n] = -1;
        if (v.file) continue;
        int dims[3] = {dg, 0, 0};  // fastest first
        if (v.form == Form::months) dims[0] = dm;
        if (v.form == Form::plane || v.form == Form::iplane) {
            dims[0] = dy;
            dims[1] = dx;
        }
        if (v.form == Form::imonths) {
            dims[0] = dm;
            dims[1] = dy;
            dims[2] = dx;
        }
        m.ierr = nc::def_var(ncid, v.name, v.n ? NC_INT : NC_DOUBLE, where(v.form).nd, dims,
                             &id[n]);
        wfail(m.ierr, "define variable");
    }
    m.ierr = ncmpi_enddef(ncid);
    wfail(m.ierr, "end of define mode");
    // Each buffer is packed just before its write, and each write goes ahead
    // only while no process has failed.
    for (int n = 0; n < nitem; ++n) {
        const Item& v = set[n];
        if (v.file) continue;
        const Where w = where(v.form);
        const double* buf = v.n ? nullptr : pack(v);
        if (!all_ok()) continue;
        m.ierr = v.n ? nc::put_all(ncid, id[n], w.nd, w.start, w.count, v.n)
                     : nc::put_all(ncid, id[n], w.nd, w.start, w.count, buf);
        wfail(m.ierr, (std::string("write \"") + v.name + "\"").c_str());
    }
    m.ierr = ncmpi_close(ncid);
    wfail(m.ierr, "close");

    for (int n = 0; n < nitem; ++n)
        if (set[n].file) write2nc(set[n].file, set[n].name, set[n].f, set[n].nlev, set[n].idim);

    // The set goes in place only when every process wrote all of it.
    const bool all = all_ok();
    int done = 0;
    if (m.myid == 0) {
        if (all) done = install() ? 1 : 0;
        if (done == 0) {
            remove_temporaries();
            util::out(" write rerun file failed: the restart set in data/ was not replaced");
        }
    }
    comm::broadcast(&done);
    set_written = done == 1;
}

void readnc(const char* sname, const char* vname, double* field, int nlev) {
    auto& p = pnetcdf;
    const std::string path = field_name(sname);
    int ncid = -1;
    int st = open_input(path, &ncid);
    if (st) util::out(util::free_line(sname, msg80(st)));
    agree_or_stop(st, -1, "open " + path);
    int varid = -1;
    st = ncmpi_inq_varid(ncid, vname, &varid);
    if (st) util::out(util::free_line("nfmpi_inq_var ", sname, msg80(st)));
    if (st == 0) {
        const long long len[3] = {nlev, 288, 320};
        st = check_shape(ncid, varid, 3, len);
    }
    agree_or_stop(st, ncid, "variable \"" + std::string(vname) + "\" of " + path);
    p.KCNT3(1) = nlev;
    st = get_input(ncid, varid, 3, p.KSTA3.data(), p.KCNT3.data(), FBF);
    if (st) util::out(util::free_line("nfmpi_get_vara", sname, msg80(st)));
    agree_or_stop(st, ncid, "read \"" + std::string(vname) + "\" of " + path);
    st = ncmpi_close(ncid);
    if (st) util::out(util::free_line(sname, msg80(st)));
    std::size_t n = 0;
    for (int i = 2; i <= 81; ++i)
        for (int j = 2; j <= 49; ++j)
            for (int k = 1; k <= nlev; ++k)
                field[static_cast<std::size_t>(i - 1) +
                      82 * (static_cast<std::size_t>(j - 1) +
                            50 * static_cast<std::size_t>(k - 1))] = FBF[n++];
}

void read_rerun() {
    auto& m = mpicomm;
    const Item* set = restart_set();
    const std::string& f = rerun_name;
    int ncid = -1;
    m.ierr = open_input(f, &ncid);
    pnetcdferrck(m.ierr);
    agree_or_stop(m.ierr, -1, "open " + f);

    // Every variable is looked up, its shape checked, read and unpacked.
    for (int n = 0; n < nitem; ++n) {
        const Item& v = set[n];
        if (v.file) continue;
        const Where w = where(v.form);
        const int id = lookup(ncid, f, v.name, w.nd, shape(v.form));
        if (v.n)
            m.ierr = get_input(ncid, id, w.nd, w.start, w.count, v.n);
        else
            m.ierr = get_input(ncid, id, w.nd, w.start, w.count,
                                 v.form == Form::scalar ? v.f : FBF);
        pnetcdferrck(m.ierr);
        agree_or_stop(m.ierr, ncid, "read \"" + std::string(v.name) + "\" of " + f);
        unpack(v);
    }
    m.ierr = ncmpi_close(ncid);
    pnetcdferrck(m.ierr);

    for (int n = 0; n < nitem; ++n)
        if (set[n].file) readnc(set[n].file, set[n].name, set[n].f, set[n].nlev);

    // The west faces of U and the south faces of V from the neighbours.
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    comm::sendrecv(&U(81, 1, 1), m.nbr_e, &U(1, 1, 1), m.nbr_w, m.type3d_ew);
    comm::sendrecv(&V(1, 49, 1), m.nbr_n, &V(1, 1, 1), m.nbr_s, m.type3d_ns);
}

}  // namespace io
