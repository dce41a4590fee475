// The halo mailboxes of the node (detail.hpp): four boxes a process, one for
// each side, in one shared-memory window of the node, each with the count of
// the stages posted into it (bumped by its writer) and of those taken from
// it (bumped by its reader).  A wait tests the counts and yields between
// tests, as the messages' wait does, and after a while sleeps between them.
#include <mpi.h>

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "comm.hpp"
#include "comm/detail.hpp"
#include "var.hpp"

namespace comm {

using var::mpicomm;
using detail::neighbour, detail::opposite;

namespace {

constexpr int sides = 4;

// A box's two counts, each on a cache line of its own.
struct alignas(64) Count {
    std::uint64_t n;
};
struct Head {
    Count posted, taken;
};

struct Mailboxes {
    bool on = false;
    MPI_Win win = MPI_WIN_NULL;
    Head* heads = nullptr;   // [rank][side]
    double* boxes = nullptr;  // [rank][side][box_values]
    // this process's own counts: stages posted toward each side, and taken
    // from the neighbour on each side
    std::uint64_t posted[sides] = {}, taken[sides] = {};
};
Mailboxes mail;

int index(Side s) { return static_cast<int>(s); }

Head& head(int rank, Side s) { return mail.heads[sides * rank + index(s)]; }
double* box(int rank, Side s) {
    return mail.boxes + (static_cast<std::size_t>(sides) * rank + index(s)) * detail::box_values;
}

std::uint64_t load(const Count& c) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(c.n))
        .load(std::memory_order_acquire);
}
void store(Count& c, std::uint64_t v) {
    std::atomic_ref<std::uint64_t>(c.n).store(v, std::memory_order_release);
}

// Tests `ready` and yields the core between tests, as the messages' wait
// does; after yield_for seconds it sleeps a slice between tests, and lets
// MPI progress whatever else it holds.
template <typename Ready>
void wait_until(Ready ready) {
    if (ready()) return;
    const double t0 = MPI_Wtime();
    while (MPI_Wtime() - t0 < detail::yield_for) {
        sched_yield();
        if (ready()) return;
    }
    for (;;) {
        nanosleep(&detail::long_slice, nullptr);
        int flag = 0;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, mpicomm.comm_cart, &flag, MPI_STATUS_IGNORE);
        if (ready()) return;
    }
}

}  // namespace

void detail::make_mailboxes() {
    MPI_Comm node = node_comm();
    int nsize = 0;
    MPI_Comm_size(node, &nsize);
    int np = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &np);
    // every process of a node takes the same branch
    if (nsize == np) {
        const std::size_t heads = sizeof(Head) * sides * np;
        const std::size_t bytes = heads + sizeof(double) * box_values * sides * np;
        std::size_t got = 0;
        void* at = node_segment(node, bytes, &mail.win, &got);
        int nrank = 0;
        MPI_Comm_rank(node, &nrank);
        if (nrank == 0) std::memset(at, 0, heads);
        MPI_Barrier(node);
        mail.heads = static_cast<Head*>(at);
        mail.boxes = reinterpret_cast<double*>(static_cast<char*>(at) + heads);
        mail.on = got >= bytes;
    }
    MPI_Comm_free(&node);
}

bool detail::mail_on() { return mail.on; }

double* detail::mail_box(Side to) {
    const Count& taken = head(mpicomm.myid, to).taken;
    const std::uint64_t posted = mail.posted[index(to)];
    wait_until([&] { return load(taken) == posted; });
    return box(mpicomm.myid, to);
}

void detail::mail_post(Side to) {
    store(head(mpicomm.myid, to).posted, ++mail.posted[index(to)]);
}

void detail::mail_wait(const bool from[4]) {
    Timed t;
    const Count* posted[sides] = {};
    std::uint64_t want[sides] = {};
    for (int s = 0; s < sides; ++s) {
        const Side f = static_cast<Side>(s);
        if (!from[s] || neighbour(f) == MPI_PROC_NULL) continue;
        posted[s] = &head(neighbour(f), opposite(f)).posted;
        want[s] = mail.taken[s] + 1;
    }
    wait_until([&] {
        for (int s = 0; s < sides; ++s)
            if (posted[s] != nullptr && load(*posted[s]) < want[s]) return false;
        return true;
    });
}

const double* detail::mail_from(Side from) { return box(neighbour(from), opposite(from)); }

void detail::mail_taken(Side from) {
    store(head(neighbour(from), opposite(from)).taken, ++mail.taken[index(from)]);
}

}  // namespace comm
