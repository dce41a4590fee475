// The waits: every exchange's counted wait (wait_all), MPI's test, yielding
// and after a while sleeping; the long
// waits of the gather to process 0 and the scatter back, which sleep in
// slices after a short poll, and the bell of process 0's node, on which the
// processes of that node wait out its solve.
#include <mpi.h>

#include <linux/futex.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "comm.hpp"
#include "comm/detail.hpp"
#include "var.hpp"

namespace comm {

using namespace var;
using detail::Timed;

namespace {

// Tests for `poll` seconds (MPI's test yields the core between tests when
// nothing arrived), then sleeps `slice` between tests.
int wait_in_slices(int n, MPI_Request* rq, MPI_Status* st, double poll, const timespec& slice) {
    int done = 0;
    int rc = MPI_Testall(n, rq, &done, st);
    if (done || rc != MPI_SUCCESS) return rc;
    const double t0 = MPI_Wtime();
    while (MPI_Wtime() - t0 < poll) {
        rc = MPI_Testall(n, rq, &done, st);
        if (done || rc != MPI_SUCCESS) return rc;
    }
    for (;;) {
        nanosleep(&slice, nullptr);
        rc = MPI_Testall(n, rq, &done, st);
        if (done || rc != MPI_SUCCESS) return rc;
    }
}

}  // namespace

// The wait itself, uncounted: MPI's test until it is done, after yield_for
// in slices of sleep.
int detail::wait_raw(int n, MPI_Request* rq, MPI_Status* st) {
    return wait_in_slices(n, rq, st, yield_for, long_slice);
}

int wait_all(int n, MPI_Request* rq, MPI_Status* st) {
    Timed t;
    return detail::wait_raw(n, rq, st);
}

namespace {

// A wait that is known to be long (the others' waiting out process 0's whole
// solve): after a short poll it sleeps between tests, so that the waiting
// processes leave the cores to the one that works.  It ends at most about a
// slice late.
int wait_sleeping(int n, MPI_Request* rq) {
    Timed t;
    static const bool slack = [] {
        // the kernel's default slack (50 us) would stretch every short sleep
        prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
        return true;
    }();
    (void)slack;
    return wait_in_slices(n, rq, MPI_STATUSES_IGNORE, 20.0e-6, timespec{0, 50000L});
}

// The size of a bell's window: a cache line of its own.
constexpr int bell_bytes = 64;

// The bell of process 0's node: one word in a shared-memory window of the
// processes on process 0's node, which process 0 bumps (and wakes its
// sleepers) once it has posted the results of its solve.  The processes of
// that node wait out the solve asleep on it, so that they leave their cores
// to the team of processes that shares the solve (solver/march_team.cpp) and wake
// within microseconds of its end.  Processes on other nodes wait in slices.
struct NodeBell {
    bool on = false;
    MPI_Win win = MPI_WIN_NULL;
    std::uint32_t* word = nullptr;
};
NodeBell node_bell;

}  // namespace

void detail::make_node_bell() {
    auto& m = mpicomm;
    MPI_Comm node = node_comm();
    int nrank = 0, leader = m.myid;
    MPI_Comm_rank(node, &nrank);
    MPI_Bcast(&leader, 1, MPI_INT, 0, node);
    void* base = nullptr;
    MPI_Win_allocate_shared(nrank == 0 ? bell_bytes : 0, 1, MPI_INFO_NULL, node, &base,
                            &node_bell.win);
    MPI_Aint size = 0;
    int disp = 0;
    void* at = nullptr;
    MPI_Win_shared_query(node_bell.win, 0, &size, &disp, &at);
    node_bell.word = static_cast<std::uint32_t*>(at);
    if (nrank == 0) std::memset(at, 0, bell_bytes);
    MPI_Barrier(node);
    MPI_Comm_free(&node);
    node_bell.on = leader == 0;
}

namespace {

std::uint32_t node_bell_count() {
    return std::atomic_ref<std::uint32_t>(*node_bell.word).load(std::memory_order_seq_cst);
}

void ring_node() {
    std::atomic_ref<std::uint32_t>(*node_bell.word).fetch_add(1u, std::memory_order_seq_cst);
    syscall(SYS_futex, node_bell.word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Tests for `poll` seconds, yielding between tests; true when done (or failed).
bool poll_for(int n, MPI_Request* rq, double poll, int& rc) {
    int done = 0;
    const double t0 = MPI_Wtime();
    for (;;) {
        rc = MPI_Testall(n, rq, &done, MPI_STATUSES_IGNORE);
        if (done || rc != MPI_SUCCESS) return true;
        if (MPI_Wtime() - t0 >= poll) return false;
        sched_yield();
    }
}

// Waits for process 0's results asleep on the node's bell, from the count
// `seen` read before the receive was posted: a ring after it is never lost.
// A short poll first; after each ring a longer one, since the message may
// take a few tests to arrive; a timeout as the net.
int wait_node_bell(int n, MPI_Request* rq, std::uint32_t seen) {
    Timed t;
    const timespec timeout{0, 2000000L};
    int rc = MPI_SUCCESS;
    double poll = 20.0e-6;
    for (;;) {
        if (poll_for(n, rq, poll, rc)) return rc;
        if (node_bell_count() == seen)
            syscall(SYS_futex, node_bell.word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
        const std::uint32_t now = node_bell_count();
        poll = now != seen ? 1.0e-3 : 20.0e-6;
        seen = now;
    }
}

}  // namespace

void gather0(const double* local, int n, double* all) {
    auto& m = mpicomm;
    MPI_Request rq;
    m.ierr = MPI_Igather(local, n, MPI_DOUBLE, all, n, MPI_DOUBLE, 0, m.comm_cart, &rq);
    m.ierr = wait_sleeping(1, &rq);
}

void scatter0(const double* all, int n, double* local) {
    auto& m = mpicomm;
    MPI_Request rq;
    const bool bell = node_bell.on;
    const std::uint32_t seen = bell ? node_bell_count() : 0u;
    m.ierr = MPI_Iscatter(all, n, MPI_DOUBLE, local, n, MPI_DOUBLE, 0, m.comm_cart, &rq);
    if (m.myid == 0 && bell) {
        // the sends posted before the ring
        int done = 0;
        MPI_Test(&rq, &done, MPI_STATUS_IGNORE);
        ring_node();
    }
    if (bell && m.myid != 0) {
        m.ierr = wait_node_bell(1, &rq, seen);
        return;
    }
    m.ierr = wait_sleeping(1, &rq);
}

}  // namespace comm
