// What the rooms of comm share among themselves (not for the rest of the
// model): the counted wait's clock, the uncounted wait, the node's
// communicator and the bell of process 0's node.
#pragma once

#include <mpi.h>

#include <ctime>

#include "comm.hpp"

namespace comm::detail {

// One wait counted in wait_stats, and timed when asked for.
struct Timed {
    double w0 = 0.0, c0 = 0.0;
    Timed() {
        if (wait_stats.timed) {
            w0 = MPI_Wtime();
            c0 = cpu_clock();
        }
    }
    ~Timed() {
        ++wait_stats.waits;
        if (wait_stats.timed) {
            wait_stats.wall += MPI_Wtime() - w0;
            wait_stats.cpu += cpu_clock() - c0;
        }
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;
};

// How long an exchange's wait tests (MPI's test, or the mailboxes' counts,
// yielding the core when nothing arrived) before it sleeps between tests,
// and the sleep.  The step's waits end well within it.  A yielding wait
// leaves the core only to the processes of its own scheduling group: with
// the kernel's session groups, the processes of a job's two halves that
// share CPUs (two nodes of an emulated cluster, or two jobs on one machine)
// are two groups, and one half yielding kept the other off the CPUs for
// good (a start-up of 20 minutes and more on 2 CPUs, process 0 runnable and
// never run).  A sleeping wait leaves the core to every process.
constexpr double yield_for = 0.01;
constexpr timespec long_slice{0, 50000L};

// The wait itself, uncounted (wait.cpp).
int wait_raw(int n, MPI_Request* rq, MPI_Status* st = MPI_STATUSES_IGNORE);

// The processes that share this process's node, in the order of their world
// ranks (world rank 0 first on its node); the caller frees it (grid.cpp).
MPI_Comm node_comm();

// The bell of process 0's node, made by init_comm (wait.cpp).
void make_node_bell();

// The neighbour at side `s` of this process in comm_cart (MPI_PROC_NULL at
// a closed wall), and the side opposite `s` (group.cpp).
int neighbour(Side s);
Side opposite(Side s);

// A shared-memory window of the processes of `node`, `bytes` bytes owned by
// its first process, whose start (returned) is 64-byte aligned in each
// process; `got` receives the bytes from that start (node_window.cpp).
// Every process of `node` enters it.
void* node_segment(MPI_Comm node, std::size_t bytes, MPI_Win* win, std::size_t* got);

// The halo mailboxes (mailbox.cpp).  Where all 24 processes are on one node,
// every process has a box in the node's shared memory for each of its four
// sides, into which a stage of a halo exchange writes the values it sends
// that way, in the order of its messages; the neighbour on that side reads
// them from there into place.  Both ends of a box count the stages that
// went through it the same way, since every process runs the same
// exchanges in the same order; a box is written again only once its reader
// has taken what it held.  Made by init_comm (every process enters it).
void make_mailboxes();
// Whether the halo exchanges go through the boxes (all 24 processes on one
// node), and the values one box holds: a stage that sends more one way
// travels as messages (the same on both ends, which count the same values).
bool mail_on();
constexpr std::size_t box_values = std::size_t{1} << 16;
// The box toward `to`, once its reader has taken what it held before (a
// wait, uncounted); then mail_post(to) once its values are written.
double* mail_box(Side to);
void mail_post(Side to);
// Waits, counted as one wait, until the neighbours on the sides marked in
// `from` (west, east, south, north) have posted their boxes toward this
// process; mail_from(s) is then where the values from side s lie, and
// mail_taken(s) hands that box back to its writer.
void mail_wait(const bool from[4]);
const double* mail_from(Side from);
void mail_taken(Side from);

// Values of a strip that a message carries: `count` blocks of `blen`
// doubles, `stride` apart.  One block travels from where it lies; a strip of
// several is packed into a contiguous buffer before it is sent and unpacked
// from one when it has arrived (the transport's own packing of vector
// datatypes took a tenth of the step's CPU and needs a handshake per
// fragment between the two processes).
struct Layout {
    int count, blen, stride;
    int values() const { return count * blen; }
    bool packed() const { return count > 1 && blen != stride; }
};

inline void pack(const double* at, const Layout& l, double* to) {
    for (int b = 0; b < l.count; ++b, at += l.stride)
        for (int v = 0; v < l.blen; ++v) *to++ = at[v];
}

inline void unpack(const double* from, const Layout& l, double* at) {
    for (int b = 0; b < l.count; ++b, at += l.stride)
        for (int v = 0; v < l.blen; ++v) at[v] = *from++;
}

// The buffers of the packed strips, shared by every exchange: at least n
// doubles, kept for the run.  Each exchange is completed before the next
// one starts, which exchange_begin checks (a second exchange in flight is a
// fault of the program: it aborts); exchange_end marks the end.
double* scratch(std::size_t n);
void exchange_begin(const char* who);
void exchange_end();

}  // namespace comm::detail
