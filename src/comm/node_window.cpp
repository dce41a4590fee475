// The shared-memory window of process 0's node and the all-to-all exchange
// of vectors, for the team of processes that shares the marching solve.
#include <mpi.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "comm.hpp"
#include "comm/detail.hpp"
#include "var.hpp"

namespace comm {

using var::mpicomm;

void* detail::node_segment(MPI_Comm node, std::size_t bytes, MPI_Win* win, std::size_t* got) {
    // MPI places the segment where it likes (8 bytes past a 64-byte boundary
    // here): 64 bytes more, and the start taken up to the next boundary, the
    // same offset in every process (the mappings start on pages).
    constexpr std::size_t align = 64;
    int nrank = 0;
    MPI_Comm_rank(node, &nrank);
    void* base = nullptr;
    const MPI_Aint size = nrank == 0 ? static_cast<MPI_Aint>(bytes + align) : 0;
    MPI_Win_allocate_shared(size, 64, MPI_INFO_NULL, node, &base, win);
    MPI_Aint all = 0;
    int disp = 0;
    void* at = nullptr;
    MPI_Win_shared_query(*win, 0, &all, &disp, &at);
    const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(at) % align) % align;
    *got = static_cast<std::size_t>(all) - pad;
    return static_cast<char*>(at) + pad;
}

NodeWindow node_window(std::size_t bytes, bool clear) {
    static NodeWindow made;
    static bool done = false;
    if (done) return made;
    done = true;
    MPI_Comm node = detail::node_comm();
    int nrank = 0, nsize = 0, nworld = 0, leader = mpicomm.myid;
    MPI_Comm_rank(node, &nrank);
    MPI_Comm_size(node, &nsize);
    MPI_Comm_size(MPI_COMM_WORLD, &nworld);
    MPI_Bcast(&leader, 1, MPI_INT, 0, node);
    const bool ours = leader == 0;  // this node is process 0's

    // The world ranks of process 0's node, in order, to every process.
    const int on = ours ? 1 : 0;
    std::vector<int> all(static_cast<std::size_t>(nworld), 0);
    allgather(&on, 1, all.data());
    for (int r = 0; r < nworld; ++r)
        if (all[r] != 0) made.ranks.push_back(r);

    if (ours) {
        std::size_t got = 0;
        made.base = detail::node_segment(node, bytes, &made.win, &got);
        made.bytes = got;
        if (nrank == 0 && clear) std::memset(made.base, 0, bytes);
        MPI_Barrier(node);  // cleared before any process of the node reads it
    }
    MPI_Comm_free(&node);
    return made;
}

void alltoallv(const double* send, const int* scounts, const int* sdispls, double* recv,
               const int* rcounts, const int* rdispls) {
    auto& m = mpicomm;
    MPI_Request rq;
    m.ierr = MPI_Ialltoallv(send, scounts, sdispls, MPI_DOUBLE, recv, rcounts, rdispls,
                            MPI_DOUBLE, m.comm_cart, &rq);
    m.ierr = wait_all(1, &rq);
}

}  // namespace comm
