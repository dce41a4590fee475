// The team of processes that shares the whole-grid marching solve: world
// ranks 0 .. n - 1, all on process 0's node, one per CPU that the processes
// of that node may run on.  What they share (the tiles' arrays, the segment
// tables, the residual row, the product sums and the barrier words) lives in
// one shared-memory window owned by process 0; the members after process 0
// hold their own rows of the influence tables (march_tables.cpp), with which
// they form the products, while process 0 marches and corrects.  Inside a
// solve the members meet only at barriers on the window's words (team.cpp):
// no MPI.  Where all 24 processes are on that node, each hands its tile's
// right-hand side and X to the window itself and sleeps until the team has
// solved and formed the halos (march.cpp).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm.hpp"
#include "solver/march.hpp"
#include "var.hpp"

namespace solver {

namespace {

// On 2 CPUs a team of 2 left one process with all the tables (274 MB); with
// 4 members the largest process took 208 MB and the step was no dearer.
constexpr int min_team = 4;

// The team's size: the CPUs that the processes of process 0's node may run
// on (their affinities), but at least four, so that the members that hold
// the tables (all but process 0) hold a third of them at most; at most the
// node's processes and 24, and no more than the leading world ranks 0, 1,
// ... that the node holds, and one (process 0 alone) where the processes are
// not all on process 0's node; or the forced size OCEAN_MARCH_TEAM (a
// benchmark setting), within the same bounds.
// Process 0 alone knows the affinities; every process gets the size.
int team_size(const std::vector<int>& node_ranks) {
    const std::vector<int> all = comm::node_cpus();
    int n = 1;
    if (var::mpicomm.myid == 0) {
        int lead = 0;  // ranks 0 .. lead - 1 are on process 0's node
        while (lead < static_cast<int>(node_ranks.size()) && node_ranks[lead] == lead) ++lead;
        const int most = std::min(lead, cnst::ng0);
        n = std::max(static_cast<int>(all.size()), min_team);
        // Across nodes process 0 solves alone: on 2 CPUs a team there took
        // 100 s a solve beside the other node's processes waiting in slices.
        if (static_cast<int>(node_ranks.size()) != cnst::ng0) n = 1;
        forced_team_size("OCEAN_MARCH_TEAM", 1, n);
        if (n > 0) n = std::clamp(n, 1, std::max(most, 1));
    }
    comm::broadcast(&n);
    if (n < 0) {
        const char* e = std::getenv("OCEAN_MARCH_TEAM");
        march_fail(std::string("OCEAN_MARCH_TEAM=") + (e ? e : "") +
                   " is not a team size from 1 to 24");
    }
    return n;
}

}  // namespace

void start_march_team() {
    static bool started = false;
    if (started) return;
    started = true;
    const comm::NodeWindow win = comm::node_window(sizeof(MarchShared));
    const int n = team_size(win.ranks);
    const int me = var::mpicomm.myid;
    if (me < n)
        bind_march_grid(march_grid, *static_cast<MarchShared*>(win.base), me, n);
    else
        march_grid.n = n;  // for the cut of the tables among the members
    // All 24 on one node (so every process sees it): the tiles go through the
    // window, each with its neighbours (seen by process 0 through the count of
    // the first tiles handed in).
    if (static_cast<int>(win.ranks.size()) == cnst::ng0 && win.base != nullptr &&
        win.bytes >= sizeof(MarchShared)) {
        march_grid.tiles = static_cast<MarchShared*>(win.base);
        const auto& m = var::mpicomm;
        const int ranks[4] = {m.nbr_e, m.nbr_w, m.nbr_n, m.nbr_s};
        for (int d = 0; d < 4; ++d)
            march_grid.tiles->nbr[me][d] = ranks[d] == MPI_PROC_NULL ? -1 : ranks[d];
    }
}

}  // namespace solver
