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
#include <type_traits>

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

// The variables of "data/rerun.nc", in the order of definition, writing and
// reading.
const Item head[] = {
    scalar("itf", scaglo.itf),
    scalar("days", scaglo.days),
    scalar("evap", controglo.evap),
    scalar("qsum", controglo.qsum),
    scalar("olde", controglo.olde),
    scalar("oldq", controglo.oldq),
    {nullptr, "nsombo", Form::months, nullptr, climatglo.NSOMBO.data(), 0, 0},
    in_rerun("x", Form::plane, sevp.X.data()),
    in_rerun("p0", Form::plane, bglo.P0.data()),
    in_rerun("qvag", Form::imonths, climatglo.QAVG.data()),
    in_rerun("tnudge", Form::iplane, climatglo.TNUDGE.data()),
    in_rerun("pbar", Form::plane, tavgglo.pbar.data()),
    in_rerun("pvar", Form::plane, tavgglo.pvar.data()),
    in_rerun("xbar", Form::plane, tavgglo.xbar.data()),
    in_rerun("ucli", Form::plane, tavgglo.ucli.data()),
    in_rerun("vcli", Form::plane, tavgglo.vcli.data()),
    in_rerun("rmsv", Form::plane, tavgglo.rmsv.data()),
};
// The field files of the pressure and the face velocities.
const Item grid[] = {
    field("pp", "p", bglo.P), field("uc", "u", cgridglo.U), field("wc", "w", cgridglo.W),
    field("vc", "v", cgridglo.V),
};

// The whole restart set, in the order of writing and of reading: the
// variables of "data/rerun.nc", then the field files: levels 1, 2 and LF of
// u, v, T and S, the pressure and the face velocities, then the levels of the
// remaining carried quantities (C and any later tracer).  Adding a field: one
// row of head or grid; a carried quantity brings its rows from var::carried.
// Every count below follows from these tables.
constexpr int nhead = static_cast<int>(std::extent_v<decltype(head)>);  // variables of rerun.nc
constexpr int ngrid = static_cast<int>(std::extent_v<decltype(grid)>);  // their field files
constexpr int nbefore = static_cast<int>(Carried::C);  // carried quantities before them
constexpr int nitem = nhead + ngrid + 3 * ncarried;
// The files of the set: one per field (a variable of its own), and rerun.nc.
constexpr int nfiles = ngrid + 3 * ncarried + 1;
static_assert(nfiles - 1 == nitem - nhead, "every field item is a file of its own");
// The carried quantities' files have distinct two-character short names
// ("data/" + name + ".nc" is the 10-character name of the format).
static_assert([] {
    for (int q = 0; q < ncarried; ++q)
        for (int l = 0; l < 3; ++l) {
            const char* a = carried[q].restart[l].file;
            if (!a || !a[0] || !a[1] || a[2]) return false;
            for (int r = 0; r < ncarried; ++r)
                for (int m = 0; m < 3; ++m)
                    if ((r != q || m != l) && carried[r].restart[m].file[0] == a[0] &&
                        carried[r].restart[m].file[1] == a[1])
                        return false;
        }
    return true;
}());

const Item* restart_set() {
    static const Item* const set = [] {
        static Item s[nitem];
        int n = 0;
        auto levels = [&](const CarriedRow& q) {
            Tile3* const x[3] = {&(bglo.*q.X1), &(bglo.*q.X2), &(bglo.*q.XLF)};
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

// Its extents over the whole grid, fastest first, as the reader expects them.
const long long* shape(const Item& v) {
    static const long long one[1] = {1}, mon[1] = {nmonth}, lat_lon[2] = {jmt, imt},
                           mon_lat_lon[3] = {nmonth, jmt, imt}, lev[2][3] = {{km, jmt, imt},
                                                                              {k0, jmt, imt}};
    switch (v.form) {
        case Form::scalar: return one;
        case Form::months: return mon;
        case Form::plane:
        case Form::iplane: return lat_lon;
        case Form::imonths: return mon_lat_lon;
        case Form::levels: break;
    }
    return v.nlev == k0 ? lev[1] : lev[0];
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

// Process 0 puts the temporary files in place; true when all were renamed.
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
// The reader's words for a file of the set that cannot be read: one line.
std::string restart_words(const Fault& f) {
    std::string m = " cannot restart: ";
    const std::string var = f.var ? "\"" + std::string(f.var) + "\"" : "";
    auto lib = [&] {
        std::string e = ncmpi_strerror(f.status);
        if (!e.empty() && e.back() == '.') e.pop_back();
        if (f.process != 0) e += " (process " + std::to_string(f.process) + ")";
        return e;
    };
    switch (f.kind) {
        case Fault::open: m += "open " + f.path + ": " + lib(); break;
        case Fault::missing:
        case Fault::inquire: m += "variable " + var + " of " + f.path + ": " + lib(); break;
        case Fault::rank:
            m += "variable " + var + " of " + f.path + ": not the shape of a restart field (" +
                 std::to_string(f.have_ndims) + " dimensions, not " + std::to_string(f.ndims) +
                 ")";
            break;
        case Fault::extent: {
            auto text = [&](const long long* e) {
                std::string t;
                for (int d = 0; d < f.ndims; ++d) t += (d ? " x " : "") + std::to_string(e[d]);
                return t;
            };
            m += "variable " + var + " of " + f.path + ": not the shape of a restart field (" +
                 text(f.have) + ", fastest first, not " + text(f.need) + ")";
            break;
        }
        case Fault::read: m += "read " + var + " of " + f.path + ": " + lib(); break;
    }
    return m + "; the restart set in data/ cannot be read: the run stops";
}

// One field file of the set into the interior of its tile field.
void read_field(const char* sname, const char* vname, double* field, int nlev) {
    auto& p = pnetcdf;
    InFile f(field_name(sname), Shape::exact, restart_words);
    const long long grid[3] = {nlev, jmt, imt};  // fastest first
    p.KCNT3(1) = nlev;
    f.get(vname, 3, p.KSTA3.data(), p.KCNT3.data(), FBF, grid);
    f.close();
    std::size_t n = 0;
    for (int i = 2; i <= 81; ++i)
        for (int j = 2; j <= 49; ++j)
            for (int k = 1; k <= nlev; ++k)
                field[static_cast<std::size_t>(i - 1) +
                      82 * (static_cast<std::size_t>(j - 1) +
                            50 * static_cast<std::size_t>(k - 1))] = FBF[n++];
}

}  // namespace

bool rerun_written() { return set_written; }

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
    read_field(sname, vname, field, nlev);
}

void read_rerun() {
    auto& m = mpicomm;
    const Item* set = restart_set();
    {
        InFile f(rerun_name, Shape::exact, restart_words);
        // Every variable is looked up, its shape checked, read and unpacked.
        for (int n = 0; n < nitem; ++n) {
            const Item& v = set[n];
            if (v.file) continue;
            const Where w = where(v.form);
            if (v.n)
                f.get(v.name, w.nd, w.start, w.count, v.n, shape(v));
            else
                f.get(v.name, w.nd, w.start, w.count, v.form == Form::scalar ? v.f : FBF,
                      shape(v));
            unpack(v);
        }
        f.close();
    }
    for (int n = 0; n < nitem; ++n)
        if (set[n].file) read_field(set[n].file, set[n].name, set[n].f, set[n].nlev);

    // The west faces of U and the south faces of V from the neighbours.
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    comm::sendrecv(&U(81, 1, 1), m.nbr_e, &U(1, 1, 1), m.nbr_w, m.type3d_ew);
    comm::sendrecv(&V(1, 49, 1), m.nbr_n, &V(1, 1, 1), m.nbr_s, m.type3d_ns);
}

}  // namespace io
