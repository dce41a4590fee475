// Breeding mode: at a restart boundary the perturbed run is brought back to
// the control run's state (the restart field files in data/) plus its own
// difference from the control, rescaled in the breeding region to a fixed size.
#include <cmath>

#include "comm.hpp"
#include "io.hpp"
#include "util.hpp"
#include "var.hpp"

namespace io {

namespace {

using cnst::Tile3;

Tile3 UB, VB, TB, SB;

struct Level {
    Tile3 *U, *V, *T, *S;
    const char* names[4][2];  // short name, variable name of u, v, t, s
    double* target;
    const char* word;  // message word of rescbred
    const char* iword; // message word of initbred
};

Level level(int n) {
    auto& b = var::bglo;
    auto& r = var::bred;
    switch (n) {
        case 1:
            return {&b.U1, &b.V1, &b.T1, &b.S1,
                    {{"u1", "u1"}, {"v1", "v1"}, {"t1", "t1"}, {"s1", "s1"}},
                    &r.bnorm1, "ke1", "ke1"};
        case 2:
            return {&b.U2, &b.V2, &b.T2, &b.S2,
                    {{"u2", "u2"}, {"v2", "v2"}, {"t2", "t2"}, {"s2", "s2"}},
                    &r.bnorm2, "ke2", "ke2"};
        default:
            return {&b.ULF, &b.VLF, &b.TLF, &b.SLF,
                    {{"ul", "ulf"}, {"vl", "vlf"}, {"tl", "tlf"}, {"sl", "slf"}},
                    &r.bnorml, "kel", "kelf"};
    }
}

void read_control(const Level& L) {
    readnc(L.names[0][0], L.names[0][1], L.U->data(), 40);
    readnc(L.names[1][0], L.names[1][1], L.V->data(), 40);
    readnc(L.names[2][0], L.names[2][1], L.T->data(), 40);
    readnc(L.names[3][0], L.names[3][1], L.S->data(), 40);
}


}  // namespace

void rescbred() {
    const auto& IN = var::bathyglo.IN;
    const auto& IBRED = var::bred.IBRED;
    for (int n = 1; n <= 3; ++n) {
        const Level L = level(n);
        Tile3 &U = *L.U, &V = *L.V, &T = *L.T, &S = *L.S;
        for (int k = 1; k <= 30; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) {
                    UB(i, j, k) = U(i, j, k);
                    VB(i, j, k) = V(i, j, k);
                    TB(i, j, k) = T(i, j, k);
                    SB(i, j, k) = S(i, j, k);
                }
        read_control(L);
        double E = 0.0;
        for (int k = 1; k <= 30; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) {
                    const double ib = static_cast<double>(IBRED(i - 1, j - 1));
                    UB(i, j, k) = ib * (UB(i, j, k) - U(i, j, k));
                    VB(i, j, k) = ib * (VB(i, j, k) - V(i, j, k));
                    TB(i, j, k) = ib * (TB(i, j, k) - T(i, j, k));
                    SB(i, j, k) = ib * (SB(i, j, k) - S(i, j, k));
                    E = E + static_cast<double>(IN(i, j, k)) *
                                (UB(i, j, k) * UB(i, j, k) + VB(i, j, k) * VB(i, j, k));
                }
        const double Eg = comm::global_sum(E);
        // With no perturbation in the region (or an empty region) the size is
        // zero and cannot be rescaled: the difference is added back unscaled.
        const bool skip = !(Eg > 0.0);
        const double factor = skip ? 1.0 : *L.target / std::sqrt(Eg);
        if (skip)
            util::out0(util::free_line(std::string("bred ") + L.word +
                                       " perturbation size is zero: rescaling skipped"));
        double E2 = 0.0;
        for (int k = 1; k <= 30; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) {
                    const std::int16_t mk = static_cast<std::int16_t>(IN(i, j, k) * IBRED(i - 1, j - 1));
                    const double m = static_cast<double>(mk);
                    E2 = E2 + m * UB(i, j, k) * UB(i, j, k);
                    E2 = E2 + m * VB(i, j, k) * VB(i, j, k);
                    const double f = static_cast<double>(IN(i, j, k)) * factor;
                    U(i, j, k) = f * UB(i, j, k) + U(i, j, k);
                    V(i, j, k) = f * VB(i, j, k) + V(i, j, k);
                    T(i, j, k) = f * TB(i, j, k) + T(i, j, k);
                    S(i, j, k) = f * SB(i, j, k) + S(i, j, k);
                }
        const double E2g = comm::global_sum(E2);
        if (!skip)
            util::out0(util::free_line(std::string("bred ") + L.word + " factor =", factor,
                                       std::string("bred ") + L.word + " = ", E2g));
    }
}

void initbred() {
    const auto& m = var::mpicomm;
    const auto& IN = var::bathyglo.IN;
    auto& IBRED = var::bred.IBRED;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) {
            const int gi = 80 * m.myid_x + i, gj = 48 * m.myid_y + j;
            IBRED(i, j) = (gi >= 540 && gi <= 720 && gj >= 524 && gj <= 572) ? 1 : 0;
        }
    for (int n = 1; n <= 3; ++n) {
        const Level L = level(n);
        Tile3 &U = *L.U, &V = *L.V;
        for (int k = 1; k <= 30; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) {
                    UB(i, j, k) = U(i, j, k);
                    VB(i, j, k) = V(i, j, k);
                }
        read_control(L);
        double E = 0.0;
        for (int k = 1; k <= 30; ++k)
            for (int j = 2; j <= 49; ++j)
                for (int i = 2; i <= 81; ++i) {
                    const double ib = static_cast<double>(IBRED(i - 1, j - 1));
                    UB(i, j, k) = ib * (UB(i, j, k) - U(i, j, k));
                    VB(i, j, k) = ib * (VB(i, j, k) - V(i, j, k));
                    E = E + static_cast<double>(IN(i, j, k)) *
                                (UB(i, j, k) * UB(i, j, k) + VB(i, j, k) * VB(i, j, k));
                }
        const double Eg = comm::global_sum(E);
        *L.target = std::sqrt(Eg);
        util::out0(util::free_line(std::string("bred ") + L.iword + " factor =", *L.target,
                                   std::string("bred ") + L.iword + " = ", Eg));
    }
}

}  // namespace io
