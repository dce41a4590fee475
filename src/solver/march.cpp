// Error-vector-propagation marching solver: the solve `rep` and its untimed
// twin `rep2`.  Its tables come from the start-up (march_setup.cpp and the
// rooms it calls, listed in march.hpp); docs/marching.md derives them.
//
// The 72 segments of the grid are marched and corrected one after the other,
// each needing the last one's result: spread over the tiles that is a chain
// of some 650 messages in a row.  So every tile's right-hand side and X go to
// process 0, which solves the whole grid as the tiles would (march_grid.cpp)
// with the team of processes of its node that shares the solve through
// shared memory (march_team.cpp), and each tile gets its X back.  Where all
// 24 processes are on process 0's node they hand their tiles to the shared
// window and take X back from it, halo included; across nodes the tiles are
// gathered to process 0 and scattered back, and the halo exchanged: two waits
// and the halo exchange.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm.hpp"
#include "solver/march.hpp"
#include "var.hpp"

namespace solver {

using namespace var;

namespace {

using RinvT = decltype(Sevp::RINV);
using Rinv1T = decltype(Sevp::RINV1);
using Dum0T = decltype(Sevp::DUM0);
using EpartT = decltype(Sevp::EPART);
using Dum2T = decltype(Sevp::DUM2);
using EallT = decltype(Sevp::EALL);
using IeT = decltype(Sevp::IE);

constexpr int ns = cnst::ntile;  // values of S
constexpr int nx = 82 * 50;  // values of X

// The solve of both entry points; `timed` selects the timer updates of `rep`.
template <bool timed>
struct March {
    Coef& S;
    cnst::Tile2& X;

    void t_start() {
        if constexpr (timed) timer.timer(slot_march_start) = comm::wall_clock();
    }
    void t_stop() {
        if constexpr (timed) {
            auto& t = timer.timer;
            t(slot_march_comm) = (t(slot_march_comm) - t(slot_march_start)) + comm::wall_clock();
        }
    }

    // Where all 24 processes share the window: each hands its S and X in and
    // the members solve once all are in; member 0 then forms every tile's
    // halo as the exchange would and rings `done`, and each takes its X back.
    void solve_in_window(MarchShared& sh) {
        auto& m = mpicomm;
        MarchGrid& g = march_grid;
        const std::uint32_t solve = ++g.handed;
        t_start();
        sh.S[m.myid] = S;
        sh.X[m.myid] = X;
        std::atomic_ref<std::uint32_t>(sh.handed).fetch_add(1u, std::memory_order_release);
        if (g.k == 0) team_wait_count(sh.handed, solve * static_cast<std::uint32_t>(cnst::ng0));
        t_stop();
        march_grid_solve(g);
        if (g.k == 0) {
            halo_of_tiles(sh);
            team_go(sh.done);
        }
        t_start();
        team_wait_go(sh.done, solve - 1);
        X = sh.X[m.myid];
        t_stop();
    }

    void solve() {
        auto& m = mpicomm;
        if constexpr (timed) timer.timer(slot_solve_start) = comm::wall_clock();
        if (march_grid.tiles != nullptr) {
            solve_in_window(*march_grid.tiles);
            return;
        }
        static double mine[ns + nx];
        static std::vector<double> all;
        if (m.myid == 0 && all.empty()) all.resize(static_cast<std::size_t>(cnst::ng0) * (ns + nx));
        std::memcpy(mine, S.data(), ns * sizeof(double));
        std::memcpy(mine + ns, X.data(), nx * sizeof(double));
        t_start();
        comm::gather0(mine, ns + nx, all.data());
        t_stop();
        MarchGrid& g = march_grid;
        if (m.myid == 0)
            for (int r = 0; r < cnst::ng0; ++r) {
                const double* a = all.data() + static_cast<std::size_t>(r) * (ns + nx);
                std::memcpy(g.S[r].data(), a, ns * sizeof(double));
                std::memcpy(g.X[r].data(), a + ns, nx * sizeof(double));
            }
        // the team's members (process 0 and, in a team, the first processes
        // of its node) solve; the others wait in the scatter
        march_grid_solve(g);
        if (m.myid == 0)
            for (int r = 0; r < cnst::ng0; ++r)
                std::memcpy(all.data() + static_cast<std::size_t>(r) * nx, g.X[r].data(),
                            nx * sizeof(double));
        t_start();
        comm::scatter0(all.data(), nx, X.data());
        t_stop();

        // The halo of X from the neighbours' rows and columns, as a restart
        // rebuilds it from the interior it stores.  The next solve marches
        // from the free rows and their halo columns, and the halo the
        // products left differs from the neighbours' values in the last
        // bits: without this a restarted run would not continue the run it
        // restarts.  Wall rows keep their values.
        t_start();
        comm::mpi_exch_2d_r8(X.data());
        t_stop();
    }
};

}  // namespace

void rep(CoefAL& AL, CoefAB& AB, CoefAC& AC, CoefAR& AR, CoefAT& AT, RinvT& RINV, Rinv1T& RINV1,
         Dum0T& DUM0, EpartT& EPART, Dum2T& DUM2, EallT& EALL, Coef& S, cnst::Tile2& X, IeT& IE) {
    // The operator and the segment tables are the team's shared copies, the
    // tables its members' rows (march_grid); the tile's own work rows are not
    // needed.
    (void)AL, (void)AB, (void)AC, (void)AR, (void)AT, (void)RINV, (void)RINV1, (void)DUM0;
    (void)EPART, (void)DUM2, (void)EALL, (void)IE;
    March<true>{S, X}.solve();
}

void rep2(CoefAL& AL, CoefAB& AB, CoefAC& AC, CoefAR& AR, CoefAT& AT, RinvT& RINV, Rinv1T& RINV1,
          Dum0T& DUM0, EpartT& EPART, Dum2T& DUM2, EallT& EALL, Coef& S, cnst::Tile2& X,
          IeT& IE) {
    (void)AL, (void)AB, (void)AC, (void)AR, (void)AT, (void)RINV, (void)RINV1, (void)DUM0;
    (void)EPART, (void)DUM2, (void)EALL, (void)IE;
    March<false>{S, X}.solve();
}

}  // namespace solver
