// The marching solver's input: the operator of evp.nc, read through the io
// reader that BiCGSTAB uses, gathered on every process, and the checks that
// stop a run whose operator or segment tables cannot be marched.
#include <pnetcdf.h>

#include <cmath>
#include <cstring>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "io/infile.hpp"
#include "solver/march.hpp"
#include "util.hpp"
#include "var.hpp"

namespace solver {

using namespace var;

namespace {

constexpr int ng = cnst::imt;    // 320 global columns
constexpr int nrow = cnst::jmt;  // 288 global rows

// True on every process if `bad` is true on any.
bool any(bool bad) { return comm::any_failed(bad); }

// A file that cannot be opened is said in the solver's own words; every later
// failure (a file cut short, a variable missing, too small or not finite) in
// the reader's.
std::string march_words(const io::Fault& f) {
    if (f.kind != io::Fault::open) return io::input_words(f);
    std::string m = " marching solver: cannot open " + f.path + ": " + ncmpi_strerror(f.status);
    if (f.process != 0) m += " (process " + std::to_string(f.process) + ")";
    return m;
}

}  // namespace

void march_fail(const std::string& why) {
    util::out0(" marching solver: " + why);
    util::stop(1);
}

void read_marching_operator() { io::rdnc_evp_operator(march_words); }

void gather_operator(GlobalOp& op) {
    auto& mc = mpicomm;
    auto& v = sevp;
    const Coef* const coefs[4] = {&v.AL, &v.AB, &v.AC, &v.AR};
    for (int k = 0; k < 4; ++k)
        std::memcpy(&op.tiles[mc.myid][k * cnst::ntile], coefs[k]->data(), cnst::ntile * sizeof(double));
    std::memcpy(&op.tiles[mc.myid][4 * cnst::ntile], v.AT.data(), GlobalOp::at_vals * sizeof(double));
    comm::allgather_in_place(op.tiles[0], GlobalOp::tile_vals);
}

void check_operator(const GlobalOp& op, bool marched) {
    auto& mc = mpicomm;
    auto& v = sevp;
    // non-finite, zero AT, AT row 1 unlike the row below, empty equation
    long long nbad[4] = {0, 0, 0, 0};
    long long first[4] = {-1, -1, -1, -1};
    auto note = [&](int k, int c, int g) {
        if (nbad[k]++ == 0) first[k] = static_cast<long long>(g) * ng + c;
    };
    // tile point (i, j) is global column cx + i (0-based) and row gy + j
    const int cx = 80 * mc.myid_x - 2, gy = 48 * mc.myid_y - 1;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i)
            if (!(std::isfinite(v.AL(i - 1, j - 1)) && std::isfinite(v.AB(i - 1, j - 1)) &&
                  std::isfinite(v.AC(i - 1, j - 1)) && std::isfinite(v.AR(i - 1, j - 1)) &&
                  std::isfinite(v.AT(i - 1, j))))
                note(0, cx + i, gy + j);
            else if (v.AL(i - 1, j - 1) == 0.0 && v.AB(i - 1, j - 1) == 0.0 &&
                     v.AC(i - 1, j - 1) == 0.0 && v.AR(i - 1, j - 1) == 0.0 &&
                     v.AT(i - 1, j) == 0.0)
                note(3, cx + i, gy + j);
    if (marched)
        for (int n = 1; n <= 12; ++n) {
            const int s = n == 1 ? 1 : v.IE(n - 1);
            for (int j = s + 1; j <= v.IE(n) - 1; ++j)
                for (int i = 2; i <= 81; ++i)
                    if (v.AT(i - 1, j) == 0.0) note(1, cx + i, gy + j);
        }
    if (mc.myid_y > 0)
        for (int i = 2; i <= 81; ++i) {
            const int c = 80 * mc.myid_x + i - 2;
            if (!(v.AT(i - 1, 1) == op.at(c, 48 * mc.myid_y))) note(2, c, 48 * mc.myid_y);
        }
    long long tot[4], mn[4];
    comm::global_sum(nbad, tot, 4);
    for (int k = 0; k < 4; ++k)
        if (first[k] < 0) first[k] = static_cast<long long>(nrow + 2) * ng;
    comm::global_min(first, mn, 4);
    auto where = [&](int k) {
        return std::to_string(tot[k]) + " point(s), the first at global column " +
               std::to_string(mn[k] % ng + 1) + ", row " + std::to_string(mn[k] / ng);
    };
    const std::string evp = io::evp_file;
    if (tot[0] > 0) march_fail("the operator of " + evp + " is not finite at " + where(0));
    if (tot[3] > 0)
        march_fail("the operator of " + evp + " has an empty equation (all five "
             "coefficients zero) at " + where(3));
    if (tot[1] > 0)
        march_fail("the north coefficient \"at\" of " + evp + " is zero at " +
             where(1) + "; the equation cannot be marched northward there");
    if (tot[2] > 0)
        march_fail("the leading row of \"at\" in " + evp +
             " differs from the last row of the tile row below at " + where(2));
}



void gather_segments(SegTables& seg) {
    auto& v = sevp;
    bool badie = v.IE(12) != 49 || v.IE(1) < 2;
    for (int n = 2; n <= 12; ++n) badie = badie || v.IE(n) <= v.IE(n - 1);
    // the four tiles of a tile row march together: one table per tile row
    static var::i4 all[cnst::ng0][12];
    comm::allgather(&v.IE(1), 12, all[0]);
    for (int r = 0; r < cnst::ng0; ++r)
        for (int n = 1; n <= 12; ++n) {
            badie = badie || all[r][n - 1] != all[4 * (r / 4)][n - 1];
            seg(n, r / 4) = all[r][n - 1];
        }
    if (any(badie))
        march_fail("the segment table must rise strictly from row 2 or above to row 49, the same "
                   "in every tile of a tile row");
}

}  // namespace solver
