#include "comm.hpp"

#include <mpi.h>

#include <linux/futex.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "util.hpp"
#include "var.hpp"

namespace comm {

using namespace var;

namespace {
void make_node_bell();  // the bell of process 0's solve, below
}

void init_comm() {
    int init = 0;
    MPI_Initialized(&init);
    if (!init) mpicomm.ierr = MPI_Init(nullptr, nullptr);
    int nproc = 0;
    mpicomm.ierr = MPI_Comm_size(MPI_COMM_WORLD, &nproc);
    mpicomm.ierr = MPI_Comm_rank(MPI_COMM_WORLD, &mpicomm.myid);
    const char* stats = std::getenv("OCEAN_STEP_STATS");
    wait_stats.timed = stats && *stats && *stats != '0';
    if (nproc != cnst::ng0) {
        util::out0(util::free_line("ng0=", cnst::ng0, " is not equal to nproc=", nproc) +
                   ": the program runs on exactly " + std::to_string(cnst::ng0) + " processes");
        util::stop(1);
    }
    make_node_bell();
}

static void fmt_suffix() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d_%03d", mpicomm.myid_x % 1000, mpicomm.myid_y % 1000);
    grdglo.rsuffix.set(buf);
}

static void vector(int count, int blen, int stride, MPI_Datatype* t) {
    mpicomm.ierr = MPI_Type_vector(count, blen, stride, MPI_DOUBLE, t);
}

// The parts of mpi_grid_gen.  The sizes are the tile's (cnst): i0 x j0 points
// with the halo, ni x nj interior points, km levels, k0 interfaces.
namespace {

using cnst::i0, cnst::j0, cnst::km, cnst::k0, cnst::ni, cnst::nj, cnst::nplane;

// The Cartesian process grid (levels, process rows, process columns; periodic
// west-east), the neighbours, the row and column communicators, the suffix.
void make_process_grid() {
    auto& m = mpicomm;
    int dims[3] = {1, cnst::npy, cnst::npx};
    m.ierr = MPI_Dims_create(cnst::ng0, 3, dims);
    int periods[3] = {0, 0, 1};
    // No reordering: rank-0 printing, broadcasts rooted at myid 0 and the layout
    // "rank 4 y + x" need the Cartesian rank to be the world rank.
    m.ierr = MPI_Cart_create(MPI_COMM_WORLD, 3, dims, periods, 0, &m.comm_cart);
    m.ierr = MPI_Cart_shift(m.comm_cart, 2, 1, &m.nbr_w, &m.nbr_e);
    m.ierr = MPI_Cart_shift(m.comm_cart, 1, 1, &m.nbr_s, &m.nbr_n);
    int keepx[3] = {0, 0, 1};
    int keepy[3] = {0, 1, 0};
    m.ierr = MPI_Cart_sub(m.comm_cart, keepx, &m.comm_x);
    m.ierr = MPI_Cart_sub(m.comm_cart, keepy, &m.comm_y);
    m.ierr = MPI_Comm_rank(m.comm_x, &m.myid_x);
    m.ierr = MPI_Comm_rank(m.comm_y, &m.myid_y);
    fmt_suffix();
}

// The vector datatypes of the halo exchanges, a pair at a time: both
// created, then both committed.
void make_datatypes() {
    auto& m = mpicomm;
    auto& t = mpi_vtype.mpi_vtype;
    struct Vec {
        MPI_Datatype* type;
        int count, blen, stride;
    };
    constexpr int col3d = km * j0;    // a column of a tile field, all levels (2000)
    constexpr int yp_plane = i0 * (j0 + 1);  // the plane of YP, rows 0..50 (4182)
    const Vec pairs[6][2] = {
        {{&t(vt_col2d_r4), j0, 1, i0}, {&t(vt_row2d_r4), 1, i0, j0}},
        {{&t(vt_col3d), col3d, 1, i0}, {&t(vt_row3d), km, i0, nplane}},
        {{&t(vt_col2d_r8), j0, 1, i0}, {&t(vt_row2d_r8), 1, i0, nplane}},
        {{&t(vt_col83), j0, 1, i0 + 1}, {&t(vt_row83), 1, i0, yp_plane}},
        {{&m.type3d_ew, col3d, 1, i0}, {&m.type3d_ns, km, i0, nplane}},
        {{&m.type2d_ew, j0, 1, i0}, {&m.type2d_ns, 1, i0, nplane}},
    };
    for (const auto& pair : pairs) {
        for (const Vec& v : pair) vector(v.count, v.blen, v.stride, v.type);
        for (const Vec& v : pair) m.ierr = MPI_Type_commit(v.type);
    }
}

// The offsets of the slots of the packed exchange buffers (a tile column or
// row of all levels per slot) and the range of north-face rows the process
// computes (none on the walls).
void make_slots_and_faces() {
    auto& m = mpicomm;
    for (int i = 1; i <= 14; ++i) {
        m.NPX(i) = km * j0 * (i - 1) + 1;
        m.NPY(i) = km * i0 * (i - 1) + 1;
    }
    if (m.myid_y == 0) {
        m.jv_start = 2;
        m.jv_end = 49;
    } else if (m.myid_y == cnst::north_row) {
        m.jv_start = 1;
        m.jv_end = 48;
    } else {
        m.jv_start = 1;
        m.jv_end = 49;
    }
}

// The file windows of the process's interior tile: dimension lengths and
// start/count in the library's order (pnetcdf) and in the model's (pnetcdf2).
void make_file_windows() {
    auto& m = mpicomm;
    const long long x0 = static_cast<long long>(ni) * m.myid_x + 1;
    const long long y0 = static_cast<long long>(nj) * m.myid_y + 1;
    auto& p = pnetcdf;
    const long long nn[6] = {km, cnst::jmt, cnst::imt, cnst::nmonth, k0, 1};
    for (int i = 1; i <= 6; ++i) p.NN(i) = nn[i - 1];
    p.KSTA3(1) = 1; p.KSTA3(2) = y0; p.KSTA3(3) = x0;
    p.KCNT3(1) = km; p.KCNT3(2) = nj; p.KCNT3(3) = ni;
    p.KSTAM(1) = 1; p.KSTAM(2) = y0; p.KSTAM(3) = x0;
    p.KCNTM(1) = cnst::nmonth; p.KCNTM(2) = nj; p.KCNTM(3) = ni;
    p.KSTA2(1) = y0; p.KSTA2(2) = x0;
    p.KCNT2(1) = nj; p.KCNT2(2) = ni;
    p.KSTA1 = 1;
    p.KCNT1 = 1;
    auto& q = pnetcdf2;
    q.ISTA3(1) = x0; q.ISTA3(2) = y0; q.ISTA3(3) = 1;
    q.ICNT3(1) = ni; q.ICNT3(2) = nj; q.ICNT3(3) = km;
    q.ISTAM(1) = x0; q.ISTAM(2) = y0; q.ISTAM(3) = 1;
    q.ICNTM(1) = ni; q.ICNTM(2) = nj; q.ICNTM(3) = cnst::nmonth;
    q.ISTA2(1) = x0; q.ISTA2(2) = y0;
    q.ICNT2(1) = ni; q.ICNT2(2) = nj;
    q.ICNTW(1) = ni; q.ICNTW(2) = nj; q.ICNTW(3) = k0;
}

}  // namespace

void mpi_grid_gen() {
    make_process_grid();
    make_datatypes();
    make_slots_and_faces();
    make_file_windows();
}

void mpi_grid2d_gen() {
    auto& m = mpicomm;
    int dims[2] = {4, 6};
    int periods[2] = {1, 0};
    m.ierr = MPI_Cart_create(MPI_COMM_WORLD, 2, dims, periods, 0, &m.comm_2d);
    m.ierr = MPI_Cart_shift(m.comm_2d, 0, 1, &m.nbr_w, &m.nbr_e);
    m.ierr = MPI_Cart_shift(m.comm_2d, 1, 1, &m.nbr_s, &m.nbr_n);
    int keepx[2] = {1, 0};
    int keepy[2] = {0, 1};
    m.ierr = MPI_Cart_sub(m.comm_2d, keepx, &m.comm_x);
    m.ierr = MPI_Cart_sub(m.comm_2d, keepy, &m.comm_y);
    m.ierr = MPI_Comm_rank(m.comm_x, &m.myid_x);
    m.ierr = MPI_Comm_rank(m.comm_y, &m.myid_y);
    fmt_suffix();
}

void finalize_comm() {}

double wall_clock() { return MPI_Wtime(); }

double cpu_clock() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1.0e-9 * static_cast<double>(ts.tv_nsec);
}

namespace {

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

}  // namespace

namespace {

// The size of a bell's window: a cache line of its own.
constexpr int bell_bytes = 64;

}  // namespace

namespace {

// The processes that share this process's node, in the order of their world
// ranks (world rank 0 first on its node); the caller frees it.
MPI_Comm node_comm() {
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, mpicomm.myid, MPI_INFO_NULL, &node);
    return node;
}

}  // namespace

namespace {

// Tests for `poll` seconds, then sleeps `slice` between tests.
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

// The wait itself, uncounted: MPI's own, which polls until it is done (with
// yield_when_idle it yields between tests).
int wait_raw(int n, MPI_Request* rq, MPI_Status* st = MPI_STATUSES_IGNORE) {
    return MPI_Waitall(n, rq, st);
}

}  // namespace

int wait_all(int n, MPI_Request* rq, MPI_Status* st) {
    Timed t;
    return wait_raw(n, rq, st);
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

}  // namespace

namespace {

constexpr int tag_gather = 101, tag_result = 102;

// The values of all processes of comm_cart gathered to process 0 (`all`,
// process r at r * bytes), `combine`(all, processes, result) run there, its
// `bytes` of result sent back into `result` on every process.  Zero bytes make a barrier.  The status of the
// last wait is returned.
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
template <typename T, typename Op>
int reduce_in_order(const T* local, T* global, int n, Op op) {
    const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(n);
    static std::vector<T> tmp;
    if (tmp.size() < static_cast<std::size_t>(n)) tmp.resize(n);
    T* out = tmp.data();
    const auto combine = [n, op](const unsigned char* all, int np, void* res) {
        T* acc = static_cast<T*>(res);
        std::memcpy(acc, all + (np - 1) * n * sizeof(T), n * sizeof(T));
        for (int r = np - 2; r >= 0; --r) {
            const T* x = reinterpret_cast<const T*>(all + r * n * sizeof(T));
            for (int e = 0; e < n; ++e) acc[e] = op(acc[e], x[e]);
        }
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

void sendrecv(const double* send, int dest, double* recv, int source, MPI_Datatype type) {
    auto& m = mpicomm;
    MPI_Request rq[2];
    MPI_Status st[2];
    MPI_Irecv(recv, 1, type, source, 1, m.comm_cart, &rq[0]);
    MPI_Isend(send, 1, type, dest, 1, m.comm_cart, &rq[1]);
    m.ierr = wait_all(2, rq, st);
    m.istatus = st[0];
}

namespace {

// The bell of process 0's node: one word in a shared-memory window of the
// processes on process 0's node, which process 0 bumps (and wakes its
// sleepers) once it has posted the results of its solve.  The processes of
// that node wait out the solve asleep on it, so that they leave their cores
// to the threads that share the solve (solver/march_team.cpp) and wake
// within microseconds of its end.  Processes on other nodes wait in slices.
struct NodeBell {
    bool on = false;
    MPI_Win win = MPI_WIN_NULL;
    std::uint32_t* word = nullptr;
};
NodeBell node_bell;

void make_node_bell() {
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

std::vector<std::vector<int>> node_cpus() {
    auto& m = mpicomm;
    MPI_Comm node = node_comm();
    int nsize = 0;
    MPI_Comm_size(node, &nsize);
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) CPU_ZERO(&mine);
    std::vector<cpu_set_t> all(static_cast<std::size_t>(nsize));
    MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, 0, node);
    MPI_Comm_free(&node);
    std::vector<std::vector<int>> cpus;
    if (m.myid != 0) return cpus;
    for (const cpu_set_t& s : all) {
        std::vector<int> c;
        for (int k = 0; k < CPU_SETSIZE; ++k)
            if (CPU_ISSET(k, &s)) c.push_back(k);
        cpus.push_back(c);
    }
    return cpus;
}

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

int sendrecv2_post(const double* s1, int d1, double* r1, const double* s2, int d2, double* r2,
                   MPI_Datatype type, int tag1, int tag2, MPI_Request* rq) {
    auto& m = mpicomm;
    int bad = MPI_Irecv(r1, 1, type, d2, tag1, m.comm_cart, &rq[0]);
    bad += MPI_Irecv(r2, 1, type, d1, tag2, m.comm_cart, &rq[1]);
    bad += MPI_Isend(s1, 1, type, d1, tag1, m.comm_cart, &rq[2]);
    bad += MPI_Isend(s2, 1, type, d2, tag2, m.comm_cart, &rq[3]);
    return bad;
}

void sendrecv2(const double* s1, int d1, double* r1, const double* s2, int d2, double* r2,
               MPI_Datatype type) {
    MPI_Request rq[4];
    sendrecv2_post(s1, d1, r1, s2, d2, r2, type, 1, 2, rq);
    mpicomm.ierr = wait_all(4, rq);
}

// The one-point halo of n fields at once.  Stage one posts, for every field,
// column 2 to the west and column 81 to the east with the receives of columns
// 82 and 1, and completes them all; stage two does the same with rows 2 and
// 49 (receives into rows 50 and 1).  The rows cover the halo columns that
// stage one filled, so corners take the diagonal neighbours' values exactly
// as four paired send-receives in the order west, east, south, north would:
// within a stage no message reads what another one writes.  A field whose
// calls report an error prints `msg` once (nothing without one); the sum of
// the waits' statuses goes to mpicomm.ierr.
void exchange_halo(const Halo* hs, int n) {
    constexpr int max_fields = 16;
    auto& m = mpicomm;
    MPI_Request rq[4 * max_fields];
    int bad[max_fields] = {};
    for (int base = 0; base < n; base += max_fields) {
        const int nf = n - base < max_fields ? n - base : max_fields;
        // columns: tag 1 travels west, tag 2 east
        for (int f = 0; f < nf; ++f) {
            double* F = hs[base + f].f;
            const MPI_Datatype col = hs[base + f].col;
            bad[f] = MPI_Irecv(F + 81, 1, col, m.nbr_e, 1, m.comm_cart, &rq[4 * f]);
            bad[f] += MPI_Irecv(F + 0, 1, col, m.nbr_w, 2, m.comm_cart, &rq[4 * f + 1]);
            bad[f] += MPI_Isend(F + 1, 1, col, m.nbr_w, 1, m.comm_cart, &rq[4 * f + 2]);
            bad[f] += MPI_Isend(F + 80, 1, col, m.nbr_e, 2, m.comm_cart, &rq[4 * f + 3]);
        }
        int w = wait_all(4 * nf, rq);
        // rows: tag 1 travels south, tag 2 north
        for (int f = 0; f < nf; ++f) {
            double* F = hs[base + f].f;
            const MPI_Datatype row = hs[base + f].row;
            bad[f] += MPI_Irecv(F + 82 * 49, 1, row, m.nbr_n, 1, m.comm_cart, &rq[4 * f]);
            bad[f] += MPI_Irecv(F + 0, 1, row, m.nbr_s, 2, m.comm_cart, &rq[4 * f + 1]);
            bad[f] += MPI_Isend(F + 82, 1, row, m.nbr_s, 1, m.comm_cart, &rq[4 * f + 2]);
            bad[f] += MPI_Isend(F + 82 * 48, 1, row, m.nbr_n, 2, m.comm_cart, &rq[4 * f + 3]);
        }
        w += wait_all(4 * nf, rq);
        m.ierr = w;
        for (int f = 0; f < nf; ++f)
            if (hs[base + f].msg != nullptr && bad[f] + w != 0) util::out(hs[base + f].msg);
    }
}

void exchange_halo(double* const* fs, int n, MPI_Datatype col, MPI_Datatype row,
                   const char* msg) {
    constexpr int max_fields = 16;
    Halo hs[max_fields];
    for (int base = 0; base < n; base += max_fields) {
        const int nf = n - base < max_fields ? n - base : max_fields;
        for (int f = 0; f < nf; ++f) hs[f] = {fs[base + f], col, row, msg};
        exchange_halo(hs, nf);
    }
}

void exchange_edges_post(double* f, MPI_Request* rq) {
    auto& m = mpicomm;
    static MPI_Datatype col = MPI_DATATYPE_NULL;
    if (col == MPI_DATATYPE_NULL) {
        MPI_Type_vector(48, 1, 82, MPI_DOUBLE, &col);
        MPI_Type_commit(&col);
    }
    // element (i, j) at f + (i - 1) + 82 (j - 1); tags 1..4: west, east, south, north
    MPI_Irecv(f + 81 + 82, 1, col, m.nbr_e, 1, m.comm_cart, &rq[0]);
    MPI_Irecv(f + 0 + 82, 1, col, m.nbr_w, 2, m.comm_cart, &rq[1]);
    MPI_Irecv(f + 1 + 82 * 49, 80, MPI_DOUBLE, m.nbr_n, 3, m.comm_cart, &rq[2]);
    MPI_Irecv(f + 1, 80, MPI_DOUBLE, m.nbr_s, 4, m.comm_cart, &rq[3]);
    MPI_Isend(f + 1 + 82, 1, col, m.nbr_w, 1, m.comm_cart, &rq[4]);
    MPI_Isend(f + 80 + 82, 1, col, m.nbr_e, 2, m.comm_cart, &rq[5]);
    MPI_Isend(f + 1 + 82, 80, MPI_DOUBLE, m.nbr_s, 3, m.comm_cart, &rq[6]);
    MPI_Isend(f + 1 + 82 * 48, 80, MPI_DOUBLE, m.nbr_n, 4, m.comm_cart, &rq[7]);
}

void exchange_edges(double* f) {
    MPI_Request rq[8];
    exchange_edges_post(f, rq);
    mpicomm.ierr = wait_all(8, rq);
}

// Offsets within an (82, 50) plane: column i starts at i - 1, row j at 82 (j - 1).
// The single exchanges are the n-field ones with one field, except that the
// 2-D r4 exchange uses its own pair of slots.
void mpi_exch_3d_n(double* const* f, int n) {
    auto& t = mpi_vtype.mpi_vtype;
    exchange_halo(f, n, t(vt_col3d), t(vt_row3d), "mpi_exch_3d error");
}
void mpi_exch_2d_n(double* const* f, int n) {
    auto& t = mpi_vtype.mpi_vtype;
    exchange_halo(f, n, t(vt_col2d_r8), t(vt_row2d_r8), "mpi_exch_2d error");
}
void mpi_exch_3d_r4(double* f) { mpi_exch_3d_n(&f, 1); }
void mpi_exch_3d_r8(double* f) { mpi_exch_3d_n(&f, 1); }
void mpi_exch_2d_r8(double* f) { mpi_exch_2d_n(&f, 1); }
void mpi_exch_2d_r4(double* f) {
    auto& t = mpi_vtype.mpi_vtype;
    exchange_halo(&f, 1, t(vt_col2d_r4), t(vt_row2d_r4), "mpi_exch_2d error");
}

}  // namespace comm
