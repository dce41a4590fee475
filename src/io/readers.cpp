// The start-up readers of the run configuration and the input fields.  The
// files hold the 24 tiles side by side; each process reads its own tile.
#include <pnetcdf.h>

#include "io.hpp"
#include "io/infile.hpp"
#include "io/settings.hpp"
#include "var.hpp"

namespace io {

using namespace var;
using i8 = std::int64_t;

namespace {

// Start of the process's tile along one dimension of tile length n.
i8 tx(int n) { return static_cast<i8>(n) * mpicomm.myid_x + 1; }
// The step is the tile length as stored, so n must be the variable's own length: at myid_y = 2 a
// tile of 50 starts at 101, one of 48 at 97.
i8 ty(int n) { return static_cast<i8>(n) * mpicomm.myid_y + 1; }

// Single values are stored as variables of one dimension, of which every process reads element 1.
void scalar(InFile& f, const char* name, double& v) {
    const i8 s = 1, c = 1;
    f.get(name, 1, &s, &c, &v);
}
void scalar(InFile& f, const char* name, i4& v) {
    const i8 s = 1, c = 1;
    f.get(name, 1, &s, &c, &v);
}
// The caller's start decides who gets what: tx or ty gives each process its own stretch, a plain 1
// gives all of them the same values.
void row(InFile& f, const char* name, i8 start, i8 n, double* v) { f.get(name, 1, &start, &n, v); }

// One setting of the table, read into its member.
void read_setting(InFile& f, const Setting& s) {
    const SettingMember& m = s.member;
    // The type tells which pointer of the member is used; the length counts for text alone.
    switch (m.type) {
        case SettingType::text: f.get_text(s.name, m.length, m.text); break;
        case SettingType::real: scalar(f, s.name, *m.real); break;
        case SettingType::integer: scalar(f, s.name, *m.integer); break;
    }
}

}  // namespace

// Each read is collective, so all processes must walk the settings and the rows in the same order.
// Lengths differ between rows (48, 49 or 50), and each passes its own to both ty and the count.
void rdnc_rundata() {
    InFile f(rundata_file, Shape::at_least);
    auto& m = metricglo;
    for (const Setting& s : settings) read_setting(f, s);
    row(f, "f", ty(48), 48, bglo.F.data());
    row(f, "tanphi", ty(48), 48, bglo.TANPHI.data());
    row(f, "csv", ty(49), 49, m.CSV.data());
    row(f, "ocsv", ty(49), 49, m.ocsv.data());
    row(f, "dxv", ty(49), 49, m.dxv.data());
    row(f, "odxv", ty(49), 49, m.odxv.data());
    row(f, "dyv", ty(49), 49, m.dyv.data());
    row(f, "odyv", ty(49), 49, m.ODYV.data());
    row(f, "y", ty(50), 50, m.y.data());
    row(f, "ydeg", ty(50), 50, m.YDEG.data());
    row(f, "yv", ty(50), 50, m.yv.data());
    row(f, "yvdeg", ty(50), 50, m.yvdeg.data());
    row(f, "cs", ty(50), 50, m.cs.data());
    row(f, "ocs", ty(50), 50, m.OCS.data());
    row(f, "dx", ty(50), 50, m.DX.data());
    row(f, "odx", ty(50), 50, m.ODX.data());
    row(f, "dy", ty(50), 50, m.DY.data());
    row(f, "ody", ty(50), 50, m.ODY.data());
    // The one row that runs along x, hence tx.
    row(f, "xdeg", tx(82), 82, m.XDEG.data());
    f.close();
}

// Both tables start at 1 on every process, so each holds the same 39 values.
void rdnc_windmix() {
    InFile f(windmix_file, Shape::at_least);
    row(f, "vbk", 1, 39, windmxglo.VBK.data());
    row(f, "hbk", 1, 39, windmxglo.HBK.data());
    f.close();
}

// The column arrays are read whole by every process, the masks and depths by tile.
void rdnc_zkb() {
    InFile f(zkb_file, Shape::at_least);
    auto& b = bathyglo;
    scalar(f, "tlz", controglo.tlz);
    row(f, "z", 1, 81, zfsglo.Z.data());
    row(f, "odz", 1, 40, zfsglo.ODZ.data());
    row(f, "odzw", 1, 41, zfsglo.ODZW.data());
    {
        const i8 s[2] = {tx(82), ty(50)}, c[2] = {82, 50};
        f.get("kb", 2, s, c, b.KB.data());
    }
    {
        const i8 s[2] = {tx(82), ty(51)}, c[2] = {82, 51};
        f.get("iv0", 2, s, c, b.IV0.data());
    }
    {
        // Tiles here are 84 wide, so at myid_x = 1 this one starts at 85 where the 82-wide ones
        // start at 83.
        const i8 s[2] = {tx(84), ty(50)}, c[2] = {84, 50};
        f.get("iu0", 2, s, c, b.IU0.data());
    }
    {
        // This variable has 41 levels, one more than the three read after it.
        const i8 s[3] = {tx(82), ty(50), 1}, c[3] = {82, 50, 41};
        f.get("iw", 3, s, c, b.IW.data());
    }
    {
        const i8 s[3] = {tx(82), ty(50), 1}, c[3] = {82, 50, 40};
        f.get("in", 3, s, c, b.IN.data());
    }
    {
        const i8 s[3] = {tx(82), ty(51), 1}, c[3] = {82, 51, 40};
        f.get("iv", 3, s, c, b.IV.data());
    }
    {
        const i8 s[3] = {tx(84), ty(50), 1}, c[3] = {84, 50, 40};
        f.get("iu", 3, s, c, b.IU.data());
    }
    f.close();
}

// The 82 x 50 values land in the shared scratch array from its first element on, so the caller
// must use them before SCR is written again.
void rdnc_zkb2() {
    InFile f(zkb_file, Shape::at_least);
    const i8 s[2] = {tx(82), ty(50)}, c[2] = {82, 50};
    f.get("rmets", 2, s, c, &scratchglo.SCR(1, 1, 1));
    f.close();
}

void rdnc_winds() {
    InFile f(winds_file, Shape::at_least);
    // Tiles of 80 x 48 carry no halo; all 12 planes of the last dimension are read at once.
    const i8 s[3] = {tx(80), ty(48), 1}, c[3] = {80, 48, 12};
    f.get("tauxs", 3, s, c, windsglo.TAUX.data());
    f.get("tauys", 3, s, c, windsglo.TAUY.data());
    f.close();
}

namespace {

// The operator of evp.nc, as both solvers read it: 80 x 48 interior tiles
// of "al", "ar", "ab", "ac", and 80 x 49 tiles of "at", whose leading row is
// the north coefficient of the tile row below.
void evp_operator(InFile& f) {
    auto& e = sevp;
    const i8 s[2] = {tx(80), ty(48)}, c[2] = {80, 48};
    f.get("al", 2, s, c, e.AL.data());
    f.get("ar", 2, s, c, e.AR.data());
    f.get("ab", 2, s, c, e.AB.data());
    f.get("ac", 2, s, c, e.AC.data());
    // The extra row changes the stride too: at myid_y = 1 this tile starts at row 50, the others
    // at row 49, so s cannot be reused.
    const i8 st[2] = {tx(80), ty(49)}, ct[2] = {80, 49};
    f.get("at", 2, st, ct, e.AT.data());
}

}  // namespace

void rdnc_evp() {
    InFile f(evp_file, Shape::at_least);
    auto& e = sevp;
    evp_operator(f);
    const i8 s[2] = {tx(80), ty(48)}, c[2] = {80, 48};
    f.get("cl", 2, s, c, e.cl.data());
    f.get("cb", 2, s, c, e.cb.data());
    f.get("cc", 2, s, c, e.cc.data());
    f.get("cr", 2, s, c, e.cr.data());
    f.get("ct", 2, s, c, e.ct.data());
    f.close();
}

// Takes only the operator from the file; a refusal is told in the caller's words instead of the
// default ones.
void rdnc_evp_operator(Words words) {
    InFile f(evp_file, Shape::at_least, words);
    evp_operator(f);
    f.close();
}

// Reads one plane of the fourth dimension, so month counts from 1 and the file's fourth extent
// must reach it. It overwrites SCLIM and TCLIM, the same arrays that the initial-state file is
// written from and read into.
void rdnc_levitus(const int& month) {
    InFile f(levitus_file, Shape::at_least);
    const i8 s[4] = {tx(82), ty(50), 1, month}, c[4] = {82, 50, 40, 1};
    f.get("s1_data", 4, s, c, climatglo.SCLIM.data());
    f.get("t1_data", 4, s, c, climatglo.TCLIM.data());
    f.close();
}

// Dormant: reports a failed look-up or read and carries on.
void read_tide(const std::string& fname, double* field) {
    int ncid = -1, varid = -1, ierr = 0;
    open_input(fname, &ncid);
    ierr = ncmpi_inq_varid(ncid, "wave_dissipation", &varid);
    pnetcdferrck(ierr);
    const i8 s[2] = {tx(82), ty(50)}, c[2] = {82, 50};
    // The status covers the library's failures alone: a non-number or infinity in the data still
    // stops the run inside get_input. Going round InFile means the variable's extents are not
    // compared with the tiles beforehand.
    ierr = get_input(ncid, varid, 2, s, c, field);
    pnetcdferrck(ierr);
    ncmpi_close(ncid);
}

}  // namespace io
