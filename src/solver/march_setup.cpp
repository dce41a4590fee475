// Start-up of the marching solver: the operator read and checked, the
// segment tables chosen and the operator derived for them, the influence
// tables built and proved by a test solve (with the uniform tables as the
// fall-back), and the one start-up line that says what was changed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm.hpp"
#include "io.hpp"
#include "solver/march.hpp"
#include "util.hpp"
#include "var.hpp"

namespace solver {

using namespace var;

namespace {

constexpr int ng = cnst::imt;    // 320 global columns
constexpr int nrow = cnst::jmt;  // 288 global rows
// A check solve whose relative residual exceeds this means the tables do not
// solve the equation to round-off.
constexpr double check_tol = 1.0e-8;

// The operator marched, gathered from all tiles, and the operator as read,
// for a second derivation: start-up work spaces (Scratch) while it lasts.
GlobalOp* gop = nullptr;
GlobalOp* read_op = nullptr;
SegTables seg;     // the segment tables of all tile rows, gathered for the build

// A deterministic test field on the global grid, zero on the wall rows.
double check_field(int c, int g) {
    if (g < 1 || g > nrow) return 0.0;
    c = wrapc(c);
    std::uint64_t z = static_cast<std::uint64_t>(g) * 1000003u + static_cast<std::uint64_t>(c) +
                      0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0) - 0.5;
}

cnst::Tile2 Xchk;
cnst::Int2 Schk;

// Solves for a known field and returns the global relative residual of the
// result, halos included as the solve returns them.
double check_solve() {
    auto& mc = mpicomm;
    auto& v = sevp;
    // tile point (i, j) is global column x0 + i (0-based) and row y0 + j
    const int x0 = 80 * mc.myid_x - 2, y0 = 48 * mc.myid_y - 1;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            const int c = x0 + i, g = y0 + j;
            Schk(i - 1, j - 1) = ((((v.AB(i - 1, j - 1) * check_field(c, g - 1) +
                                     v.AL(i - 1, j - 1) * check_field(c - 1, g)) +
                                    v.AC(i - 1, j - 1) * check_field(c, g)) +
                                   v.AR(i - 1, j - 1) * check_field(c + 1, g)) +
                                  v.AT(i - 1, j) * check_field(c, g + 1));
        }
    for (double& a : Xchk) a = 0.0;
    rep(v.AL, v.AB, v.AC, v.AR, v.AT, v.RINV, v.RINV1, v.DUM0, v.EPART, v.DUM2, v.EALL, Schk,
        Xchk, v.IE);
    double loc[2] = {0.0, 0.0}, glo[2] = {0.0, 0.0};
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            const double r = Schk(i - 1, j - 1) -
                             ((((v.AB(i - 1, j - 1) * Xchk(i, j - 1) +
                                 v.AL(i - 1, j - 1) * Xchk(i - 1, j)) +
                                v.AC(i - 1, j - 1) * Xchk(i, j)) +
                               v.AR(i - 1, j - 1) * Xchk(i + 1, j)) +
                              v.AT(i - 1, j) * Xchk(i, j + 1));
            loc[0] += r * r;
            loc[1] += Schk(i - 1, j - 1) * Schk(i - 1, j - 1);
        }
    comm::global_sum(loc, glo, 2);
    return std::sqrt(glo[0] / glo[1]);
}

double check_res = 0.0;  // the relative residual of the last test solve

// Builds the tables for the operator and segment table in sevp and checks
// them by a test solve; returns why they cannot be used, or "".
std::string try_build() {
    gather_segments(seg);
    gather_operator(*gop);
    check_operator(*gop, true);

    const int bad = build_tables(*gop, seg);
    if (bad != 0)
        return "the influence tables cannot be built: the end-row matrix of segment " +
               std::to_string(bad) + " is singular (is the operator singular?)";
    if (mpicomm.myid == 0) load_march_grid(*gop, seg);
    const double res = check_solve();
    check_res = res;
    if (!(res <= check_tol)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3e", res);
        return std::string("the influence tables cannot be built to round-off: a test solve "
                           "leaves a relative residual of ") +
               buf + "; the operator of " + io::evp_file +
               " is singular or too ill-conditioned for marching in segments";
    }
    return "";
}

// Derives the marched operator with the tables ie from read_op into sevp.
OperatorChange derive(const SegTables& ie) {
    auto& mc = mpicomm;
    auto& v = sevp;
    std::memcpy(gop->tiles, read_op->tiles, sizeof gop->tiles);
    const OperatorChange ch = derive_marching_operator(*gop, ie);
    std::memcpy(v.AC.data(), &gop->tiles[mc.myid][2 * cnst::ntile], cnst::ntile * sizeof(double));
    std::memcpy(v.AT.data(), &gop->tiles[mc.myid][4 * cnst::ntile], GlobalOp::at_vals * sizeof(double));
    for (int n = 1; n <= 12; ++n) v.IE(n) = ie(n, mc.myid_y);
    return ch;
}

}  // namespace

void init_marching() {
    auto& v = sevp;
    start_march_team();
    read_marching_operator();
    Scratch<GlobalOp> op_marched, op_read;
    gop = &*op_marched;
    read_op = &*op_read;

    // The operator marched: the one read, with the changes the march needs.
    // The segment tables are chosen first, so that the rows with zero north
    // coefficients are not marched; if those tables fail the test solve (long
    // segments at high latitudes can be unstable), the uniform tables of
    // four-row segments and small faces are used instead.
    for (int n = 1; n <= 12; ++n) v.IE(n) = 4 * n + 1;
    gather_operator(*gop);
    check_operator(*gop, false);
    std::memcpy(read_op->tiles, gop->tiles, sizeof gop->tiles);
    const SegTables uni = uniform_segments();
    SegTables ie = choose_segments(*read_op);
    OperatorChange ch = derive(ie);
    std::string why = try_build();
    bool same = true;
    for (int q = 0; q < 6; ++q)
        for (int n = 1; n <= 12; ++n) same = same && ie(n, q) == uni(n, q);
    if (!why.empty() && !same) {
        ie = uni;
        ch = derive(ie);
        why = try_build();
    }
    int rows = 0;
    for (int q = 0; q < 6; ++q) {
        bool d = false;
        for (int n = 1; n <= 12; ++n) d = d || ie(n, q) != uni(n, q);
        rows += d;
    }
    std::string line = " marching operator: ";
    if (rows == 0 && ch.faces == 0 && ch.pins == 0) {
        line += "as read from " + io::evp_file + ", segments of four rows";
    } else {
        char buf[200];
        std::snprintf(buf, sizeof buf, "segment table chosen in %d tile row(s), %d zero north "
                      "coefficient(s) of marched rows set to %.0e of the centre, ", rows,
                      ch.faces, open_face_frac);
        line += buf;
        if (ch.pins == 0) {
            line += "no point pinned";
        } else {
            std::snprintf(buf, sizeof buf, "%d point(s) pinned (centre doubled), the first at "
                          "global column %d, row %d", ch.pins, ch.pin_col + 1, ch.pin_row);
            line += buf;
        }
    }
    if (why.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "; test solve residual %.1e", check_res);
        line += buf;
    }
    util::out0(line);
    if (!why.empty()) march_fail(why);
    gop = read_op = nullptr;
}

void build_marching_tables() {
    Scratch<GlobalOp> op_marched;
    gop = &*op_marched;
    const std::string why = try_build();
    gop = nullptr;
    if (!why.empty()) march_fail(why);
}

}  // namespace solver
