// The team of processes that shares the whole-grid marching solve: world
// ranks 0 .. n - 1, all on process 0's node, one per CPU that the processes
// of that node may run on.  What they share (the tiles' arrays, the segment
// tables, the residual row, the product sums and the barrier words) lives in
// one shared-memory window owned by process 0; the members after process 0
// hold their own rows of the influence tables (march_tables.cpp), with which
// they form the products, while process 0 marches and corrects.  Inside a
// solve the members meet only at barriers on the window's words: no MPI.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>
#include <immintrin.h>

#include "comm.hpp"
#include "solver/march.hpp"
#include "var.hpp"

namespace solver {

namespace {

using Word = std::atomic_ref<std::uint32_t>;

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
        if (const char* e = std::getenv("OCEAN_MARCH_TEAM"); e && *e) {
            char* end = nullptr;
            const long v = std::strtol(e, &end, 10);
            n = *end == '\0' && v >= 1 && v <= cnst::ng0 ? static_cast<int>(v) : -1;
        }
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
}

namespace {

// Waits while `busy`() holds: it spins for some microseconds, then yields
// between its looks, and after 10 ms sleeps.
template <typename Busy>
void wait_while(Busy busy) {
    std::chrono::steady_clock::time_point since{};
    for (int spins = 0; busy(); ++spins) {
        if (spins < 2000) {
            _mm_pause();
        } else if (spins == 2000) {
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(10)) {
            sched_yield();
        } else {
            // as comm's waits: after a while sleep, so that the core goes to
            // processes of other scheduling groups too
            const timespec slice{0, 50000L};
            nanosleep(&slice, nullptr);
        }
    }
}

}  // namespace

// A central barrier: the last member to arrive clears the count and bumps the
// phase (release), the others wait for the bump (acquire).
void team_sync(TeamWords& w, int n) {
    if (n <= 1) return;
    Word phase(w.phase), arrived(w.arrived);
    const std::uint32_t ph = phase.load(std::memory_order_acquire);
    if (arrived.fetch_add(1u, std::memory_order_acq_rel) == static_cast<std::uint32_t>(n - 1)) {
        arrived.store(0u, std::memory_order_relaxed);
        phase.store(ph + 1u, std::memory_order_release);
        return;
    }
    wait_while([&] { return phase.load(std::memory_order_acquire) == ph; });
}

void team_wait_count(std::uint32_t& word, std::uint32_t target) {
    Word w(word);
    wait_while([&] {
        return static_cast<std::int32_t>(w.load(std::memory_order_acquire) - target) < 0;
    });
}

// The other members wait for a solve through its gather, which may take long:
// they look for some microseconds and then sleep on the word (the futex of
// shared memory: no private flag) until member 0 bumps it and wakes them.
void team_go(TeamWords& w) {
    Word(w.go).fetch_add(1u, std::memory_order_release);
    syscall(SYS_futex, &w.go, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void team_wait_go(TeamWords& w, std::uint32_t seen) {
    Word go(w.go);
    for (int spins = 0; spins < 2000; ++spins) {
        if (go.load(std::memory_order_acquire) != seen) return;
        _mm_pause();
    }
    while (go.load(std::memory_order_acquire) == seen)
        syscall(SYS_futex, &w.go, FUTEX_WAIT, seen, nullptr, nullptr, 0);
}

}  // namespace solver
