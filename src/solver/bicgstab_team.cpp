// The team of processes of process 0's node that shares the BiCGSTAB solves.
//
// Where all 24 processes run on process 0's node, a solve by messages hands
// every core between its processes at each of the iteration's five waits:
// the arithmetic between two waits is some microseconds a tile.  Here every
// process puts its tile's operator, factors, right-hand side and X into one
// shared-memory window and sleeps; the team (world ranks 0 .. n - 1, one per
// CPU that the node's processes may run on) iterates on all 24 tiles, each
// member on its share, meeting at barriers on the window's words, with the
// halo edges taken from the neighbouring tiles' planes and every sum formed
// from the tiles' local sums in the reductions' order.  Each tile gets the
// operations the process of that tile would have made, in the same order, so
// the result is the solve by messages bit for bit, whatever the team's size.
// Then every process takes its X back.  No MPI inside a solve.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm.hpp"
#include "solver/bicgstab.hpp"
#include "solver/team.hpp"
#include "util.hpp"
#include "var.hpp"

namespace solver {

namespace {

using cnst::Tile2;
using Word = std::atomic_ref<std::uint32_t>;
constexpr int ntiles = cnst::ng0;

// One tile's arrays as its process holds them, and its neighbours (world
// ranks; -1 beyond a wall).
struct Slot {
    CoefAB AB;
    CoefAL AL;
    CoefAC AC;
    CoefAR AR;
    CoefAT AT;
    FactorCB cb;
    FactorCL cl;
    FactorCC cc;
    FactorCR cr;
    FactorCT ct;
    Coef S;
    Tile2 X, R, RES0, PV, APV, SV, ASV, MPV, MSV;
    int east, west, north, south;
};

// The window: the tiles, their local sums (two sets in turn: a sum may follow
// the last one without a barrier between them, and a member may still be
// reading the last one's), the barrier words (`go` counts the solves done),
// the count of tiles handed in (over all solves) and the iterations of the
// last solve.  Plain values: it is cleared, not constructed.
struct Shared {
    Slot tile[ntiles];
    double part[2][2 * ntiles];
    TeamWords words;
    alignas(64) std::uint32_t handed;
    alignas(64) int iterations;
};

struct Team {
    Shared* sh = nullptr;
    int n = 0;            // members; 0: no team
    int member = -1;      // this process's place in it, -1: not a member
    std::uint32_t solves = 0;
    std::uint32_t sums = 0;       // sums formed, for the set of local sums in turn
    std::vector<BicgTile> tiles;  // the member's tiles, in its own mapping of the window
    std::vector<int> ids;         // their tile numbers (world ranks)
};

Team team;

BicgTile planes(Slot& s) {
    return {&s.AB, &s.AL, &s.AC, &s.AR, &s.AT, &s.cb, &s.cl, &s.cc, &s.cr, &s.ct, &s.S,
            &s.X,  &s.R,  &s.RES0, &s.PV, &s.APV, &s.SV, &s.ASV, &s.MPV, &s.MSV};
}

// The team's size: one member per CPU that the processes of process 0's node
// may run on, at most 24; none unless all 24 processes are on that node;
// OCEAN_BICG_TEAM=N (a benchmark setting, 0 for the solve by messages) forces
// N there.  Process 0 decides, every process gets it.
int team_size(const std::vector<int>& node_ranks) {
    const std::vector<int> cpus = comm::node_cpus();
    int n = 0;
    if (var::mpicomm.myid == 0) {
        int np = 0;
        MPI_Comm_size(var::mpicomm.comm_cart, &np);
        const bool all_here = np == ntiles && static_cast<int>(node_ranks.size()) == ntiles;
        n = all_here ? std::clamp(static_cast<int>(cpus.size()), 1, ntiles) : 0;
        if (forced_team_size("OCEAN_BICG_TEAM", 0, n) && n > 0 && !all_here) n = 0;
    }
    comm::broadcast(&n);
    if (n < 0) {
        const char* e = std::getenv("OCEAN_BICG_TEAM");
        util::out0(std::string(" p_bicgstab_le: OCEAN_BICG_TEAM=") + (e ? e : "") +
                   " is not a team size from 0 to 24");
        util::stop(1);
    }
    return n;
}

}  // namespace

void start_bicgstab_team() {
    static bool started = false;
    if (started) return;
    started = true;
    // Not cleared by process 0, which would then hold every page of it: each
    // process clears its own tile, process 0 the words, before any solve.
    const comm::NodeWindow win = comm::node_window(sizeof(Shared), false);
    team.n = team_size(win.ranks);
    // (the window is made once, by the first caller: it must hold the team's)
    if (team.n == 0 || win.bytes < sizeof(Shared)) {
        team.n = 0;
        return;
    }
    team.sh = static_cast<Shared*>(win.base);
    const int me = var::mpicomm.myid;
    std::memset(static_cast<void*>(&team.sh->tile[me]), 0, sizeof(Slot));
    if (me == 0) {
        unsigned char* const words = reinterpret_cast<unsigned char*>(&team.sh->part);
        unsigned char* const end = reinterpret_cast<unsigned char*>(team.sh + 1);
        std::memset(words, 0, static_cast<std::size_t>(end - words));
    }
    comm::barrier();
    if (me >= team.n) return;
    team.member = me;
    // member k works on tiles 24 k / n .. 24 (k + 1) / n - 1
    for (int t = ntiles * me / team.n; t < ntiles * (me + 1) / team.n; ++t) {
        team.tiles.push_back(planes(team.sh->tile[t]));
        team.ids.push_back(t);
    }
}

namespace {

// A member of the team on its tiles.
class Member final : public BicgWorker {
public:
    int tiles() override { return static_cast<int>(team.tiles.size()); }
    BicgTile& tile(int t) override { return team.tiles[t]; }

    void product(BicgPlane q, BicgPlane y) override {
        sync();  // q of every tile is complete
        for (std::size_t k = 0; k < team.tiles.size(); ++k) {
            const BicgTile& p = team.tiles[k];
            edges(team.ids[k], q);
            product_whole(p, *(p.*q), *(p.*y));
        }
    }

    void sum(const double* local, double* global, int n) override {
        double* part = team.sh->part[team.sums++ % 2];
        for (std::size_t k = 0; k < team.ids.size(); ++k)
            for (int e = 0; e < n; ++e) part[n * team.ids[k] + e] = local[n * k + e];
        sync();
        comm::sum_in_order(part, ntiles, n, global);
    }

    void halo_of_x() override {
        Shared& sh = *team.sh;
        sync();  // every X is final
        for (int t : team.ids) {
            Slot& s = sh.tile[t];
            if (s.east >= 0)
                for (int j = 1; j <= 50; ++j) s.X(82, j) = sh.tile[s.east].X(2, j);
            if (s.west >= 0)
                for (int j = 1; j <= 50; ++j) s.X(1, j) = sh.tile[s.west].X(81, j);
        }
        sync();  // the halo columns are in, the rows carry them
        for (int t : team.ids) {
            Slot& s = sh.tile[t];
            if (s.north >= 0)
                for (int i = 1; i <= 82; ++i) s.X(i, 50) = sh.tile[s.north].X(i, 2);
            if (s.south >= 0)
                for (int i = 1; i <= 82; ++i) s.X(i, 1) = sh.tile[s.south].X(i, 49);
        }
        sync();
    }

private:
    static void sync() { team_sync(team.sh->words, team.n); }

    // The halo edges of plane q of tile t from its neighbours' edge rows and
    // columns, as the product's exchange brings them: columns 1 and 82 of
    // rows 2 .. 49, rows 1 and 50 of columns 2 .. 81.
    static void edges(int t, BicgPlane q) {
        Shared& sh = *team.sh;
        const Slot& s = sh.tile[t];
        Tile2& f = *(planes(sh.tile[t]).*q);
        auto of = [&](int r) -> const Tile2& { return *(planes(sh.tile[r]).*q); };
        if (s.east >= 0)
            for (int j = 2; j <= 49; ++j) f(82, j) = of(s.east)(2, j);
        if (s.west >= 0)
            for (int j = 2; j <= 49; ++j) f(1, j) = of(s.west)(81, j);
        if (s.north >= 0)
            for (int i = 2; i <= 81; ++i) f(i, 50) = of(s.north)(i, 2);
        if (s.south >= 0)
            for (int i = 2; i <= 81; ++i) f(i, 1) = of(s.south)(i, 49);
    }
};

// A neighbour's world rank, -1 beyond a wall.
int rank_or_wall(int r) { return r == MPI_PROC_NULL ? -1 : r; }

}  // namespace

bool bicgstab_team_solve(const BicgTile& mine) {
    start_bicgstab_team();
    if (team.n == 0) return false;
    Shared& sh = *team.sh;
    const auto& m = var::mpicomm;
    const std::uint32_t solve = ++team.solves;

    // This process's tile into the window.
    Slot& s = sh.tile[m.myid];
    s.AB = *mine.AB;
    s.AL = *mine.AL;
    s.AC = *mine.AC;
    s.AR = *mine.AR;
    s.AT = *mine.AT;
    s.cb = *mine.cb;
    s.cl = *mine.cl;
    s.cc = *mine.cc;
    s.cr = *mine.cr;
    s.ct = *mine.ct;
    s.S = *mine.S;
    s.X = *mine.X;
    s.east = rank_or_wall(m.nbr_e);
    s.west = rank_or_wall(m.nbr_w);
    s.north = rank_or_wall(m.nbr_n);
    s.south = rank_or_wall(m.nbr_s);
    Word(sh.handed).fetch_add(1u, std::memory_order_release);

    if (team.member >= 0) {
        // every tile is in (the count of all solves so far)
        team_wait_count(sh.handed, solve * static_cast<std::uint32_t>(ntiles));
        Member w;
        const int count = bicgstab_iterate(w);
        if (team.member == 0) {
            sh.iterations = count;
            team_go(sh.words);
        }
    }
    // Member 0 marks the solve done after the team's last barrier; the others
    // sleep until then.
    team_wait_go(sh.words, solve - 1);
    *mine.X = s.X;
    bicgstat.iterations = sh.iterations;
    return true;
}

}  // namespace solver
