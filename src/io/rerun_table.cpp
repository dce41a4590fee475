// The restart file set: "data/rerun.nc" with the run scalars and the surface
// fields, and field files of one variable each (the table restart_set below).
// 3-D fields are stored with the level varying fastest, 2-D fields with the
// latitude varying fastest.  Every file carries the step it holds and the
// stamp of the run that wrote it (global attributes "step" and "run").
//
// The writer (rerun_write.cpp) never touches the set in place: every file is
// written under a temporary name and the whole set put in place by the
// commit protocol (commit.cpp).  The reader (rerun_read.cpp) first completes
// a committed set or removes an uncommitted one.
#include <mpi.h>
#include <pnetcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "comm.hpp"
#include "io.hpp"
#include "io/infile.hpp"
#include "io/rerun.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io::rerun {

using namespace cnst;
using namespace var;

namespace {

// ------------------------------------------------------------------ the set
// The layouts of the variables of "data/rerun.nc" (fastest dimension first):
// the 2-D fields latitude fastest.
using schema::Layout;
using schema::Part;
using schema::Pack;
using schema::Var;
constexpr Layout scalar{1, {schema::global}, Part::block, Pack::level};
constexpr Layout months{1, {schema::month}, Part::block, Pack::level};
constexpr Layout plane{2, {schema::lat, schema::lon}, Part::tile, Pack::level};
constexpr Layout iplane{2, {schema::lat, schema::lon}, Part::interior, Pack::level};
constexpr Layout imonths{3, {schema::month, schema::lat, schema::lon}, Part::interior, Pack::level};
// the field files: the interior of a tile field, the level fastest
constexpr Layout levels{3, {schema::level, schema::lat, schema::lon}, Part::tile, Pack::level};
constexpr Layout faces{3, {schema::level_w, schema::lat, schema::lon}, Part::tile, Pack::level};

FieldFile field(const char* file, const char* name, Tile3& a) {
    return {file, Var(name, levels, a.data())};
}
FieldFile field(const char* file, const char* name, Tile3W& a) {
    return {file, Var(name, faces, a.data())};
}

// The dimensions of "data/rerun.nc" in the order of definition, and its
// variables in the order of definition, writing and reading.
constexpr schema::Dim head_dims[] = {schema::lat, schema::lon, schema::month, schema::global};
const Var head[] = {
    {"itf", scalar, &scaglo.itf},
    {"days", scalar, &scaglo.days},
    {"evap", scalar, &controglo.evap},
    {"qsum", scalar, &controglo.qsum},
    {"olde", scalar, &controglo.olde},
    {"oldq", scalar, &controglo.oldq},
    {"nsombo", months, climatglo.NSOMBO.data()},
    {"x", plane, sevp.X.data()},
    {"p0", plane, bglo.P0.data()},
    {"qvag", imonths, climatglo.QAVG.data()},
    {"tnudge", iplane, climatglo.TNUDGE.data()},
    {"pbar", plane, tavgglo.pbar.data()},
    {"pvar", plane, tavgglo.pvar.data()},
    {"xbar", plane, tavgglo.xbar.data()},
    {"ucli", plane, tavgglo.ucli.data()},
    {"vcli", plane, tavgglo.vcli.data()},
    {"rmsv", plane, tavgglo.rmsv.data()},
};
// The field files of the pressure and the face velocities.
const FieldFile grid[] = {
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
// The field files: one per field (a variable of its own).
constexpr int nfield_files = ngrid + 3 * ncarried;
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

// ------------------------------------------------------------------ identity
// Every file of the set carries the step it holds and the stamp of the run
// that wrote it, as the global attributes "step" and "run"; a commit record
// "data/rerun.commit" exists only while a complete new set is being renamed
// into place.
const char* const att_step = "step";
const char* const att_run = "run";
const std::string commit_name = in_dir(dir::data, "rerun.commit");

}  // namespace

const int nfields = nfield_files;

schema::Layout field_layout(int nlev) { return nlev == k0 ? faces : levels; }

schema::File field_file(const FieldFile& f) {
    return {f.var.layout.dim, f.var.layout.nd, &f.var, 1};
}

const schema::File& rerun_file() {
    static const schema::File f = schema::file_of(head_dims, head);
    return f;
}

const FieldFile* field_files() {
    static const FieldFile* const set = [] {
        static FieldFile s[nfield_files];
        int n = 0;
        auto levels = [&](const CarriedRow& q) {
            Tile3* const x[3] = {&(bglo.*q.X1), &(bglo.*q.X2), &(bglo.*q.XLF)};
            for (int l = 0; l < 3; ++l) s[n++] = field(q.restart[l].file, q.restart[l].var, *x[l]);
        };
        for (int q = 0; q < nbefore; ++q) levels(carried[q]);
        for (const FieldFile& f : grid) s[n++] = f;
        for (int q = nbefore; q < ncarried; ++q) levels(carried[q]);
        return s;
    }();
    return set;
}

const std::string rerun_name = in_dir(dir::data, "rerun.nc");

std::string field_name(const char* sname) { return in_dir(dir::data, std::string(sname) + ".nc"); }

const commit::Set& files() {
    static const commit::Set set = [] {
        commit::Set s;
        s.dir = dir::data;
        s.record = commit_name;
        for (int m = 0; m < nfield_files; ++m) s.files.push_back(field_name(field_files()[m].file));
        s.files.push_back(rerun_name);
        return s;
    }();
    return set;
}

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

SetId identity(const InFile& f) {
    SetId id;
    id.known = f.attribute(att_step, id.step) && f.attribute(att_run, id.run);
    if (!id.known) id = SetId{};
    return id;
}

void put_identity(nc::Out& f) {
    f.att(NC_GLOBAL, att_step, static_cast<int>(scaglo.itf));
    f.att(NC_GLOBAL, att_run, run_stamp());
}

void share(std::string& text) {
    int len = static_cast<int>(text.size());
    comm::broadcast(&len);
    std::vector<int> buf(static_cast<std::size_t>(len) + 1, 0);
    if (mpicomm.myid == 0) std::copy(text.begin(), text.end(), buf.begin());
    comm::broadcast(buf.data(), len + 1);
    text.assign(buf.begin(), buf.begin() + len);
}

std::optional<SetId> identify(const std::string& path) {
    int ncid = -1;
    if (ncmpi_open(MPI_COMM_SELF, path.c_str(), NC_NOWRITE, MPI_INFO_NULL, &ncid) != NC_NOERR)
        return std::nullopt;
    // A file shorter than its header implies is not whole.
    const long long need = implied_size(ncid);
    struct stat sb;
    const bool whole = need >= 0 && ::stat(path.c_str(), &sb) == 0 && sb.st_size >= need;
    SetId id;
    id.known = global_attribute(ncid, att_step, id.step) && global_attribute(ncid, att_run, id.run);
    if (!id.known) id = SetId{};
    ncmpi_close(ncid);
    if (!whole) return std::nullopt;
    return id;
}

commit::Settled settle_all(bool old_set_read) {
    commit::Settled s;
    if (mpicomm.myid == 0) s = commit::settle(files(), identify, old_set_read);
    int b[3] = {static_cast<int>(s.kind), s.step, s.count};
    comm::broadcast(b, 3);
    s.kind = static_cast<commit::Settled::Kind>(b[0]);
    s.step = b[1];
    s.count = b[2];
    share(s.found);
    share(s.aside);
    share(s.fault);
    return s;
}

}  // namespace io::rerun

namespace io {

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

long long restart_set_values() {
    long long all = schema::values(rerun::rerun_file());
    for (int n = 0; n < rerun::nfields; ++n)
        all += schema::values(rerun::field_file(rerun::field_files()[n]));
    return all;
}

}  // namespace io
