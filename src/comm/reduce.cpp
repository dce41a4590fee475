// The reductions in fixed order (every value gathered to process 0,
// combined there, the result sent back), the barrier, the broadcasts, the
// agreement on a failure and the gathers on every process.
#include <mpi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "comm.hpp"
#include "comm/detail.hpp"
#include "var.hpp"

namespace comm {

using namespace var;
using detail::Timed;
using detail::wait_raw;

namespace {

constexpr int tag_gather = 101, tag_result = 102;

// The values of all processes of comm_cart gathered to process 0 (`all`,
// process r at r * bytes), `combine`(all, processes, result) run there, its
// `bytes` of result sent back into `result` on every process.  Zero bytes
// make a barrier.  The status of the last wait is returned.
template <typename Combine>
int gather_combine_return(const void* local, std::size_t bytes, void* result, Combine combine) {
    auto& m = mpicomm;
    const int b = static_cast<int>(bytes);
    int np = 1, me = 0;
    MPI_Comm_size(m.comm_cart, &np);
    MPI_Comm_rank(m.comm_cart, &me);
    if (me == 0) {
        static std::vector<unsigned char> all;
        static std::vector<MPI_Request> rq;
        if (all.size() < np * bytes) all.resize(np * bytes);
        if (rq.size() < static_cast<std::size_t>(np)) rq.resize(np);
        for (int r = 1; r < np; ++r)
            MPI_Irecv(all.data() + r * bytes, b, MPI_BYTE, r, tag_gather, m.comm_cart, &rq[r - 1]);
        if (bytes) std::memcpy(all.data(), local, bytes);
        int rc = wait_raw(np - 1, rq.data());
        combine(all.data(), np, result);
        for (int r = 1; r < np; ++r)
            MPI_Isend(result, b, MPI_BYTE, r, tag_result, m.comm_cart, &rq[r - 1]);
        rc += wait_raw(np - 1, rq.data());
        return rc;
    }
    MPI_Request rq[2];
    MPI_Irecv(result, b, MPI_BYTE, 0, tag_result, m.comm_cart, &rq[0]);
    MPI_Isend(local, b, MPI_BYTE, 0, tag_gather, m.comm_cart, &rq[1]);
    return wait_raw(2, rq);
}

// The reduction's own order: the values of the last process first, then
// each lower one combined into them, acc = op(acc, x) as MPI's linear
// reduction does (sum: acc + x; max: acc > x ? acc : x; min: acc < x ? acc : x).
// The n values of process r are at all + r n.
template <typename T, typename Op>
void combine_in_order(const T* all, int np, int n, Op op, T* acc) {
    std::memcpy(acc, all + static_cast<std::size_t>(np - 1) * n, n * sizeof(T));
    for (int r = np - 2; r >= 0; --r) {
        const T* x = all + static_cast<std::size_t>(r) * n;
        for (int e = 0; e < n; ++e) acc[e] = op(acc[e], x[e]);
    }
}

template <typename T, typename Op>
int reduce_in_order(const T* local, T* global, int n, Op op) {
    const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(n);
    static std::vector<T> tmp;
    if (tmp.size() < static_cast<std::size_t>(n)) tmp.resize(n);
    T* out = tmp.data();
    const auto combine = [n, op](const unsigned char* all, int np, void* res) {
        // the gathered bytes hold T values at their alignment (a vector's)
        combine_in_order(reinterpret_cast<const T*>(all), np, n, op, static_cast<T*>(res));
    };
    const int rc = gather_combine_return(local, bytes, out, combine);
    std::memcpy(global, out, bytes);
    return rc;
}

}  // namespace

void barrier() {
    Timed t;
    mpicomm.ierr = gather_combine_return(nullptr, 0, nullptr, [](const unsigned char*, int, void*) {});
}

// Every global reduction: the values gathered to process 0, combined there
// in the fixed order of MPI's linear reduction (the launcher's choice for
// the all-reduce, which the model's sums rely on), the result sent back.
namespace {

template <typename T>
T add(T a, T b) { return a + b; }
template <typename T>
T max_of(T a, T b) { return a > b ? a : b; }
template <typename T>
T min_of(T a, T b) { return a < b ? a : b; }

template <typename T, typename Op>
void reduce_n(const T* local, T* global, int n, Op op) {
    Timed t;
    mpicomm.ierr = reduce_in_order(local, global, n, op);
}
template <typename T, typename Op>
T reduce(T local, Op op) {
    T global{};
    reduce_n(&local, &global, 1, op);
    return global;
}

}  // namespace

double global_sum(double local) { return reduce(local, add<double>); }
void sum_in_order(const double* all, int np, int n, double* out) {
    combine_in_order(all, np, n, add<double>, out);
}
int global_sum(int local) { return reduce(local, add<int>); }
double global_max(double local) { return reduce(local, max_of<double>); }
double global_min(double local) { return reduce(local, min_of<double>); }
long long global_min(long long local) { return reduce(local, min_of<long long>); }
void global_sum(const double* local, double* global, int n) {
    reduce_n(local, global, n, add<double>);
}
void global_sum(const long long* local, long long* global, int n) {
    reduce_n(local, global, n, add<long long>);
}
void global_sum(const std::uint64_t* local, std::uint64_t* global, int n) {
    reduce_n(local, global, n, add<std::uint64_t>);
}
void global_max(const double* local, double* global, int n) {
    reduce_n(local, global, n, max_of<double>);
}
void global_max(const long long* local, long long* global, int n) {
    reduce_n(local, global, n, max_of<long long>);
}
void global_min(const long long* local, long long* global, int n) {
    reduce_n(local, global, n, min_of<long long>);
}

// The least value, and of the processes that hold it the lowest rank.
ValueRank global_minloc(int value) {
    return reduce(ValueRank{value, mpicomm.myid}, [](ValueRank acc, ValueRank x) {
        if (x.value < acc.value) return x;
        if (x.value == acc.value && x.rank < acc.rank) acc.rank = x.rank;
        return acc;
    });
}

void broadcast(int* buf, int n) {
    auto& m = mpicomm;
    Timed t;
    m.ierr = MPI_Bcast(buf, n, MPI_INT, 0, m.comm_cart);
}
void broadcast(double* buf, int n) {
    auto& m = mpicomm;
    Timed t;
    m.ierr = MPI_Bcast(buf, n, MPI_DOUBLE, 0, m.comm_cart);
}
void broadcast(std::string& text) {
    int n = static_cast<int>(text.size());
    broadcast(&n);
    text.resize(static_cast<std::size_t>(n));
    if (n > 0) {
        auto& m = mpicomm;
        Timed t;
        m.ierr = MPI_Bcast(text.data(), n, MPI_CHAR, 0, m.comm_cart);
    }
}

bool any_failed(bool failed) { return reduce(failed ? 1 : 0, max_of<int>) != 0; }

void allgather_in_place(double* all, int n) {
    auto& m = mpicomm;
    MPI_Request rq;
    m.ierr = MPI_Iallgather(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, all, n, MPI_DOUBLE, m.comm_cart,
                            &rq);
    m.ierr = wait_all(1, &rq);
}

void allgather(const int* local, int n, int* all) {
    auto& m = mpicomm;
    MPI_Request rq;
    m.ierr = MPI_Iallgather(local, n, MPI_INT, all, n, MPI_INT, m.comm_cart, &rq);
    m.ierr = wait_all(1, &rq);
}

void allgatherv(const double* local, int n, double* all, const int* counts, const int* displs) {
    auto& m = mpicomm;
    MPI_Request rq;
    m.ierr = MPI_Iallgatherv(local, n, MPI_DOUBLE, all, counts, displs, MPI_DOUBLE, m.comm_cart,
                             &rq);
    m.ierr = wait_all(1, &rq);
}

}  // namespace comm
