// What the rooms of comm share among themselves (not for the rest of the
// model): the counted wait's clock, the uncounted wait, the node's
// communicator and the bell of process 0's node.
#pragma once

#include <mpi.h>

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

// The wait itself, uncounted (wait.cpp).
int wait_raw(int n, MPI_Request* rq, MPI_Status* st = MPI_STATUSES_IGNORE);

// The processes that share this process's node, in the order of their world
// ranks (world rank 0 first on its node); the caller frees it (grid.cpp).
MPI_Comm node_comm();

// The bell of process 0's node, made by init_comm (wait.cpp).
void make_node_bell();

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
