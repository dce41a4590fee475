// The threads of process 0 that share the whole-grid solve: a team of
// members 0 .. n - 1 (member 0 is the calling thread), each helper bound to a
// CPU of its own where the processes are bound, asleep between solves and
// spinning only inside one.  No MPI: the helpers never call it.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>
#include <immintrin.h>

#include "solver/march.hpp"
#include "util.hpp"

namespace solver {

namespace {

struct TeamState {
    int n = 1;
    std::vector<std::thread> helpers;
    void (*job)(void*, int) = nullptr;
    void* arg = nullptr;
    std::atomic<unsigned> go{0};      // bumped once per run
    std::atomic<int> arrived{0};      // members at the barrier
    std::atomic<unsigned> phase{0};   // bumped when all have arrived
    std::atomic<int> sleepers{0};     // members asleep on `phase`
};
TeamState team;

void helper_main(int k, std::vector<int> cpus, unsigned seen) {
    // The floating-point mode is each thread's own: set it before any work.
    util::set_fp_mode();
    if (!cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus) CPU_SET(c, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    for (;;) {
        team.go.wait(seen, std::memory_order_acquire);
        const unsigned now = team.go.load(std::memory_order_acquire);
        if (now == seen) continue;
        seen = now;
        team.job(team.arg, k);
        team_sync();
    }
}

}  // namespace

void start_team(int n, const std::vector<std::vector<int>>& cpus) {
    if (n <= team.n) return;
    for (int k = team.n; k < n; ++k) {
        std::vector<int> c = k < static_cast<int>(cpus.size()) ? cpus[k] : std::vector<int>{};
        team.helpers.emplace_back(helper_main, k, c, team.go.load());
        team.helpers.back().detach();
    }
    team.n = n;
}

int team_size() { return team.n; }

void team_sync() {
    if (team.n <= 1) return;
    const unsigned ph = team.phase.load(std::memory_order_seq_cst);
    if (team.arrived.fetch_add(1, std::memory_order_acq_rel) == team.n - 1) {
        team.arrived.store(0, std::memory_order_relaxed);
        team.phase.store(ph + 1, std::memory_order_seq_cst);
        if (team.sleepers.load(std::memory_order_seq_cst) > 0)
            syscall(SYS_futex, reinterpret_cast<unsigned*>(&team.phase), FUTEX_WAKE_PRIVATE,
                    INT_MAX, nullptr, nullptr, 0);
        return;
    }
    // A member of a solve waits some microseconds for the others: it spins,
    // and sleeps only when the wait is long (a member preempted, or more
    // members than cores).
    for (int spins = 0; spins < 4000; ++spins) {
        if (team.phase.load(std::memory_order_acquire) != ph) return;
        _mm_pause();
    }
    team.sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (team.phase.load(std::memory_order_seq_cst) == ph)
        syscall(SYS_futex, reinterpret_cast<unsigned*>(&team.phase), FUTEX_WAIT_PRIVATE, ph,
                nullptr, nullptr, 0);
    team.sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void team_run(void (*job)(void*, int), void* arg) {
    if (team.n <= 1) {
        job(arg, 0);
        return;
    }
    team.job = job;
    team.arg = arg;
    team.go.fetch_add(1, std::memory_order_release);
    team.go.notify_all();
    job(arg, 0);
    team_sync();
}

}  // namespace solver
