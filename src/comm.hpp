// MPI start-up, the 4 x 6 process grid, the waits, the global reductions,
// the one-point halo exchanges and the group exchanges.  The rooms of comm
// and what each holds:
//   comm/grid.cpp      start-up, the process grid and neighbours, the halo
//                      datatypes, the suffix, the start/count tables and file
//                      windows, the clocks, the node's communicator (made in
//                      that one place) and the CPUs of process 0's node
//   comm/wait.cpp      the one wait (wait_all, counted in wait_stats), the
//                      long waits of gather0/scatter0 and the bell of
//                      process 0's node
//   comm/reduce.cpp    the reductions in fixed order, the barrier, the
//                      broadcasts, any_failed and the gathers on every process
//   comm/exchange.cpp  the one-point halo exchanges mpi_exch_* and the halo
//                      without corners (exchange_edges)
//   comm/group.cpp     the group exchanges (Group)
//   comm/mailbox.cpp   the halo mailboxes of the node, through which the halo
//                      exchanges and the group exchanges travel where all
//                      24 processes share one node
//   comm/packed.cpp    the packed multi-field exchange (not used by the run)
//   comm/detail.hpp    what the rooms share among themselves
#pragma once

#include <mpi.h>

#include <array>
#include <cstdint>

#include <string>
#include <vector>

#include "cnst.hpp"

namespace comm {

void init_comm();       // MPI start-up; refuses any process count but 24
void mpi_grid_gen();    // process grid, neighbours, datatypes, suffix, start/count tables
void mpi_grid2d_gen();  // two-dimensional variant of the grid builder (not used by the run)
void finalize_comm();   // does nothing

// ---- Waiting.  One wait, MPI's own: it tests until the requests are done,
// and with the launcher's yield_when_idle a waiting process yields its core
// between tests.  Every wait of comm's exchanges goes through wait_all: the
// halo exchanges, the packed exchanges and the group exchanges, one wait per
// stage (where all 24 processes share one node, a stage of the halo and
// group exchanges waits instead on the counts of the node's mailboxes, in
// the same way: it tests, yielding between tests, and after 10 ms sleeps
// between them; also one counted wait); the reductions and the barrier
// wait through the same (uncounted) wait and count once each in wait_stats, as do the broadcasts and the
// gathers.  Only the waits known to be long, those of gather0 and scatter0,
// wait otherwise (see there).  The status of the completion is returned;
// `st` (if not MPI_STATUSES_IGNORE) receives the requests' statuses.
int wait_all(int n, MPI_Request* rq, MPI_Status* st = MPI_STATUSES_IGNORE);
// A barrier on comm_cart (through wait_all); the status goes to mpicomm.ierr.
void barrier();

// What this process's waits cost, for benchmarks: counted always, timed
// only when `timed` is set (OCEAN_STEP_STATS=1 at start-up).
struct WaitStats {
    bool timed = false;
    long long waits = 0;  // completed waits (synchronisations)
    double wall = 0.0;    // wall seconds inside them
    double cpu = 0.0;     // CPU seconds of this process inside them
};
inline WaitStats wait_stats;
// The wall clock (MPI's), s; and this thread's CPU clock, s.
double wall_clock();
double cpu_clock();

// Global reductions over comm_cart; every process enters them.  Each
// gathers the values of all processes to process 0, combines them there
// element by element in the fixed order of MPI's linear reduction (the last
// process's values first, then each lower one: acc = op(acc, x)) and sends
// the result back to every process.  So an n-value call gives each element
// the bits of a one-value call of that element, whatever n.  Each leaves the
// status of its waits in the shared status word mpicomm.ierr.
double global_sum(double local);
int global_sum(int local);
void global_sum(const double* local, double* global, int n);
void global_sum(const long long* local, long long* global, int n);
// Unsigned sums wrap modulo 2^64: exact whatever the order.
void global_sum(const std::uint64_t* local, std::uint64_t* global, int n);
double global_max(double local);
double global_min(double local);
long long global_min(long long local);
void global_max(const double* local, double* global, int n);
void global_max(const long long* local, long long* global, int n);
void global_min(const long long* local, long long* global, int n);
// The sums of a global sum formed without communication: n values of each of
// np processes (process r's at all + r n) summed element by element in the
// reductions' order, into out.  A team that holds the tiles of all processes
// sums their local values with it and gets global_sum's bits.
void sum_in_order(const double* all, int np, int n, double* out);
// The least `value` of all processes with the lowest world rank that holds it.
struct ValueRank {
    int value;
    int rank;
};
ValueRank global_minloc(int value);

// Process 0's `n` values at `buf` to every process of comm_cart; the status
// goes to mpicomm.ierr.
void broadcast(int* buf, int n = 1);
void broadcast(double* buf, int n);
// Process 0's text to every process.
void broadcast(std::string& text);

// Every process's `n` values at `local` to process 0, into `all` (process r
// at r * n; `all` is read only there), and back: process 0's `all` (process
// r at r * n) into `local` on every process.  One wait each, counted in
// wait_stats; these waits are long (the others wait out process 0's work),
// so after a 20 us poll they sleep in 50 us slices between tests; in the
// scatter the processes of process 0's node sleep instead on its bell (a
// word in their shared memory) until process 0 rings it, once it has posted
// the results.  The status goes to mpicomm.ierr.
void gather0(const double* local, int n, double* all);
void scatter0(const double* all, int n, double* local);

// The CPUs that the processes of process 0's node may run on (the union of
// their affinities, sorted), on process 0; empty elsewhere.  Every process
// enters it.
std::vector<int> node_cpus();

// The shared-memory window of the processes on process 0's node (src/comm/node_window.cpp),
// made by the first call (every process enters it; later calls return it): `bytes` bytes
// owned by process 0, cleared by it unless `clear` is false, 64-byte aligned.  `base` is
// the window's start in each process of that node (nullptr on the other nodes); `ranks`
// lists that node's world ranks in order, on every process.
struct NodeWindow {
    void* base = nullptr;
    std::size_t bytes = 0;
    std::vector<int> ranks;
    MPI_Win win = MPI_WIN_NULL;
};
NodeWindow node_window(std::size_t bytes, bool clear = true);
// Every process sends scounts[r] values at send + sdispls[r] to process r of comm_cart and
// receives rcounts[r] values from it into recv + rdispls[r].  One wait; the status goes to
// mpicomm.ierr.
void alltoallv(const double* send, const int* scounts, const int* sdispls, double* recv,
               const int* rcounts, const int* rdispls);

// Gathers on every process: each process's `n` values, process r's at
// all + r * n (in place: a process's own values are already there), or
// `counts[r]` values at all + displs[r] from `local`.  One wait each; the
// status goes to mpicomm.ierr.
void allgather_in_place(double* all, int n);
void allgather(const int* local, int n, int* all);
void allgatherv(const double* local, int n, double* all, const int* counts, const int* displs);

// Whether `failed` is true on any process: the one agreement every process
// makes before a collective step that one failed process would hang.
bool any_failed(bool failed);

// One-point halo exchange of a tile field in place (8-byte reals all four;
// the r4 and r8 forms are the same exchange).  `f` is the address of element
// (1, 1, 1) of an 82 x 50 x 40 field or (1, 1) of an 82 x 50 plane.
void mpi_exch_3d_r4(double* f);
void mpi_exch_3d_r8(double* f);
void mpi_exch_2d_r4(double* f);
void mpi_exch_2d_r8(double* f);
// The same exchange of n fields (3-D fields or planes) posted together:
// every field's west-east pair, completed, then every field's south-north
// pair; the values are those of n single exchanges in a row.
void mpi_exch_3d_n(double* const* f, int n);
void mpi_exch_2d_n(double* const* f, int n);
// The one-point halo of an 82 x 50 plane without its corners, in one stage:
// rows 2..49 of columns 2 and 81 and columns 2..81 of rows 2 and 49 to the
// four neighbours at once (columns 1 and 82, rows 1 and 50 of the halo
// receive them; the corners and the wall rows keep what they held), for a
// five-point stencil, which never reads a corner.  exchange_edges_post
// starts it into rq[0..7], comm::wait_all(8, rq) completes it.
void exchange_edges_post(double* f, MPI_Request* rq);
void exchange_edges(double* f);

// Packed multi-field halo exchange (not used by the running model).  Fields
// are passed by the address of element (1, 1, 1); a slot argument is the
// start of the field's slot in one send or receive buffer.
void combosend(const double* SBUF, int imt, int jmt, int km, double* west, int iw, double* east,
               int ie, int npy_max, int py, double* north, int jn, double* south, int js);
void comborecv(double* RBUF, int imt, int jmt, int km, const double* west, int iw,
               const double* east, int ie, int npy_max, int py, const double* north, int jn,
               const double* south, int js);
void mpi_peri_ts(double* F1, double* F2);
void mpi_peri_uv(double* F1, double* F2, double* F3, double* F4);
void mpi_peri_all(double* F1, double* F2, double* F3, double* F4, double* F5, double* F6,
                  double* F7, double* F8, double* F9, double* F10, double* F11, double* F12,
                  double* F13, double* F14);
void mpi_peri_scr(double* F1, double* F2, double* F3, double* F4);  // 82 x 50 planes

// ---- Group exchanges.  A caller registers once, in a Group, the strips of
// its fields that travel to the neighbours and where each arrives; start()
// then posts the messages of the first stage, and complete() waits for them
// and runs each further stage in turn (posted, then waited for), so that a
// stage may send what an earlier one received.  The group packs its
// strided strips (one exchange is in flight at a time: a group is completed
// before another exchange starts) and gives every message a tag of its own.
// Where all 24 processes share one node, a stage's strips go instead through
// the node's mailboxes (comm/mailbox.cpp), packed straight into them in the
// order of the messages, unless one way carries more than a box holds.
// Every process registers the same groups with the same messages in the
// same order, and starts and completes them at the same points.

// Doubles laid out as ni x nj x nk, first index fastest, whose first element
// has the indices (lo_i, lo_j) in the first two dimensions.
struct Box {
    double* at;
    int ni, nj, nk;
    int lo_i = 1, lo_j = 1;
    // the first n of the box's levels
    Box levels(int n) const { return {at, ni, nj, n, lo_i, lo_j}; }
};
// A fixed-extent array as a box: its first two dimensions and, as levels,
// all the others.
template <typename D0, typename D1, typename... Ds>
Box box(cnst::Array<double, D0, D1, Ds...>& a) {
    return {a.data(), D0::n, D1::n, (1 * ... * Ds::n), D0::lo, D1::lo};
}
// The part of a three-dimensional array at index k of its last dimension
// (a level plane of a field), as a box of one level.
template <typename D0, typename D1, typename D2>
Box slice(cnst::Array<double, D0, D1, D2>& a, int k) {
    return {&a(D0::lo, D1::lo, k), D0::n, D1::n, 1, D0::lo, D1::lo};
}

// What a message sends or receives: a column of a box (all its rows and
// levels), a row (all its columns and levels) or the whole box.
struct Strip {
    enum Kind { column, row, whole };
    double* at;
    Kind kind;
    int ni, nj, nk;  // the box's extents
    int count() const;  // values
};
Strip column(const Box& b, int i);
Strip row(const Box& b, int j);
Strip whole(const Box& b);

// Where a message goes; it arrives from the opposite side.
enum class Side { west, east, south, north };

class Group {
public:
    // A field of the group: if any of the messages given its number fail
    // (their calls or the group's waits report an error), `msg` is printed
    // once when the exchange completes; nullptr prints nothing.
    int field(const char* msg);
    // A message of stage `stage` (0 first): `send` to the neighbour at `to`,
    // and into `recv` the same number of values from the neighbour opposite.
    // At a closed wall the neighbour is the null process: nothing is sent,
    // and `recv` keeps what it held.
    void add(int stage, Side to, const Strip& send, const Strip& recv, int field = -1);
    // The one-point halo of a tile field (or level plane) `b` of 82 x 50
    // points, as four paired send-receives west, east, south and north give
    // it: columns 2 and 81 into columns 82 and 1 in stage `stage`, then rows
    // 2 and 49, whole with the halo columns just received, into rows 50 and 1
    // in stage `stage` + 1.  The corners take the diagonal neighbours' values.
    void halo(const Box& b, int stage, int field = -1);

    void start();
    // The status sum of the group's waits, also left in mpicomm.ierr.
    int complete();

    int stages() const { return static_cast<int>(stages_.size()); }
    int messages() const;

private:
    // one side of a message: `count` blocks of `blen` values `stride` apart
    // at `at`; a strip of several blocks travels packed, at `off` in the
    // stage's share of the exchanges' buffers
    struct Buf {
        double* at;
        int count, blen, stride;
        std::size_t off;
        bool packed() const { return count > 1 && blen != stride; }
    };
    struct Message {
        Side to;
        Buf send, recv;
        int tag;
        int field;
    };
    void post(int stage);
    void unpack(int stage);
    // whether a stage goes through the node's mailboxes, and its two halves there
    bool mailed(int stage) const;
    void mail(int stage);
    void take_mail(int stage);
    std::vector<std::size_t> packed_;  // the values a stage packs
    std::vector<std::array<std::size_t, 4>> way_;  // the values a stage sends each way
    std::vector<std::vector<Message>> stages_;
    std::vector<const char*> msgs_;
    std::vector<int> bad_;
    std::vector<MPI_Request> rq_;
};

}  // namespace comm
