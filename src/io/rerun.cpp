// The restart file set: "data/rerun.nc" with the run scalars and the surface
// fields, and 19 field files of one variable each.  3-D fields are stored with
// the level varying fastest, 2-D fields with the latitude varying fastest.
//
// The writer never touches the set in place: every file is written under a
// temporary name, and only when all 20 files were written and closed without
// error on every process does process 0 rename them into place.  A failed
// write is reported and leaves the previous set as it was.
//
// The reader stops the run (status 1, on every process) at the first open,
// look-up or read that fails, before any step is made from half a state.
#include <fcntl.h>
#include <mpi.h>
#include <pnetcdf.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "io.hpp"
#include "io/infile.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using namespace var;

struct FieldFile {
    const char* sname;  // short name: file "data/" + sname + ".nc"
    const char* vname;  // its variable
    int nlev;           // level count
    int idim;           // entry of NN giving the length of "level"
};
constexpr FieldFile field_files[19] = {
    {"u1", "u1", 40, 1},  {"u2", "u2", 40, 1},  {"ul", "ulf", 40, 1}, {"v1", "v1", 40, 1},
    {"v2", "v2", 40, 1},  {"vl", "vlf", 40, 1}, {"t1", "t1", 40, 1},  {"t2", "t2", 40, 1},
    {"tl", "tlf", 40, 1}, {"s1", "s1", 40, 1},  {"s2", "s2", 40, 1},  {"sl", "slf", 40, 1},
    {"pp", "p", 40, 1},   {"uc", "u", 40, 1},   {"wc", "w", 41, 5},   {"vc", "v", 40, 1},
    {"c1", "c1", 40, 1},  {"c2", "c2", 40, 1},  {"cl", "clf", 40, 1}};

double* field_of(int n) {
    auto& b = bglo;
    auto& c = cgridglo;
    double* f[19] = {b.U1.data(), b.U2.data(), b.ULF.data(), b.V1.data(), b.V2.data(),
                     b.VLF.data(), b.T1.data(), b.T2.data(), b.TLF.data(), b.S1.data(),
                     b.S2.data(), b.SLF.data(), b.P.data(),  c.U.data(),   c.W.data(),
                     c.V.data(),  b.C1.data(), b.C2.data(), b.CLF.data()};
    return f[n];
}

const std::string rerun_name = "data/rerun.nc";
const char* const tmp_suffix = ".tmp";

std::string field_name(const char* sname) { return std::string("data/") + sname + ".nc"; }

// Work buffers, kept between calls.
double DBF[3840];
double WBF[157440];
double RBF[157440];
double RRBF[46080];
double FBF[41 * 3840];  // one level-fastest block of a field file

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
bool all_ok() {
    int mine = write_ok ? 1 : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, mpicomm.comm_cart);
    return all == 1;
}

// A failed call of a field-file writer: the short name and the library's message.
void ffail(int st, const char* sname) {
    if (st == 0) return;
    write_ok = false;
    util::out(util::free_line(sname, msg80(st)));
}

// Process 0 puts the temporary files in place; true when all 20 were renamed.
bool install() {
    std::string fin[20], tmp[20];
    for (int n = 0; n < 19; ++n) fin[n] = field_name(field_files[n].sname);
    fin[19] = rerun_name;  // the run scalars go in last
    for (int n = 0; n < 20; ++n) tmp[n] = fin[n] + tmp_suffix;

    // Nothing is renamed unless every rename can be expected to succeed.
    for (int n = 0; n < 20; ++n) {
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
    for (int n = 0; n < 20; ++n) {
        const int fd = ::open(tmp[n].c_str(), O_RDONLY);
        const bool ok = fd >= 0 && ::fsync(fd) == 0;
        const int e = errno;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            util::out(" write_rerun: cannot flush " + tmp[n] + ": " + std::strerror(e));
            return false;
        }
    }
    for (int n = 0; n < 20; ++n) {
        if (std::rename(tmp[n].c_str(), fin[n].c_str()) != 0) {
            const int e = errno;
            util::out(" write_rerun: cannot rename " + tmp[n] + " to " + fin[n] + ": " +
                      std::strerror(e));
            if (n > 0)
                util::out(" write_rerun: the restart set in data/ is now incomplete: " +
                          std::to_string(n) + " of its 20 files are new");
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
    for (int n = 0; n <= 19; ++n) {
        const std::string t =
            (n < 19 ? field_name(field_files[n].sname) : rerun_name) + tmp_suffix;
        struct stat sb;
        if (lstat(t.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) ::unlink(t.c_str());
    }
}

// ------------------------------------------------------------------ reading
// Every process learns whether a call failed anywhere; then all stop together.
void agree_or_stop(int st, int ncid, const std::string& what) {
    int bad = st != 0 ? 1 : 0, any = 0;
    MPI_Allreduce(&bad, &any, 1, MPI_INT, MPI_MAX, mpicomm.comm_cart);
    if (any == 0) return;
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
    write_ok = true;
    set_written = false;

    // A full disk is found out before writing: a failed collective write can
    // leave the processes out of step in the parallel I/O layer.  The new set
    // is written beside the old one, so the room of a whole set is needed.
    int room = 1;
    if (m.myid == 0) {
        const double need = 783.0 * 288.0 * 320.0 * 8.0 + 1048576.0;
        struct statvfs v;
        if (statvfs("data", &v) == 0) {
            const double avail =
                static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
            if (avail < need) {
                room = 0;
                util::out(" write_rerun: data/ has " +
                          std::to_string(static_cast<long long>(avail / 1048576.0)) +
                          " MB free, a restart set needs " +
                          std::to_string(static_cast<long long>(need / 1048576.0)) + " MB");
            }
        }
    }
    MPI_Bcast(&room, 1, MPI_INT, 0, m.comm_cart);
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

    struct Var {
        const char* name;
        int type, ndims;
        int dims[3];
    };
    const Var vars[17] = {
        {"itf", NC_INT, 1, {dg}},          {"days", NC_DOUBLE, 1, {dg}},
        {"evap", NC_DOUBLE, 1, {dg}},      {"qsum", NC_DOUBLE, 1, {dg}},
        {"olde", NC_DOUBLE, 1, {dg}},      {"oldq", NC_DOUBLE, 1, {dg}},
        {"nsombo", NC_INT, 1, {dm}},       {"x", NC_DOUBLE, 2, {dy, dx}},
        {"p0", NC_DOUBLE, 2, {dy, dx}},    {"qvag", NC_DOUBLE, 3, {dm, dy, dx}},
        {"tnudge", NC_DOUBLE, 2, {dy, dx}}, {"pbar", NC_DOUBLE, 2, {dy, dx}},
        {"pvar", NC_DOUBLE, 2, {dy, dx}},  {"xbar", NC_DOUBLE, 2, {dy, dx}},
        {"ucli", NC_DOUBLE, 2, {dy, dx}},  {"vcli", NC_DOUBLE, 2, {dy, dx}},
        {"rmsv", NC_DOUBLE, 2, {dy, dx}}};
    int id[17];
    for (int n = 0; n < 17; ++n) {
        id[n] = -1;
        m.ierr = nc::def_var(ncid, vars[n].name, vars[n].type, vars[n].ndims, vars[n].dims, &id[n]);
        wfail(m.ierr, "define variable");
    }
    m.ierr = ncmpi_enddef(ncid);
    wfail(m.ierr, "end of define mode");
    // Each write goes ahead only while no process has failed.
    auto put = [&](int n, int nd, const std::int64_t* st, const std::int64_t* ct,
                   const auto* buf) {
        if (!all_ok()) return;
        m.ierr = nc::put_all(ncid, id[n], nd, st, ct, buf);
        wfail(m.ierr, (std::string("write \"") + vars[n].name + "\"").c_str());
    };
    auto& s = scaglo;
    auto& c = controglo;
    const std::int64_t* s1 = &p.KSTA1;
    const std::int64_t* c1 = &p.KCNT1;
    put(0, 1, s1, c1, &s.itf);
    const double* sc[5] = {&s.days, &c.evap, &c.qsum, &c.olde, &c.oldq};
    for (int n = 0; n < 5; ++n) put(1 + n, 1, s1, c1, sc[n]);
    put(6, 1, &p.KSTAM(1), &p.KCNTM(1), climatglo.NSOMBO.data());
    mtx2dvec(sevp.X.data(), DBF);
    put(7, 2, p.KSTA2.data(), p.KCNT2.data(), DBF);
    mtx2rvec(bglo.P0.data(), WBF, 82, 50, 80, 48, 1, 1, 1);
    put(8, 2, p.KSTA2.data(), p.KCNT2.data(), WBF);
    mtx2rvec(climatglo.QAVG.data(), WBF, 80, 48, 80, 48, 12, 0, 0);
    put(9, 3, p.KSTAM.data(), p.KCNTM.data(), WBF);
    mtx2rvec(climatglo.TNUDGE.data(), WBF, 80, 48, 80, 48, 1, 0, 0);
    put(10, 2, p.KSTA2.data(), p.KCNT2.data(), WBF);
    auto& t = tavgglo;
    const double* tv[6] = {t.pbar.data(), t.pvar.data(), t.xbar.data(),
                           t.ucli.data(), t.vcli.data(), t.rmsv.data()};
    for (int n = 0; n < 6; ++n) {
        mtx2rvec(tv[n], WBF, 82, 50, 80, 48, 1, 1, 1);
        put(11 + n, 2, p.KSTA2.data(), p.KCNT2.data(), WBF);
    }
    m.ierr = ncmpi_close(ncid);
    wfail(m.ierr, "close");

    for (int n = 0; n < 19; ++n)
        write2nc(field_files[n].sname, field_files[n].vname, field_of(n), field_files[n].nlev,
                 field_files[n].idim);

    // The set goes in place only when every process wrote all of it.
    int mine = write_ok ? 1 : 0, all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, m.comm_cart);
    int done = 0;
    if (m.myid == 0) {
        if (all == 1) done = install() ? 1 : 0;
        if (done == 0) {
            remove_temporaries();
            util::out(" write rerun file failed: the restart set in data/ was not replaced");
        }
    }
    MPI_Bcast(&done, 1, MPI_INT, 0, m.comm_cart);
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
    auto& p = pnetcdf;
    auto& m = mpicomm;
    const std::string& f = rerun_name;
    int ncid = -1;
    m.ierr = open_input(f, &ncid);
    pnetcdferrck(m.ierr);
    agree_or_stop(m.ierr, -1, "open " + f);

    const long long one[1] = {1}, mon[1] = {12}, lat_lon[2] = {288, 320},
                    mon_lat_lon[3] = {12, 288, 320};
    const std::int64_t* s1 = &p.KSTA1;
    const std::int64_t* c1 = &p.KCNT1;
    auto read_check = [&](const char* name) {
        pnetcdferrck(m.ierr);
        agree_or_stop(m.ierr, ncid, "read \"" + std::string(name) + "\" of " + f);
    };

    int v = lookup(ncid, f, "itf", 1, one);
    m.ierr = get_input(ncid, v, 1, s1, c1, &scaglo.itf);
    read_check("itf");
    const char* sn[5] = {"days", "evap", "qsum", "olde", "oldq"};
    double* sv[5] = {&scaglo.days, &controglo.evap, &controglo.qsum, &controglo.olde,
                     &controglo.oldq};
    for (int n = 0; n < 5; ++n) {
        v = lookup(ncid, f, sn[n], 1, one);
        m.ierr = get_input(ncid, v, 1, s1, c1, sv[n]);
        read_check(sn[n]);
    }
    v = lookup(ncid, f, "nsombo", 1, mon);
    m.ierr = get_input(ncid, v, 1, &p.KSTAM(1), &p.KCNTM(1), climatglo.NSOMBO.data());
    read_check("nsombo");
    v = lookup(ncid, f, "x", 2, lat_lon);
    m.ierr = get_input(ncid, v, 2, p.KSTA2.data(), p.KCNT2.data(), DBF);
    read_check("x");
    dvec2mtx(sevp.X.data(), DBF);
    v = lookup(ncid, f, "p0", 2, lat_lon);
    m.ierr = get_input(ncid, v, 2, p.KSTA2.data(), p.KCNT2.data(), RBF);
    read_check("p0");
    rvec2mtx(bglo.P0.data(), RBF, 82, 50, 80, 48, 1, 1, 1);
    v = lookup(ncid, f, "qvag", 3, mon_lat_lon);
    m.ierr = get_input(ncid, v, 3, p.KSTAM.data(), p.KCNTM.data(), RRBF);
    read_check("qvag");
    rvec2mtx(climatglo.QAVG.data(), RRBF, 80, 48, 80, 48, 12, 0, 0);
    v = lookup(ncid, f, "tnudge", 2, lat_lon);
    m.ierr = get_input(ncid, v, 2, p.KSTA2.data(), p.KCNT2.data(), RBF);
    read_check("tnudge");
    rvec2mtx(climatglo.TNUDGE.data(), RBF, 80, 48, 80, 48, 1, 0, 0);
    auto& t = tavgglo;
    const char* tn[6] = {"pbar", "pvar", "xbar", "ucli", "vcli", "rmsv"};
    double* tv[6] = {t.pbar.data(), t.pvar.data(), t.xbar.data(),
                     t.ucli.data(), t.vcli.data(), t.rmsv.data()};
    for (int n = 0; n < 6; ++n) {
        v = lookup(ncid, f, tn[n], 2, lat_lon);
        m.ierr = get_input(ncid, v, 2, p.KSTA2.data(), p.KCNT2.data(), RBF);
        read_check(tn[n]);
        rvec2mtx(tv[n], RBF, 82, 50, 80, 48, 1, 1, 1);
    }
    m.ierr = ncmpi_close(ncid);
    pnetcdferrck(m.ierr);

    for (int n = 0; n < 19; ++n)
        readnc(field_files[n].sname, field_files[n].vname, field_of(n), field_files[n].nlev);

    // The west faces of U and the south faces of V from the neighbours.
    auto& U = cgridglo.U;
    auto& V = cgridglo.V;
    m.ierr = MPI_Sendrecv(&U(81, 1, 1), 1, m.type3d_ew, m.nbr_e, 1, &U(1, 1, 1), 1, m.type3d_ew,
                          m.nbr_w, 1, m.comm_cart, &m.istatus);
    m.ierr = MPI_Sendrecv(&V(1, 49, 1), 1, m.type3d_ns, m.nbr_n, 1, &V(1, 1, 1), 1, m.type3d_ns,
                          m.nbr_s, 1, m.comm_cart, &m.istatus);
}

}  // namespace io
