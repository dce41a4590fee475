// MPI start-up, the process grid and its neighbours, the halo datatypes,
// the suffix, the start/count tables and file windows, the clocks, the
// node's communicator and the CPUs of process 0's node.
#include <mpi.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "comm.hpp"
#include "comm/detail.hpp"
#include "util.hpp"
#include "var.hpp"

namespace comm {

using namespace var;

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
    detail::make_node_bell();
    detail::make_mailboxes();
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

// The one place the node's communicator is made.
MPI_Comm detail::node_comm() {
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, mpicomm.myid, MPI_INFO_NULL, &node);
    return node;
}

std::vector<int> node_cpus() {
    auto& m = mpicomm;
    MPI_Comm node = detail::node_comm();
    int nsize = 0;
    MPI_Comm_size(node, &nsize);
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) CPU_ZERO(&mine);
    std::vector<cpu_set_t> all(static_cast<std::size_t>(nsize));
    MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, 0, node);
    MPI_Comm_free(&node);
    std::vector<int> cpus;
    if (m.myid != 0) return cpus;
    for (int k = 0; k < CPU_SETSIZE; ++k)
        for (const cpu_set_t& s : all)
            if (CPU_ISSET(k, &s)) {
                cpus.push_back(k);
                break;
            }
    return cpus;
}

}  // namespace comm
