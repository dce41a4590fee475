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

using var::Carried;

// Time level l (0: level 1, 1: level 2, 2: LF) of quantity q.
Tile3& at_level(Carried q, int l) {
    const auto& r = var::carried_row(q);
    return var::bglo.*(l == 0 ? r.X1 : l == 1 ? r.X2 : r.XLF);
}

struct Level {
    int l;             // 0, 1, 2: levels 1, 2, LF (the entry of var::CarriedRow::restart)
    double* target;
    const char* word;  // message word of rescbred
    const char* iword; // message word of initbred
};

Level level(int n) {
    auto& r = var::bred;
    switch (n) {
        case 1: return {0, &r.bnorm1, "ke1", "ke1"};
        case 2: return {1, &r.bnorm2, "ke2", "ke2"};
        default: return {2, &r.bnorml, "kel", "kelf"};
    }
}

// The perturbed quantities at level L from the control run's restart field
// files, under the names of the restart set.
void read_control(const Level& L) {
    for (const Carried q : {Carried::u, Carried::v, Carried::T, Carried::S}) {
        const auto& name = var::carried_row(q).restart[L.l];
        readnc(name.file, name.var, at_level(q, L.l).data(), 40);
    }
}


// Level L of the state in hand is replaced by the control run's; UB, VB (and
// TB, SB with `tracers`) take the perturbation, the state in hand minus the
// control, in the breeding region and zero elsewhere.  Returns this
// process's sum of the squared velocity perturbation over the wet points.
double perturbation(const Level& L, bool tracers) {
    const auto& IN = var::bathyglo.IN;
    const auto& IBRED = var::bred.IBRED;
    Tile3 &U = at_level(Carried::u, L.l), &V = at_level(Carried::v, L.l);
    Tile3 &T = at_level(Carried::T, L.l), &S = at_level(Carried::S, L.l);
    for (int k = 1; k <= 30; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                UB(i, j, k) = U(i, j, k);
                VB(i, j, k) = V(i, j, k);
                if (tracers) {
                    TB(i, j, k) = T(i, j, k);
                    SB(i, j, k) = S(i, j, k);
                }
            }
    read_control(L);
    double E = 0.0;
    for (int k = 1; k <= 30; ++k)
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) {
                const double ib = static_cast<double>(IBRED(i - 1, j - 1));
                UB(i, j, k) = ib * (UB(i, j, k) - U(i, j, k));
                VB(i, j, k) = ib * (VB(i, j, k) - V(i, j, k));
                if (tracers) {
                    TB(i, j, k) = ib * (TB(i, j, k) - T(i, j, k));
                    SB(i, j, k) = ib * (SB(i, j, k) - S(i, j, k));
                }
                E = E + static_cast<double>(IN(i, j, k)) *
                            (UB(i, j, k) * UB(i, j, k) + VB(i, j, k) * VB(i, j, k));
            }
    return E;
}

}  // namespace

void rescbred() {
    const auto& IN = var::bathyglo.IN;
    const auto& IBRED = var::bred.IBRED;
    for (int n = 1; n <= 3; ++n) {
        const Level L = level(n);
        Tile3 &U = at_level(Carried::u, L.l), &V = at_level(Carried::v, L.l);
        Tile3 &T = at_level(Carried::T, L.l), &S = at_level(Carried::S, L.l);
        const double Eg = comm::global_sum(perturbation(L, true));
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
                    const std::int16_t mk =
                        static_cast<std::int16_t>(IN(i, j, k) * IBRED(i - 1, j - 1));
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
    auto& IBRED = var::bred.IBRED;
    for (int j = 1; j <= 48; ++j)
        for (int i = 1; i <= 80; ++i) {
            const int gi = 80 * m.myid_x + i, gj = 48 * m.myid_y + j;
            IBRED(i, j) = (gi >= 540 && gi <= 720 && gj >= 524 && gj <= 572) ? 1 : 0;
        }
    for (int n = 1; n <= 3; ++n) {
        const Level L = level(n);
        const double Eg = comm::global_sum(perturbation(L, false));
        *L.target = std::sqrt(Eg);
        util::out0(util::free_line(std::string("bred ") + L.iword + " factor =", *L.target,
                                   std::string("bred ") + L.iword + " = ", Eg));
    }
}

}  // namespace io
