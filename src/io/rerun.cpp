// The restart file set: "data/rerun.nc" with the run scalars and the surface
// fields, and field files of one variable each (the table restart_set below).
// 3-D fields are stored with the level varying fastest, 2-D fields with the
// latitude varying fastest.  Every file carries the step it holds and the
// stamp of the run that wrote it (global attributes "step" and "run").
//
// The writer never touches the set in place: every file is written under a
// temporary name, the processes agreeing on the status of each call before
// the next collective one.  Only when all files were written and closed
// without error on every process does process 0 flush them, write the commit
// record "data/rerun.commit" (step and stamp, itself put in place by a
// rename), rename the files into place and remove the record.  A crash at any
// point leaves either the old set whole (temporaries without a record) or the
// new one committed (the record), which the next reader completes.  A failed
// write is reported and leaves the previous set as it was.
//
// The reader first completes a committed set or removes an uncommitted one,
// then stops the run (status 1, on every process, one line) at the first
// open, look-up or read that fails and at the first file whose identity is
// not that of rerun.nc, before any step is made from half a state.
#include <fcntl.h>
#include <mpi.h>
#include <pnetcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "comm.hpp"
#include "io.hpp"
#include "io/infile.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace cnst;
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

bool write_ok = true;      // every call of the set being written succeeded everywhere
std::string first_failure; // the first call that failed: file, call, the library's message
bool set_written = false;

// ------------------------------------------------------------------ identity
// Every file of the set carries the step it holds and the stamp of the run
// that wrote it, as the global attributes "step" and "run"; a commit record
// "data/rerun.commit" exists only while a complete new set is being renamed
// into place.
const char* const att_step = "step";
const char* const att_run = "run";
const std::string commit_name = "data/rerun.commit";

// The stamp of this run: the time, host and process id of process 0 at the
// first set it writes; the same text on every process.
const std::string& run_stamp() {
    static std::string stamp;
    if (!stamp.empty()) return stamp;
    constexpr int n = 96;
    int buf[n] = {};
    if (mpicomm.myid == 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t{};
        gmtime_r(&ts.tv_sec, &t);
        char when[32] = {};
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &t);
        std::string us = std::to_string(ts.tv_nsec / 1000);
        us.insert(0, 6 - std::min<std::size_t>(6, us.size()), '0');
        char host[64] = {};
        gethostname(host, sizeof host - 1);
        const std::string s =
            std::string(when) + "." + us + "Z " + host + " " + std::to_string(getpid());
        for (std::size_t i = 0; i < s.size() && i + 1 < n; ++i) buf[i] = s[i];
    }
    comm::broadcast(buf, n);
    for (int i = 0; i < n && buf[i]; ++i) stamp += static_cast<char>(buf[i]);
    return stamp;
}

// The identity of the file open in f.
SetId identity(const InFile& f) {
    SetId id;
    id.known = f.attribute(att_step, id.step) && f.attribute(att_run, id.run);
    if (!id.known) id = SetId{};
    return id;
}

// The identity of the set being written, into the file in define mode (no
// communication once the stamp is made).
void put_identity(nc::Out& f) {
    f.att(NC_GLOBAL, att_step, static_cast<int>(scaglo.itf));
    f.att(NC_GLOBAL, att_run, run_stamp());
}

// Process 0's text to every process.
void share(std::string& text) {
    int len = static_cast<int>(text.size());
    comm::broadcast(&len);
    std::vector<int> buf(static_cast<std::size_t>(len) + 1, 0);
    if (mpicomm.myid == 0) std::copy(text.begin(), text.end(), buf.begin());
    comm::broadcast(buf.data(), len + 1);
    text.assign(buf.begin(), buf.begin() + len);
}

// ------------------------------------------------------------------ in place
bool is_file(const std::string& p) {
    struct stat sb;
    return lstat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

void sync_data_dir() {
    const int dfd = ::open("data", O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// What process 0 found of a set left unfinished in data/.
struct Settled {
    enum Kind { clean, completed, removed } kind = clean;
    int step = -1;      // the step of the commit record (completed)
    int count = 0;      // temporary files renamed (completed) or removed (removed)
    std::string fault;  // the completion failed: the cause
};

// Process 0: a commit record means that a whole new set was written: its
// temporary files still there are renamed into place and the record removed.
// Temporary files without a record belong to a set never completed: removed.
Settled settle() {
    Settled s;
    if (is_file(commit_name)) {
        if (FILE* f = std::fopen(commit_name.c_str(), "r")) {
            if (std::fscanf(f, "step %d", &s.step) != 1) s.step = -1;
            std::fclose(f);
        }
        for (int n = 0; n < nfiles; ++n) {
            const std::string fin = file_of(n), tmp = fin + tmp_suffix;
            if (!is_file(tmp)) continue;
            if (std::rename(tmp.c_str(), fin.c_str()) != 0) {
                s.fault = "cannot rename " + tmp + " to " + fin + ": " + std::strerror(errno);
                return s;
            }
            ++s.count;
        }
        sync_data_dir();
        if (::unlink(commit_name.c_str()) != 0) {
            s.fault = "cannot remove " + commit_name + ": " + std::strerror(errno);
            return s;
        }
        sync_data_dir();
        s.kind = Settled::completed;
        return s;
    }
    for (int n = 0; n < nfiles; ++n) {
        const std::string tmp = file_of(n) + tmp_suffix;
        if (is_file(tmp) && ::unlink(tmp.c_str()) == 0) ++s.count;
    }
    if (s.count > 0) {
        sync_data_dir();
        s.kind = Settled::removed;
    }
    return s;
}

// settle on process 0, its outcome on every process.
Settled settle_all() {
    Settled s;
    if (mpicomm.myid == 0) s = settle();
    int b[3] = {static_cast<int>(s.kind), s.step, s.count};
    comm::broadcast(b, 3);
    s.kind = static_cast<Settled::Kind>(b[0]);
    s.step = b[1];
    s.count = b[2];
    share(s.fault);
    return s;
}

// ------------------------------------------------------------------ writing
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

// Process 0 writes the commit record under a temporary name, flushes it to
// the disk and renames it into place: from then on the new set counts.
bool write_commit(std::string& why) {
    const std::string tmp = commit_name + tmp_suffix;
    const std::string text = "step " + std::to_string(scaglo.itf) + "\nrun " + run_stamp() + "\n";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    if (ok) ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (ok) ok = ::fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) ok = false;
    if (ok && std::rename(tmp.c_str(), commit_name.c_str()) != 0) ok = false;
    if (!ok) {
        why = "cannot write " + commit_name + ": " + std::strerror(errno ? errno : e);
        ::unlink(tmp.c_str());
        return false;
    }
    sync_data_dir();
    return true;
}

// Process 0 puts the temporary files in place.  1: done; 0: nothing renamed
// (the temporaries are for removal); -1: the set is committed but not all
// files were renamed (the record and the temporaries stay: the next write or
// start completes the set).
int install(std::string& why) {
    std::string fin[nfiles], tmp[nfiles];
    for (int n = 0; n < nfiles; ++n) {
        fin[n] = file_of(n);
        tmp[n] = fin[n] + tmp_suffix;
    }

    // Nothing is renamed unless every rename can be expected to succeed.
    for (int n = 0; n < nfiles; ++n) {
        struct stat sb;
        if (!is_file(tmp[n])) {
            why = tmp[n] + " is missing";
            return 0;
        }
        if (lstat(fin[n].c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            why = fin[n] + " is a directory";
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
    if (!write_commit(why)) return 0;
    for (int n = 0; n < nfiles; ++n) {
        if (std::rename(tmp[n].c_str(), fin[n].c_str()) != 0) {
            why = "cannot rename " + tmp[n] + " to " + fin[n] + ": " + std::strerror(errno) +
                  " (" + std::to_string(n) + " of the " + std::to_string(nfiles) +
                  " files are in place; " + commit_name + " completes the set at the next start)";
            return -1;
        }
    }
    sync_data_dir();
    if (::unlink(commit_name.c_str()) == 0) sync_data_dir();
    return 1;
}

void remove_temporaries() {
    for (int n = 0; n < nfiles; ++n) {
        const std::string t = file_of(n) + tmp_suffix;
        if (is_file(t)) ::unlink(t.c_str());
    }
    sync_data_dir();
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

// One field file of the set into the interior of its tile field; with `ref`,
// the file must belong to the set of that identity.
void read_field(const char* sname, const char* vname, double* field, int nlev,
                const SetId* ref) {
    auto& p = pnetcdf;
    InFile f(field_name(sname), Shape::exact, restart_words);
    if (ref) {
        const std::string why = set_mismatch(f.path(), identity(f), rerun_name, *ref);
        if (!why.empty())
            refuse_input(why + "; the restart set in data/ cannot be read: the run stops");
    }
    const long long grid[3] = {nlev, jmt, imt};  // fastest first
    p.KCNT3(1) = nlev;
    f.get(vname, 3, p.KSTA3.data(), p.KCNT3.data(), FBF, grid);
    f.close();
    std::size_t n = 0;
    for (int i = 2; i <= 81; ++i)
        for (int j = 2; j <= 49; ++j)
            for (int k = 1; k <= nlev; ++k)
                field[flat(i, j, k, cnst::i0, cnst::j0)] = FBF[n++];
}

}  // namespace

std::string set_mismatch(const std::string& path, const SetId& id, const std::string& ref_path,
                         const SetId& ref) {
    if (id.known == ref.known && (!id.known || (id.step == ref.step && id.run == ref.run)))
        return "";
    auto which = [](const SetId& x, bool with_run) {
        if (!x.known) return std::string("carries no step");
        std::string t = "step " + std::to_string(x.step);
        if (with_run) t += " of the run \"" + x.run + "\"";
        return t;
    };
    const bool runs = id.known && ref.known && id.step == ref.step;  // the steps alone agree
    std::string mine = which(id, runs), theirs = which(ref, runs);
    if (mine.rfind("step", 0) == 0) mine = "holds " + mine;
    return " cannot restart: " + path + " " + mine + ", " + ref_path + " " + theirs +
           ": the files are not of one restart set";
}

bool rerun_written() { return set_written; }

long long restart_set_values() {
    long long all = 0;
    for (int n = 0; n < nitem; ++n) all += values(restart_set()[n]);
    return all;
}

void write2nc(const char* sname, const char* vname, const double* field, int nlev, int idim) {
    auto& p = pnetcdf;
    nc::Out f(field_name(sname) + tmp_suffix);
    const int dims[3] = {f.dim("level", p.NN(idim)), f.dim("latitude", p.NN(2)),
                         f.dim("longitude", p.NN(3))};
    const int varid = f.var(vname, NC_DOUBLE, 3, dims);
    put_identity(f);
    f.enddef();
    if (f.ok()) {
        std::size_t n = 0;
        for (int i = 2; i <= 81; ++i)
            for (int j = 2; j <= 49; ++j)
                for (int k = 1; k <= nlev; ++k)
                    FBF[n++] = field[flat(i, j, k, cnst::i0, cnst::j0)];
        p.KCNT3(1) = nlev;
        f.put(varid, 3, p.KSTA3.data(), p.KCNT3.data(), FBF);
    }
    // Every process is here together, whatever failed: the file is closed.
    closed(f);
}

void write_rerun() {
    auto& p = pnetcdf;
    auto& m = mpicomm;
    const Item* set = restart_set();
    write_ok = true;
    first_failure.clear();
    set_written = false;
    run_stamp();  // made here, by every process together, at the first set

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
    // A set committed by an earlier write whose renames failed is completed
    // first; its temporary files are not written over.
    const Settled before = settle_all();
    if (!before.fault.empty()) {
        util::out0(" write rerun file failed: " + before.fault +
                   "; the restart set in data/ was not replaced");
        util::log(" write rerun file failed: " + before.fault);
        return;
    }

    {
        nc::Out f(rerun_name + tmp_suffix);
        // The dimensions, slowest last in the file's order of definition.
        const int dy = f.dim("latitude", p.NN(2)), dx = f.dim("longitude", p.NN(3)),
                  dm = f.dim("month", p.NN(4)), dg = f.dim("global", p.NN(6));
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
            id[n] = f.var(v.name, v.n ? NC_INT : NC_DOUBLE, where(v.form).nd, dims);
        }
        put_identity(f);
        f.enddef();
        // Each buffer is packed just before its write; each write goes ahead
        // only while no call has failed anywhere.
        for (int n = 0; n < nitem && f.ok(); ++n) {
            const Item& v = set[n];
            if (v.file) continue;
            const Where w = where(v.form);
            if (v.n)
                f.put(id[n], w.nd, w.start, w.count, v.n);
            else
                f.put(id[n], w.nd, w.start, w.count, pack(v));
        }
        closed(f);
    }
    for (int n = 0; n < nitem && write_ok; ++n)
        if (set[n].file) write2nc(set[n].file, set[n].name, set[n].f, set[n].nlev, set[n].idim);

    // The set goes in place only when every process wrote all of it.  A
    // failed call names no cause when the disk filled: the room left does.
    std::string why = first_failure;
    if (!write_ok) {
        const double left = free_bytes("data");
        if (left >= 0.0)
            why += " (data/ has " + std::to_string(static_cast<long long>(left / 1048576.0)) +
                   " MB free)";
    }
    int done = 0;
    if (m.myid == 0) {
        if (write_ok) done = install(why);
        if (done == 0) remove_temporaries();
    }
    comm::broadcast(&done);
    share(why);
    set_written = done == 1;
    if (!set_written) {
        const std::string line = " write rerun file failed: " + why +
                                 (done == 0 ? "; the restart set in data/ was not replaced"
                                            : "");
        util::out0(line);
        util::log(line);
    }
}

void readnc(const char* sname, const char* vname, double* field, int nlev) {
    read_field(sname, vname, field, nlev, nullptr);
}

void read_rerun() {
    auto& m = mpicomm;
    const Item* set = restart_set();
    // A set cut short while it was put in place is completed or given up first.
    const Settled found = settle_all();
    if (!found.fault.empty())
        refuse_input(" cannot restart: " + found.fault +
                     "; the restart set in data/ cannot be read: the run stops");

    SetId ref;
    {
        InFile f(rerun_name, Shape::exact, restart_words);
        ref = identity(f);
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
    if (ref.known && ref.step != scaglo.itf)
        refuse_input(" cannot restart: " + rerun_name + " holds step " + std::to_string(ref.step) +
                     " but its \"itf\" is " + std::to_string(scaglo.itf) +
                     "; the restart set in data/ cannot be read: the run stops");
    for (int n = 0; n < nitem; ++n)
        if (set[n].file) read_field(set[n].file, set[n].name, set[n].f, set[n].nlev, &ref);

    // Which set was found, when one was left unfinished.
    std::string said;
    if (found.kind == Settled::completed)
        said = " restart set of step " + std::to_string(scaglo.itf) +
               " read: its commit was cut short, " + std::to_string(found.count) +
               " of its files were renamed into place now";
    if (found.kind == Settled::removed)
        said = " restart set of step " + std::to_string(scaglo.itf) +
               " read: an unfinished later set was removed (" + std::to_string(found.count) +
               " temporary files)";
    if (!said.empty()) {
        util::out0(said);
        util::log(said);
    }

    // The west faces of U and the south faces of V from the neighbours.
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    comm::sendrecv(&U(81, 1, 1), m.nbr_e, &U(1, 1, 1), m.nbr_w, m.type3d_ew);
    comm::sendrecv(&V(1, 49, 1), m.nbr_n, &V(1, 1, 1), m.nbr_s, m.type3d_ns);
}

}  // namespace io
