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

}  // namespace comm::detail
