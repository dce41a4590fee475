// Preconditioned BiCGSTAB solver of the surface-pressure equation: the
// iteration, the operator product with its halo exchange, the incomplete
// factorisation sweeps and the global inner product.
#include <cblas.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>

#include "comm.hpp"
#include "solver.hpp"
#include "solver/bicgstab.hpp"
#include "util.hpp"

namespace solver {

using cnst::sp;
using cnst::Tile2;
using var::mpicomm;

namespace {

// The vector updates work on whole 82 x 50 planes, halo included.
constexpr int plane_values = cnst::nplane;  // 4100

// The stop rule.  The iteration has converged when the residual norm is at
// most 1e-9 and at most 1e-3 of the initial one (single-precision constants);
// it stops unconverged after max_iterations, the same iteration on every
// process, since both tests use global sums only.
constexpr int max_iterations = 1000;
const double tol_start = sp(1.0e-7f);  // 1.0000000116860974e-07: no iteration below it
const double tol_abs = sp(1.0e-9f);    // 9.999999717180685e-10
const double tol_rel = sp(1.0e-3f);    // 0.0010000000474974513
bool converged(double rn, double r0norm) { return !(rn > tol_abs) && rn / r0norm <= tol_rel; }

// One-point halo of a tile plane as a group exchange: the two column
// messages, then the two row messages, which carry the halo columns just
// received, so the corners come from the diagonal neighbours.  Wall rows keep
// their values.  The solution's exchange at the end of a solve; the group is
// made for the plane of the first solve (again should a solve be given
// another; every process is given the same).
void exchange(Tile2& F) {
    static const Tile2* made_for = nullptr;
    static comm::Group g;
    if (made_for != &F) {
        g = comm::Group();
        g.halo(comm::box(F), 0);
        made_for = &F;
    }
    g.start();
    g.complete();
}

// Local interior sum of A1 * A2, one product at a time, rows outer.
double local_inprod(const Tile2& A1, const Tile2& A2) {
    double s = 0.0;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) s = s + A1(i, j) * A2(i, j);
    return s;
}

}  // namespace

namespace {

// Points i .. i + n - 1 of row j of the operator product: y = A q with the south,
// centre and north rows of q; the restricted pointers let the compiler use
// vector instructions (the same operations per point, in the same order).
void product_row(const double* __restrict ab, const double* __restrict al,
                 const double* __restrict ac, const double* __restrict ar,
                 const double* __restrict at, const double* __restrict qs,
                 const double* __restrict q, const double* __restrict qn, double* __restrict y,
                 int n) {
    for (int i = 0; i < n; ++i)
        y[i] = ((((ab[i] * qs[i] + al[i] * q[i - 1]) + ac[i] * q[i]) + ar[i] * q[i + 1]) +
                at[i] * qn[i]);
}

// Points i .. i + n - 1 of row j of y = A q.
void product(CoefAB& AB, CoefAL& AL, CoefAC& AC, CoefAR& AR, CoefAT& AT, Tile2& q, Tile2& y,
             int i, int j, int n) {
    product_row(&AB(i - 1, j - 1), &AL(i - 1, j - 1), &AC(i - 1, j - 1), &AR(i - 1, j - 1),
                &AT(i - 1, j), &q(i, j - 1), &q(i, j), &q(i, j + 1), &y(i, j), n);
}

}  // namespace

// Row j:
// y(i, j) = ((((AB(i - 1, j - 1) q(i, j - 1) + AL(i - 1, j - 1) q(i - 1, j))
//           + AC(i - 1, j - 1) q(i, j)) + AR(i - 1, j - 1) q(i + 1, j))
//           + AT(i - 1, j) q(i, j + 1)), i = 2..81.
// The five-point product reads no corner of q, so the halo comes in one
// stage without them; the points that need no halo value are formed while
// it travels.  No barrier: the exchange waits for exactly the values it
// needs.
void p_sqprod(CoefAB& AB, CoefAL& AL, CoefAC& AC, CoefAR& AR, CoefAT& AT, Tile2& q, Tile2& y) {
    MPI_Request rq[8];
    comm::exchange_edges_post(q.data(), rq);
    for (int j = 3; j <= 48; ++j) product(AB, AL, AC, AR, AT, q, y, 3, j, 78);
    mpicomm.ierr = comm::wait_all(8, rq);
    product(AB, AL, AC, AR, AT, q, y, 2, 2, 80);
    for (int j = 3; j <= 48; ++j) {
        product(AB, AL, AC, AR, AT, q, y, 2, j, 1);
        product(AB, AL, AC, AR, AT, q, y, 81, j, 1);
    }
    product(AB, AL, AC, AR, AT, q, y, 2, 49, 80);
}

void p_inprod(Tile2& A1, Tile2& A2, double& result) {
    result = comm::global_sum(local_inprod(A1, A2));
}

namespace {

// The forward sweep of two rows j and j + 1 at once, row j + 1 one point
// behind: point (i - 1, j + 1) needs only what points (i - 1, j) and
// (i - 2, j + 1) leave, so every value gets the operations of the row-by-row
// sweep in the same order, and the two recurrences along the rows overlap.
// North: whether row j + 1 updates row j + 2 (not on the last row).
template <bool North>
inline void forward_pair(const FactorCB& cb, const FactorCL& cl, const FactorCC& cc, Tile2& y,
                         int j) {
    y(2, j) = y(2, j) * cc(1, j - 1);
    y(3, j) = y(3, j) - cl(1, j - 1) * y(2, j);
    y(2, j + 1) = y(2, j + 1) - cb(1, j - 1) * y(2, j);
    for (int i = 3; i <= 80; ++i) {
        y(i, j) = y(i, j) * cc(i - 1, j - 1);
        y(i + 1, j) = y(i + 1, j) - cl(i - 1, j - 1) * y(i, j);
        y(i, j + 1) = y(i, j + 1) - cb(i - 1, j - 1) * y(i, j);
        const int h = i - 1;
        y(h, j + 1) = y(h, j + 1) * cc(h - 1, j);
        y(h + 1, j + 1) = y(h + 1, j + 1) - cl(h - 1, j) * y(h, j + 1);
        if (North) y(h, j + 2) = y(h, j + 2) - cb(h - 1, j) * y(h, j + 1);
    }
    y(81, j) = y(81, j) * cc(80, j - 1);
    y(81, j + 1) = y(81, j + 1) - cb(80, j - 1) * y(81, j);
    y(80, j + 1) = y(80, j + 1) * cc(79, j);
    y(81, j + 1) = y(81, j + 1) - cl(79, j) * y(80, j + 1);
    if (North) y(80, j + 2) = y(80, j + 2) - cb(79, j) * y(80, j + 1);
    y(81, j + 1) = y(81, j + 1) * cc(80, j);
    if (North) y(81, j + 2) = y(81, j + 2) - cb(80, j) * y(81, j + 1);
}

// The backward sweep of rows j and j - 1 in the same way, row j - 1 one
// point behind (to the east).  South: whether row j - 1 updates row j - 2.
template <bool South>
inline void backward_pair(const FactorCR& cr, const FactorCT& ct, Tile2& y, int j) {
    y(80, j) = y(80, j) - cr(80, j - 1) * y(81, j);
    y(81, j - 1) = y(81, j - 1) - ct(80, j - 1) * y(81, j);
    for (int i = 80; i >= 3; --i) {
        y(i - 1, j) = y(i - 1, j) - cr(i - 1, j - 1) * y(i, j);
        y(i, j - 1) = y(i, j - 1) - ct(i - 1, j - 1) * y(i, j);
        const int h = i + 1;
        y(h - 1, j - 1) = y(h - 1, j - 1) - cr(h - 1, j - 2) * y(h, j - 1);
        if (South) y(h, j - 2) = y(h, j - 2) - ct(h - 1, j - 2) * y(h, j - 1);
    }
    y(2, j - 1) = y(2, j - 1) - ct(1, j - 1) * y(2, j);
    y(2, j - 1) = y(2, j - 1) - cr(2, j - 2) * y(3, j - 1);
    if (South) y(3, j - 2) = y(3, j - 2) - ct(2, j - 2) * y(3, j - 1);
    if (South) y(2, j - 2) = y(2, j - 2) - ct(1, j - 2) * y(2, j - 1);
}

}  // namespace

// y = (L U)^-1 z on the tile's interior: L with diagonal 1/cc and the lower
// factors cl (east) and cb (north), U with unit diagonal and the upper
// factors cr (west) and ct (south).  Row by row the sweeps are
//   forward,  j = 2..49, i = 2..81:  y(i, j) *= cc; y(i + 1, j) -= cl y(i, j)
//             if i < 81; y(i, j + 1) -= cb y(i, j) if j < 49;
//   backward, j = 49..2, i = 81..2:  y(i - 1, j) -= cr y(i, j) if i > 2;
//             y(i, j - 1) -= ct y(i, j) if j > 2;
// they run here two rows at a time with the same operations in the same
// order for every value (the tests of the tile edges out of the loops).
void p_sipsqelim(FactorCB& cb, FactorCL& cl, FactorCC& cc, FactorCR& cr, FactorCT& ct, Tile2& z,
                 Tile2& y) {
    cblas_dcopy(plane_values, z.data(), 1, y.data(), 1);
    for (int j = 2; j < 48; j += 2) forward_pair<true>(cb, cl, cc, y, j);
    forward_pair<false>(cb, cl, cc, y, 48);
    for (int j = 49; j > 3; j -= 2) backward_pair<true>(cr, ct, y, j);
    backward_pair<false>(cr, ct, y, 3);
}

// Two variants of the sweeps that the model does not call.
void p_sqelim(FactorCB& F1, FactorCL& F2, FactorCC& F3, FactorCR& F4, FactorCT& F5, Tile2& z,
              Tile2& y) {
    (void)F1;
    (void)F2;
    cblas_dcopy(plane_values, z.data(), 1, y.data(), 1);
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            y(i, j) = y(i, j) * F3(i - 1, j - 1);
            if (i < 81) y(i + 1, j) = y(i + 1, j) - F4(i - 1, j - 1) * y(i, j);
            if (j < 49) y(i, j + 1) = y(i, j + 1) - F5(i - 1, j - 1) * y(i, j);
        }
    for (int j = 49; j >= 2; --j)
        for (int i = 81; i >= 2; --i) {
            y(i, j) = y(i, j) * F3(i - 1, j - 1);
            if (i > 2) y(i - 1, j) = y(i - 1, j) - F4(i - 1, j - 1) * y(i, j);
            if (j > 2) y(i, j - 1) = y(i, j - 1) - F5(i - 1, j - 1) * y(i, j);
        }
}

void p_lusqelim(FactorCB& F1, FactorCL& F2, FactorCC& F3, FactorCR& F4, FactorCT& F5, Tile2& z,
                Tile2& y) {
    cblas_dcopy(plane_values, z.data(), 1, y.data(), 1);
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            if (i < 81) y(i + 1, j) = y(i + 1, j) - F2(i - 1, j - 1) * y(i, j);
            if (j < 49) y(i, j + 1) = y(i, j + 1) - F1(i - 1, j - 1) * y(i, j);
        }
    for (int j = 49; j >= 2; --j)
        for (int i = 81; i >= 2; --i) {
            y(i, j) = y(i, j) * F3(i - 1, j - 1);
            if (i > 2) y(i - 1, j) = y(i - 1, j) - F4(i - 1, j - 1) * y(i, j);
            if (j > 2) y(i, j - 1) = y(i, j - 1) - F5(i - 1, j - 1) * y(i, j);
        }
}

namespace {

// The interior sums (A1, A2) and (B1, B2) of one tile, formed point by point
// together, rows outer.
void local_inprod2(const Tile2& A1, const Tile2& A2, const Tile2& B1, const Tile2& B2,
                   double* s) {
    s[0] = 0.0;
    s[1] = 0.0;
    for (int j = 2; j <= 49; ++j)
        for (int i = 2; i <= 81; ++i) {
            s[0] = s[0] + A1(i, j) * A2(i, j);
            s[1] = s[1] + B1(i, j) * B2(i, j);
        }
}

// A process alone on its own tile: the halos by messages, the sums over all
// processes.
class OwnTile final : public BicgWorker {
public:
    explicit OwnTile(const BicgTile& p) : p_(p) {}
    int tiles() override { return 1; }
    BicgTile& tile(int) override { return p_; }
    void product(BicgPlane q, BicgPlane y) override {
        p_sqprod(*p_.AB, *p_.AL, *p_.AC, *p_.AR, *p_.AT, *(p_.*q), *(p_.*y));
    }
    void sum(const double* local, double* global, int n) override {
        comm::global_sum(local, global, n);
    }
    void halo_of_x() override { exchange(*p_.X); }

private:
    BicgTile p_;
};

}  // namespace

void product_whole(const BicgTile& p, Tile2& q, Tile2& y) {
    for (int j = 2; j <= 49; ++j) product(*p.AB, *p.AL, *p.AC, *p.AR, *p.AT, q, y, 2, j, 80);
}

int bicgstab_iterate(BicgWorker& w) {
    double rho_old = 1.0, alpha = 1.0, omega = 1.0, rho_new = 0.0, beta = 0.0;
    int count = 0;
    const int nt = w.tiles();
    double local[2 * cnst::ng0];
    auto each = [&](auto f) {
        for (int t = 0; t < nt; ++t) f(w.tile(t));
    };
    // (A1, A2) and (B1, B2) over all tiles, in one reduction.
    auto sums2 = [&](BicgPlane a1, BicgPlane a2, BicgPlane b1, BicgPlane b2, double& ra,
                     double& rb) {
        for (int t = 0; t < nt; ++t) {
            BicgTile& p = w.tile(t);
            local_inprod2(*(p.*a1), *(p.*a2), *(p.*b1), *(p.*b2), local + 2 * t);
        }
        double r[2];
        w.sum(local, r, 2);
        ra = r[0];
        rb = r[1];
    };

    // The halo of R is never computed; a non-number left there by a failed
    // solve would otherwise reach every later solve through the wall rows.
    each([](BicgTile& p) {
        for (double& v : *p.PV) v = 0.0;
        for (double& v : *p.APV) v = 0.0;
        for (double& v : *p.R) v = 0.0;
    });
    w.product(&BicgTile::X, &BicgTile::R);
    each([](BicgTile& p) {
        Tile2& R = *p.R;
        const Coef& S = *p.S;
        for (int j = 2; j <= 49; ++j)
            for (int i = 2; i <= 81; ++i) R(i, j) = S(i - 1, j - 1) - R(i, j);
        cblas_dcopy(plane_values, R.data(), 1, p.RES0->data(), 1);
    });

    // (R, R) now and (R, RES0) of the first iteration come from the same
    // vectors at the same point: one all-reduce gives both, and so at the end
    // of every iteration.
    double rr = 0.0, rho_next = 0.0;
    sums2(&BicgTile::R, &BicgTile::R, &BicgTile::R, &BicgTile::RES0, rr, rho_next);
    const double r0norm = std::sqrt(rr);

    if (!std::isfinite(r0norm)) {
        // Nothing to iterate on: keep X as it came.
        util::out0(" p_bicgstab_le: initial residual norm is not a number; no iteration made");
    } else if (!(r0norm < tol_start)) {
        for (;;) {
            ++count;
            rho_new = rho_next;
            beta = (rho_new / rho_old) * (alpha / omega);
            each([&](BicgTile& p) {
                cblas_daxpy(plane_values, -omega, p.APV->data(), 1, p.PV->data(), 1);
                cblas_dscal(plane_values, beta, p.PV->data(), 1);
                cblas_daxpy(plane_values, 1.0, p.R->data(), 1, p.PV->data(), 1);
                p_sipsqelim(*p.cb, *p.cl, *p.cc, *p.cr, *p.ct, *p.PV, *p.MPV);
            });
            w.product(&BicgTile::MPV, &BicgTile::APV);
            for (int t = 0; t < nt; ++t) {
                BicgTile& p = w.tile(t);
                local[t] = local_inprod(*p.RES0, *p.APV);
            }
            double ra = 0.0;
            w.sum(local, &ra, 1);
            alpha = rho_new / ra;
            each([&](BicgTile& p) {
                cblas_dcopy(plane_values, p.R->data(), 1, p.SV->data(), 1);
                cblas_daxpy(plane_values, -alpha, p.APV->data(), 1, p.SV->data(), 1);
                p_sipsqelim(*p.cb, *p.cl, *p.cc, *p.cr, *p.ct, *p.SV, *p.MSV);
            });
            w.product(&BicgTile::MSV, &BicgTile::ASV);
            double tt = 0.0, ts = 0.0;
            sums2(&BicgTile::ASV, &BicgTile::ASV, &BicgTile::ASV, &BicgTile::SV, tt, ts);
            omega = ts / tt;
            each([&](BicgTile& p) {
                cblas_daxpy(plane_values, alpha, p.MPV->data(), 1, p.X->data(), 1);
                cblas_daxpy(plane_values, omega, p.MSV->data(), 1, p.X->data(), 1);
                cblas_dcopy(plane_values, p.SV->data(), 1, p.R->data(), 1);
                cblas_daxpy(plane_values, -omega, p.ASV->data(), 1, p.R->data(), 1);
            });
            sums2(&BicgTile::R, &BicgTile::R, &BicgTile::R, &BicgTile::RES0, rr, rho_next);
            rho_old = rho_new;

            const double rn = std::sqrt(rr);
            // A residual that is not a number cannot recover: stop there.
            if (!std::isfinite(rn)) {
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              " p_bicgstab_le: residual norm is not a number after %d iterations",
                              count);
                util::out0(buf);
                break;
            }
            if (converged(rn, r0norm)) break;
            if (count >= max_iterations) {
                if (rn > tol_abs) {
                    char buf[160];
                    std::snprintf(buf, sizeof buf,
                                  " p_bicgstab_le: no convergence in %d iterations, residual "
                                  "norm %.6E",
                                  count, rn);
                    util::out0(buf);
                }
                break;
            }
        }
    }
    // No closing barrier: the exchange of X waits for the values it carries.
    // The products left the corners of X's halo unrefreshed; this exchange
    // refreshes the whole halo, corners included.
    w.halo_of_x();
    return count;
}

void p_bicgstab_le(CoefAB& AB, CoefAL& AL, CoefAC& AC, CoefAR& AR, CoefAT& AT, Coef& S, Tile2& X,
                   FactorCB& cb, FactorCL& cl, FactorCC& cc, FactorCR& cr, FactorCT& ct,
                   Tile2& R, Tile2& RES0,
                   Tile2& PV, Tile2& APV, Tile2& SV, Tile2& ASV, Tile2& MPV, Tile2& MSV) {
    const BicgTile mine{&AB, &AL, &AC, &AR, &AT, &cb, &cl, &cc, &cr, &ct, &S,
                        &X,  &R,  &RES0, &PV, &APV, &SV, &ASV, &MPV, &MSV};
    if (bicgstab_team_solve(mine)) return;
    OwnTile w(mine);
    bicgstat.iterations = bicgstab_iterate(w);
}

}  // namespace solver
