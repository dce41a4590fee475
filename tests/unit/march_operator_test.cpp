// The derivation of the marched operator on whole-grid operators built from
// face depths: what it leaves alone, the faces it opens, the points it pins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "solver.hpp"

namespace {

constexpr int NI = 320, NJ = 288;
using Depth = std::function<double(int, int)>;

// -div(H grad) with unit metrics: east face of (c, g) of depth hu(c, g),
// north face hv(c, g) (g = 0 and g = 288 are the walls), plus diag.
// hl(c, g) > 0 marks a point whose own equation couples to all four
// neighbours with that depth (land seen from the land side only).
std::unique_ptr<solver::GlobalOp> build(const Depth& hu, const Depth& hv, double diag,
                                        const Depth& hl = [](int, int) { return 0.0; }) {
    auto op = std::make_unique<solver::GlobalOp>();
    std::memset(op->tiles, 0, sizeof op->tiles);
    for (int g = 1; g <= NJ; ++g)
        for (int c = 0; c < NI; ++c) {
            double al = -hu((c + NI - 1) % NI, g), ar = -hu(c, g);
            double ab = g > 1 ? -hv(c, g - 1) : 0.0, at = g < NJ ? -hv(c, g) : 0.0;
            if (hl(c, g) > 0.0) {
                al = ar = -hl(c, g);
                ab = g > 1 ? -hl(c, g) : 0.0;
                at = g < NJ ? -hl(c, g) : 0.0;
            }
            op->coef(0, c, g) = al;
            op->coef(1, c, g) = ab;
            op->coef(3, c, g) = ar;
            op->at(c, g) = at;
            op->coef(2, c, g) = -(((al + ar) + ab) + at) + diag;
        }
    return op;
}

// Rows that the march solves for their northern neighbour (table 4n + 1):
// all but the junction and end rows, tile rows 1, 5, ..., 49, which are the
// global rows 4, 8, ..., 288.
bool marched(int g) { return g % 4 != 0; }

double smooth(int c, int g) { return 1.0e5 * (2.0 + std::sin(0.05 * c) * std::cos(0.07 * g)); }
Depth depth = [](int c, int g) { return (g == 0 || g == NJ) ? 0.0 : smooth(c, g); };

TEST(MarchOperator, MarchableAndRegularIsLeftAlone) {
    auto op = build(depth, depth, 1.0e-3);
    auto before = std::make_unique<solver::GlobalOp>(*op);
    const auto ch = solver::derive_marching_operator(*op, solver::uniform_segments());
    EXPECT_EQ(ch.faces, 0);
    EXPECT_EQ(ch.pins, 0);
    EXPECT_EQ(std::memcmp(op->tiles, before->tiles, sizeof op->tiles), 0);
}

TEST(MarchOperator, ZeroNorthCoefficientsOfMarchedRowsGetASmallFace) {
    // Closed north faces in a marched row (global row 74, columns 9..39, as
    // a coast), in an end row inside a tile row (row 60) and in a tile
    // row's last row (row 96).
    auto closed = [](int c, int g) {
        return (g == 74 && c >= 9 && c <= 39) || (g == 60 && c < 50) || (g == 96 && c > 300);
    };
    ASSERT_TRUE(marched(74) && !marched(60) && !marched(96));
    Depth hv = [&](int c, int g) { return closed(c, g) ? 0.0 : depth(c, g); };
    auto op = build(depth, hv, 1.0e-3);
    auto before = std::make_unique<solver::GlobalOp>(*op);
    const auto ch = solver::derive_marching_operator(*op, solver::uniform_segments());
    EXPECT_EQ(ch.faces, 31);
    EXPECT_EQ(ch.pins, 0);  // the free-surface term keeps it regular
    int changed = 0;
    for (int g = 1; g <= NJ; ++g)
        for (int c = 0; c < NI; ++c) {
            const double ac0 = before->coef(2, c, g), ac = op->coef(2, c, g), at = op->at(c, g);
            if (g == 74 && closed(c, g)) {
                EXPECT_EQ(at, -(solver::open_face_frac * ac0));
                EXPECT_LT(at, 0.0);
                EXPECT_EQ(ac, ac0 - at);  // the five coefficients keep their sum
                ++changed;
            } else {
                changed += ac != ac0 || at != before->at(c, g);
            }
            for (int k : {0, 1, 3}) EXPECT_EQ(op->coef(k, c, g), before->coef(k, c, g));
        }
    EXPECT_EQ(changed, 31);
    EXPECT_EQ(op->at(20, 60), 0.0);  // not divided by: left as read
    EXPECT_EQ(op->at(310, 96), 0.0);
}

TEST(MarchOperator, ASingularOperatorGetsOnePinAtItsLargestCentre) {
    auto op = build(depth, depth, 0.0);  // no free-surface term: constants solve A x = 0
    auto before = std::make_unique<solver::GlobalOp>(*op);
    int bc = 0, bg = 1;
    for (int g = 1; g <= NJ; ++g)
        for (int c = 0; c < NI; ++c)
            if (op->coef(2, c, g) > op->coef(2, bc, bg)) bc = c, bg = g;
    const auto ch = solver::derive_marching_operator(*op, solver::uniform_segments());
    EXPECT_EQ(ch.faces, 0);
    EXPECT_EQ(ch.pins, 1);
    EXPECT_EQ(ch.pin_col, bc);
    EXPECT_EQ(ch.pin_row, bg);
    EXPECT_EQ(op->coef(2, bc, bg), 2.0 * before->coef(2, bc, bg));
    op->coef(2, bc, bg) = before->coef(2, bc, bg);
    EXPECT_EQ(std::memcmp(op->tiles, before->tiles, sizeof op->tiles), 0);
}

TEST(MarchOperator, EveryClosedGroupIsPinnedAndOnlyThose) {
    // Two basins, parted by closed north faces along the end row 144, and a
    // block of land (columns 100..119, rows 49..60) whose equations couple to
    // the ocean with deep faces while the ocean's faces into it are closed:
    // the land has the largest centres but is no closed group.
    auto land = [](int c, int g) { return c >= 100 && c <= 119 && g >= 49 && g <= 60; };
    Depth hu = [&](int c, int g) {
        return land(c, g) || land((c + 1) % NI, g) ? 0.0 : depth(c, g);
    };
    Depth hv = [&](int c, int g) {
        return g == 144 || land(c, g) || land(c, g + 1) ? 0.0 : depth(c, g);
    };
    Depth hl = [&](int c, int g) { return land(c, g) ? 1.0e7 : 0.0; };
    auto op = build(hu, hv, 0.0, hl);
    const auto ch = solver::derive_marching_operator(*op, solver::uniform_segments());
    EXPECT_EQ(ch.pins, 2);
    EXPECT_FALSE(land(ch.pin_col, ch.pin_row));
    EXPECT_LE(ch.pin_row, 144);  // the first pin, in the southern basin
    // the faces closed at the land's southern edge (row 48, an end row) and
    // inside it (its equations have all four faces) need no opening
    EXPECT_EQ(ch.faces, 0);
}

TEST(MarchOperator, AnEmptyEquationIsLeftForTheChecks) {
    auto op = build(depth, depth, 1.0e-3);
    for (int k = 0; k < 4; ++k) op->coef(k, 5, 74) = 0.0;
    op->at(5, 74) = 0.0;
    const auto ch = solver::derive_marching_operator(*op, solver::uniform_segments());
    EXPECT_EQ(ch.faces, 0);
    EXPECT_EQ(op->at(5, 74), 0.0);
    EXPECT_EQ(op->coef(2, 5, 74), 0.0);
}

TEST(MarchOperator, SegmentTablesPutZeroNorthCoefficientsOnEndRows) {
    // Closed faces in tile row 1 at its row 27 (global 74) and row 13 (an
    // end row of the uniform table), in tile row 4 at twelve rows (one more
    // than a table has free ends), none elsewhere.
    auto closed = [](int c, int g) {
        if (g == 74 && c >= 9 && c <= 39) return true;
        if (g == 48 + 12 && c == 200) return true;
        return g >= 194 && g <= 238 && g % 4 == 2 && c == 7;  // tile rows 3, 7, ..., 47
    };
    Depth hv = [&](int c, int g) { return closed(c, g) ? 0.0 : depth(c, g); };
    auto op = build(depth, hv, 1.0e-3);
    const auto uni = solver::uniform_segments();
    const auto ie = solver::choose_segments(*op);
    for (int q : {0, 2, 3, 5})
        for (int n = 1; n <= 12; ++n) EXPECT_EQ(ie(n, q), uni(n, q)) << q << " " << n;
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(ie(n, 4), uni(n, 4));  // no table fits: uniform
    bool has27 = false, has13 = false;
    int prev = 1;
    for (int n = 1; n <= 12; ++n) {
        has27 = has27 || ie(n, 1) == 27;
        has13 = has13 || ie(n, 1) == 13;
        EXPECT_GT(ie(n, 1), prev);
        EXPECT_LE(ie(n, 1) - prev, solver::max_segment);
        prev = ie(n, 1);
    }
    EXPECT_EQ(prev, 49);
    EXPECT_TRUE(has27 && has13);
    // with these tables only the zeros that no table could take get faces:
    // twelve rows of tile row 4
    auto ch = solver::derive_marching_operator(*op, ie);
    EXPECT_EQ(ch.faces, 12);
    EXPECT_EQ(ch.pins, 0);
    auto op2 = build(depth, depth, 0.0);
    for (int n = 1; n <= 12; ++n)  // no zero north coefficient: the uniform tables
        for (int q = 0; q < 6; ++q) EXPECT_EQ(solver::choose_segments(*op2)(n, q), uni(n, q));
}

}  // namespace
