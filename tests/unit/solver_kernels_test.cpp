// The preconditioner sweeps and the operator product of the BiCGSTAB solver,
// bit for bit against the row-by-row statement of the same operations (the
// reference below branches on the tile edges at every point, as the
// algorithm reads).  Any change of the order of operations shows here.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <tuple>
#include <type_traits>

#include "solver.hpp"
#include "var.hpp"

using cnst::Tile2;
using solver::Coef;

namespace {

void reference_sweeps(const Coef& cb, const Coef& cl, const Coef& cc, const Coef& cr,
                      const Coef& ct, Tile2& z, Tile2& y) {
    y = z;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            y(i, j) = y(i, j) * cc(i - 1, j - 1);
            if (i < 81) y(i + 1, j) = y(i + 1, j) - cl(i - 1, j - 1) * y(i, j);
            if (j < 49) y(i, j + 1) = y(i, j + 1) - cb(i - 1, j - 1) * y(i, j);
        }
    for (int j = 49; j >= 2; --j)
        for (int i = 81; i >= 2; --i) {
            if (i > 2) y(i - 1, j) = y(i - 1, j) - cr(i - 1, j - 1) * y(i, j);
            if (j > 2) y(i, j - 1) = y(i, j - 1) - ct(i - 1, j - 1) * y(i, j);
        }
}

bool same_bits(const Tile2& a, const Tile2& b) {
    return std::memcmp(a.data(), b.data(), sizeof(double) * 82 * 50) == 0;
}

}  // namespace

TEST(SolverKernels, SweepsGiveTheRowByRowBits) {
    auto [cb, cl, cc, cr, ct] = std::tie(var::sevp.cb, var::sevp.cl, var::sevp.cc, var::sevp.cr,
                                         var::sevp.ct);
    static Tile2 z, y, want;
    std::mt19937_64 g(2024);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 4; ++trial) {
        // couplings of every sign and size: rounding differs with any reordering
        for (Coef* F : std::initializer_list<Coef*>{&cb, &cl, &cr, &ct})
            for (double& v : *F) v = 0.3 * u(g) * (trial == 3 ? 3.0 : 1.0);
        for (double& v : cc) v = 1.0 + 0.5 * u(g);
        for (double& v : z) v = u(g) * 1.0e3;
        for (double& v : y) v = 1.0e30;  // overwritten by the copy of z
        reference_sweeps(cb, cl, cc, cr, ct, z, want);
        solver::p_sipsqelim(cb, cl, cc, cr, ct, z, y);
        ASSERT_TRUE(same_bits(y, want)) << trial;
    }
}

// The product's local part: with the halo of q already in place (the
// exchange finds no neighbours here and leaves it), the five-point sum in the
// order the algorithm states it.
TEST(SolverKernels, ProductGivesTheStatedSumBits) {
    auto& e = var::sevp;
    auto [AB, AL, AC, AR, AT] = std::tie(e.AB, e.AL, e.AC, e.AR, e.AT);
    static Tile2 q, y, want;
    std::mt19937_64 g(77);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (Coef* F : std::initializer_list<Coef*>{&AB, &AL, &AC, &AR})
        for (double& v : *F) v = u(g);
    for (double& v : AT) v = u(g) * 1.0e-8;
    for (double& v : q) v = u(g) * 1.0e8;
    for (double& v : y) v = -5.0;
    auto& m = var::mpicomm;
    m.comm_cart = MPI_COMM_WORLD;
    m.nbr_n = m.nbr_e = m.nbr_s = m.nbr_w = MPI_PROC_NULL;
    MPI_Type_vector(50, 1, 82, MPI_DOUBLE, &m.type2d_ew);
    MPI_Type_vector(1, 82, 4100, MPI_DOUBLE, &m.type2d_ns);
    MPI_Type_commit(&m.type2d_ew);
    MPI_Type_commit(&m.type2d_ns);
    want = y;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i)
            want(i, j) = ((((AB(i - 1, j - 1) * q(i, j - 1) + AL(i - 1, j - 1) * q(i - 1, j)) +
                            AC(i - 1, j - 1) * q(i, j)) +
                           AR(i - 1, j - 1) * q(i + 1, j)) +
                          AT(i - 1, j) * q(i, j + 1));
    solver::p_sqprod(AB, AL, AC, AR, AT, q, y);
    EXPECT_TRUE(same_bits(y, want));
}

// The two solvers take the operator in different orders (the marching solver
// AL first, BiCGSTAB AB first); a call with the two swapped must not compile.
TEST(SolverKernels, SwappedCoefficientsDoNotCompile) {
    using namespace solver;
    using T2 = cnst::Tile2;
    static_assert(std::is_invocable_v<decltype(p_sqprod), CoefAB&, CoefAL&, CoefAC&, CoefAR&,
                                      CoefAT&, T2&, T2&>);
    static_assert(!std::is_invocable_v<decltype(p_sqprod), CoefAL&, CoefAB&, CoefAC&, CoefAR&,
                                       CoefAT&, T2&, T2&>);
    static_assert(!std::is_invocable_v<decltype(p_sipsqelim), FactorCL&, FactorCB&, FactorCC&,
                                       FactorCR&, FactorCT&, T2&, T2&>);
    // the right-hand side is a plain plane: it cannot stand for a coefficient
    static_assert(!std::is_invocable_v<decltype(p_sqprod), CoefAB&, CoefAL&, Coef&, CoefAR&,
                                       CoefAT&, T2&, T2&>);
    using R = decltype(var::Sevp::RINV);
    using R1 = decltype(var::Sevp::RINV1);
    using D0 = decltype(var::Sevp::DUM0);
    using EP = decltype(var::Sevp::EPART);
    using D2 = decltype(var::Sevp::DUM2);
    using EA = decltype(var::Sevp::EALL);
    using IE = decltype(var::Sevp::IE);
    static_assert(std::is_invocable_v<decltype(rep), CoefAL&, CoefAB&, CoefAC&, CoefAR&, CoefAT&,
                                      R&, R1&, D0&, EP&, D2&, EA&, Coef&, T2&, IE&>);
    static_assert(!std::is_invocable_v<decltype(rep), CoefAB&, CoefAL&, CoefAC&, CoefAR&, CoefAT&,
                                       R&, R1&, D0&, EP&, D2&, EA&, Coef&, T2&, IE&>);
}
