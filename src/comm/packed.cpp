// Packed multi-field halo exchange: the boundary columns and rows of several
// fields travel in one message per side.  Besides the one-point halo these
// routines can deliver the second layer (the neighbour's second interior
// column or row from the shared edge) into separate arrays.
#include <mpi.h>

#include <cstddef>

#include "comm.hpp"
#include "var.hpp"

namespace comm {

namespace {

// Saved send and receive buffers of one exchange routine.
template <int NEW, int NNS>
struct Buffers {
    double SBW[NEW], SBE[NEW], SBN[NNS], SBS[NNS];
    double RBW[NEW], RBE[NEW], RBN[NNS], RBS[NNS];
};

// The four messages of one exchange posted together: the buffers were
// packed before any of them travels, so no message depends on another.
template <int NEW, int NNS>
void sendrecv4(Buffers<NEW, NNS>& b) {
    auto& m = var::mpicomm;
    MPI_Request rq[8];
    MPI_Irecv(b.RBE, NEW, MPI_DOUBLE, m.nbr_e, 1, m.comm_cart, &rq[0]);
    MPI_Irecv(b.RBW, NEW, MPI_DOUBLE, m.nbr_w, 2, m.comm_cart, &rq[1]);
    MPI_Irecv(b.RBN, NNS, MPI_DOUBLE, m.nbr_n, 3, m.comm_cart, &rq[2]);
    MPI_Irecv(b.RBS, NNS, MPI_DOUBLE, m.nbr_s, 4, m.comm_cart, &rq[3]);
    MPI_Isend(b.SBW, NEW, MPI_DOUBLE, m.nbr_w, 1, m.comm_cart, &rq[4]);
    MPI_Isend(b.SBE, NEW, MPI_DOUBLE, m.nbr_e, 2, m.comm_cart, &rq[5]);
    MPI_Isend(b.SBS, NNS, MPI_DOUBLE, m.nbr_s, 3, m.comm_cart, &rq[6]);
    MPI_Isend(b.SBN, NNS, MPI_DOUBLE, m.nbr_n, 4, m.comm_cart, &rq[7]);
    m.ierr = comm::wait_all(8, rq);
}

// What one slot carries: columns and rows packed from `from`, unpacked into `to`.
struct Slot {
    double* from;
    double* to;
    bool second;  // second layer (columns 3, 80 and rows 3, 48) or first halo
};

constexpr int npy_max = 5;

// The 3-D exchanges: pack every slot, exchange, unpack every slot.
template <int NS>
void exchange3d(Buffers<2000 * NS, 3280 * NS>& b, const Slot (&slots)[NS]) {
    auto& m = var::mpicomm;
    const int py = m.myid_y;
    for (int s = 1; s <= NS; ++s) {
        const Slot& sl = slots[s - 1];
        const int ox = m.NPX(s) - 1, oy = m.NPY(s) - 1;
        if (sl.second)
            combosend(sl.from, 82, 50, 40, b.SBW + ox, 3, b.SBE + ox, 80, npy_max, py,
                      b.SBN + oy, 48, b.SBS + oy, 3);
        else
            combosend(sl.from, 82, 50, 40, b.SBW + ox, 2, b.SBE + ox, 81, npy_max, py,
                      b.SBN + oy, 49, b.SBS + oy, 2);
    }
    sendrecv4(b);
    for (int s = 1; s <= NS; ++s) {
        const Slot& sl = slots[s - 1];
        const int ox = m.NPX(s) - 1, oy = m.NPY(s) - 1;
        comborecv(sl.to, 82, 50, 40, b.RBW + ox, 1, b.RBE + ox, 82, npy_max, py, b.RBN + oy, 50,
                  b.RBS + oy, 1);
    }
}

Buffers<2000 * 2, 3280 * 2> buf_ts;
Buffers<2000 * 4, 3280 * 4> buf_uv;
Buffers<2000 * 14, 3280 * 14> buf_all;
Buffers<100, 164> buf_scr;

}  // namespace

void combosend(const double* SBUF, int imt, int jmt, int km, double* west, int iw, double* east,
               int ie, int npy_max_, int py, double* north, int jn, double* south, int js) {
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= jmt; ++j) {
            const int n = (k - 1) * jmt + j - 1;
            east[n] = SBUF[cnst::flat(ie, j, k, imt, jmt)];
            west[n] = SBUF[cnst::flat(iw, j, k, imt, jmt)];
        }
    if (py != 0)
        for (int k = 1; k <= km; ++k)
            for (int i = 1; i <= imt; ++i) south[(k - 1) * imt + i - 1] = SBUF[cnst::flat(i, js, k, imt, jmt)];
    if (py != npy_max_)
        for (int k = 1; k <= km; ++k)
            for (int i = 1; i <= imt; ++i) north[(k - 1) * imt + i - 1] = SBUF[cnst::flat(i, jn, k, imt, jmt)];
}

void comborecv(double* RBUF, int imt, int jmt, int km, const double* west, int iw,
               const double* east, int ie, int npy_max_, int py, const double* north, int jn,
               const double* south, int js) {
    for (int k = 1; k <= km; ++k)
        for (int j = 1; j <= jmt; ++j) {
            const int n = (k - 1) * jmt + j - 1;
            RBUF[cnst::flat(ie, j, k, imt, jmt)] = east[n];
            RBUF[cnst::flat(iw, j, k, imt, jmt)] = west[n];
        }
    if (py != 0)
        for (int k = 1; k <= km; ++k)
            for (int i = 1; i <= imt; ++i) RBUF[cnst::flat(i, js, k, imt, jmt)] = south[(k - 1) * imt + i - 1];
    if (py != npy_max_)
        for (int k = 1; k <= km; ++k)
            for (int i = 1; i <= imt; ++i) RBUF[cnst::flat(i, jn, k, imt, jmt)] = north[(k - 1) * imt + i - 1];
}

void mpi_peri_ts(double* F1, double* F2) {
    const Slot slots[2] = {{F1, F1, false}, {F2, F2, false}};
    exchange3d<2>(buf_ts, slots);
}

void mpi_peri_uv(double* F1, double* F2, double* F3, double* F4) {
    const Slot slots[4] = {{F1, F1, false}, {F2, F2, false}, {F1, F3, true}, {F2, F4, true}};
    exchange3d<4>(buf_uv, slots);
}

void mpi_peri_all(double* F1, double* F2, double* F3, double* F4, double* F5, double* F6,
                  double* F7, double* F8, double* F9, double* F10, double* F11, double* F12,
                  double* F13, double* F14) {
    const Slot slots[14] = {
        {F9, F9, false},  {F3, F3, false},  {F4, F4, false},  {F1, F1, false},
        {F2, F2, false},  {F9, F14, true},  {F3, F12, true},  {F4, F13, true},
        {F1, F10, true},  {F2, F11, true},  {F7, F7, false},  {F8, F8, false},
        {F5, F5, false},  {F6, F6, false}};
    exchange3d<14>(buf_all, slots);
}

// Columns 2 and 80 and rows 2 and 48 of two planes into the halo columns and
// rows of two others (the face-difference ghost values).
void mpi_peri_scr(double* F1, double* F2, double* F3, double* F4) {
    auto& b = buf_scr;
    const int py = var::mpicomm.myid_y;
    combosend(F1, 82, 50, 1, b.SBW, 2, b.SBE, 80, npy_max, py, b.SBN, 48, b.SBS, 2);
    combosend(F2, 82, 50, 1, b.SBW + 50, 2, b.SBE + 50, 80, npy_max, py, b.SBN + 82, 48,
              b.SBS + 82, 2);
    sendrecv4(b);
    comborecv(F3, 82, 50, 1, b.RBW, 1, b.RBE, 82, npy_max, py, b.RBN, 50, b.RBS, 1);
    comborecv(F4, 82, 50, 1, b.RBW + 50, 1, b.RBE + 50, 82, npy_max, py, b.RBN + 82, 50,
              b.RBS + 82, 1);
}

}  // namespace comm
