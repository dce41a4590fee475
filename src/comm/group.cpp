// Group exchanges: messages registered once with their strips and tags,
// posted and completed stage by stage.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "comm.hpp"
#include "detail.hpp"
#include "util.hpp"
#include "var.hpp"

namespace comm {

// Carries strips of arrays between a process and its four neighbours in numbered stages.
// Registration gives each message its stage, buffer layout, tag and place in the scratch buffer;
// start() then posts stage 0, and complete() finishes each stage in turn, posting a later one only
// when the earlier values are in place. A stage travels either as MPI messages or through the
// node's mailboxes, and posting and completing ask the same test so that they agree on the way.
using var::mpicomm;
using detail::neighbour, detail::opposite;

namespace {

// The tags of the group messages, one per message in the order of
// registration, above those of the other exchanges (1..4, 101, 102); the
// count wraps long before the smallest tag bound MPI allows (32767).
constexpr int first_tag = 1000, last_tag = 32000;
// Both ends take their tags from their own counter, so every process must register the same
// messages in the same order for sends and receives to match.
int next_tag = first_tag;

int take_tag() {
    const int t = next_tag;
    next_tag = next_tag == last_tag ? first_tag : next_tag + 1;
    return t;
}

}  // namespace

int detail::neighbour(Side s) {
    const auto& m = mpicomm;
    switch (s) {
        case Side::west: return m.nbr_w;
        case Side::east: return m.nbr_e;
        case Side::south: return m.nbr_s;
        case Side::north: default: return m.nbr_n;
    }
}

Side detail::opposite(Side s) {
    switch (s) {
        case Side::west: return Side::east;
        case Side::east: return Side::west;
        case Side::south: return Side::north;
        case Side::north: default: return Side::south;
    }
}

// The number of doubles in the strip, halo points included, since ni and nj are the full extents
// of the box.
int Strip::count() const {
    switch (kind) {
        case column: return nj * nk;
        case row: return ni * nk;
        case whole: default: return ni * nj * nk;
    }
}

// The index i is in the box's own numbering: with lo_i = 1, column 2 starts one value past b.at.
Strip column(const Box& b, int i) {
    return {b.at + (i - b.lo_i), Strip::column, b.ni, b.nj, b.nk};
}
Strip row(const Box& b, int j) {
    return {b.at + static_cast<std::ptrdiff_t>(j - b.lo_j) * b.ni, Strip::row, b.ni, b.nj, b.nk};
}
Strip whole(const Box& b) { return {b.at, Strip::whole, b.ni, b.nj, b.nk}; }

// Only the pointer is kept, so the text must outlive the group. With a null msg the errors are
// still summed but nothing is printed.
int Group::field(const char* msg) {
    msgs_.push_back(msg);
    bad_.push_back(0);
    return static_cast<int>(msgs_.size()) - 1;
}

// A negative field is accepted and leaves the message's return codes out of the error sums.
void Group::add(int stage, Side to, const Strip& send, const Strip& recv, int field) {
    if (send.count() != recv.count() || stage < 0 || field >= static_cast<int>(msgs_.size())) {
        std::fprintf(stderr,
                     "group exchange: a message of %d values into %d (stage %d, field %d)\n",
                     send.count(), recv.count(), stage, field);
        std::abort();
    }
    // Blocks, values per block, and distance between block starts. For a box of 82 x 50 x 40 a
    // column is 2000 blocks of 1 value every 82, a row 40 blocks of 82 every 4100.
    const auto buf = [](const Strip& s) {
        switch (s.kind) {
            case Strip::column: return Buf{s.at, s.nj * s.nk, 1, s.ni, 0};
            case Strip::row: return Buf{s.at, s.nk, s.ni, s.ni * s.nj, 0};
            case Strip::whole: default: return Buf{s.at, 1, s.count(), s.count(), 0};
        }
    };
    // Stage numbers skipped by the caller become empty stages, which complete() passes over.
    if (static_cast<int>(stages_.size()) <= stage) {
        stages_.resize(stage + 1);
        packed_.resize(stage + 1, 0);
        way_.resize(stage + 1, {0, 0, 0, 0});
    }
    way_[stage][static_cast<int>(to)] += static_cast<std::size_t>(send.count());
    Message g{to, buf(send), buf(recv), take_tag(), field};
    const std::size_t n = static_cast<std::size_t>(send.count());
    // Packed sends and receives of a stage share one scratch buffer without overlap: two messages
    // of 2000 values, packed at both ends, get offsets 0, 2000, 4000 and 6000.
    if (g.send.packed()) {
        g.send.off = packed_[stage];
        packed_[stage] += n;
    }
    if (g.recv.packed()) {
        g.recv.off = packed_[stage];
        packed_[stage] += n;
    }
    stages_[stage].push_back(g);
    // Stages run one at a time, so one request array sized for the longest serves them all: n
    // receives, then n sends.
    std::size_t most = 0;
    for (const auto& s : stages_) most = s.size() > most ? s.size() : most;
    rq_.resize(2 * most, MPI_REQUEST_NULL);
}

// Rows go a stage later because they span the full width: their end points are halo columns filled
// by the first stage, which brings the corner values across. With lo_i = 1 and ni = 82, column 2
// goes west into column 82, and column 81 east into column 1.
void Group::halo(const Box& b, int stage, int field) {
    const int w = b.lo_i, e = b.lo_i + b.ni - 1, s = b.lo_j, n = b.lo_j + b.nj - 1;
    add(stage, Side::west, column(b, w + 1), column(b, e), field);
    add(stage, Side::east, column(b, e - 1), column(b, w), field);
    add(stage + 1, Side::south, row(b, s + 1), row(b, n), field);
    add(stage + 1, Side::north, row(b, n - 1), row(b, s), field);
}

int Group::messages() const {
    int n = 0;
    for (const auto& s : stages_) n += static_cast<int>(s.size());
    return n;
}

// One direction with too many values for a box sends the whole stage by MPI; a total equal to
// box_values still fits.
bool Group::mailed(int stage) const {
    if (!detail::mail_on()) return false;
    for (const std::size_t n : way_[stage])
        if (n > detail::box_values) return false;
    return true;
}

// The stage's strips into the boxes toward their neighbours, each way's in
// the order of the messages.
void Group::mail(int stage) {
    for (int d = 0; d < 4; ++d) {
        const Side to = static_cast<Side>(d);
        if (way_[stage][d] == 0 || neighbour(to) == MPI_PROC_NULL) continue;
        // This may wait, until the neighbour has taken the previous stage out of the same box.
        double* out = detail::mail_box(to);
        for (const Message& g : stages_[stage]) {
            if (g.to != to) continue;
            const Buf& b = g.send;
            detail::pack(b.at, detail::Layout{b.count, b.blen, b.stride}, out);
            out += static_cast<std::size_t>(b.count) * b.blen;
        }
        // Posted once per stage, after the last strip is packed, because the reader may start as
        // soon as the count rises.
        detail::mail_post(to);
    }
}

// The neighbours' boxes of the stage, once all are posted, into place: the
// messages toward `to` arrive from the neighbour opposite.
void Group::take_mail(int stage) {
    bool from[4] = {};
    for (int d = 0; d < 4; ++d)
        if (way_[stage][d] != 0) from[static_cast<int>(opposite(static_cast<Side>(d)))] = true;
    detail::mail_wait(from);
    for (int d = 0; d < 4; ++d) {
        const Side to = static_cast<Side>(d), side = opposite(to);
        if (way_[stage][d] == 0 || neighbour(side) == MPI_PROC_NULL) continue;
        const double* in = detail::mail_from(side);
        // The strips carry no labels in the box, so they must be read in the order in which they
        // were packed.
        for (const Message& g : stages_[stage]) {
            if (g.to != to) continue;
            const Buf& b = g.recv;
            detail::unpack(in, detail::Layout{b.count, b.blen, b.stride}, b.at);
            in += static_cast<std::size_t>(b.count) * b.blen;
        }
        // This frees the box for the neighbour's next stage, so it has to follow the last unpack.
        detail::mail_taken(side);
    }
}

// The receives of the stage first, then its sends, each packed strip packed
// just before it is sent (nothing travels to or from a closed wall); or the
// stage's strips into the node's mailboxes.
void Group::post(int stage) {
    if (mailed(stage)) {
        mail(stage);
        return;
    }
    const auto& m = mpicomm;
    const auto& msgs = stages_[stage];
    const int n = static_cast<int>(msgs.size());
    double* const buf = detail::scratch(packed_[stage]);
    for (int r = 0; r < n; ++r) {
        const Message& g = msgs[r];
        const Buf& b = g.recv;
        double* at = b.packed() ? buf + b.off : b.at;
        // A message toward the west arrives from the east, with the tag of this process's own
        // matching send.
        const int rc = MPI_Irecv(at, b.count * b.blen, MPI_DOUBLE, neighbour(opposite(g.to)),
                                 g.tag, m.comm_cart, &rq_[r]);
        if (g.field >= 0) bad_[g.field] += rc;
    }
    for (int r = 0; r < n; ++r) {
        const Message& g = msgs[r];
        const Buf& b = g.send;
        const int to = neighbour(g.to);
        double* at = b.at;
        if (b.packed()) {
            at = buf + b.off;
            if (to != MPI_PROC_NULL)
                detail::pack(b.at, detail::Layout{b.count, b.blen, b.stride}, at);
        }
        // At a closed wall the send to MPI_PROC_NULL completes at once but still fills its
        // request, so the wait can count on 2n of them.
        const int rc = MPI_Isend(at, b.count * b.blen, MPI_DOUBLE, to, g.tag, m.comm_cart,
                                 &rq_[n + r]);
        if (g.field >= 0) bad_[g.field] += rc;
    }
}

// The packed strips that arrived in the stage, into place.
void Group::unpack(int stage) {
    const double* const buf = detail::scratch(packed_[stage]);
    for (const Message& g : stages_[stage]) {
        const Buf& b = g.recv;
        // Nothing arrives from a closed wall, and unpacking there would overwrite the halo with
        // stale scratch values.
        if (b.packed() && neighbour(opposite(g.to)) != MPI_PROC_NULL)
            detail::unpack(buf + b.off, detail::Layout{b.count, b.blen, b.stride}, b.at);
    }
}

// Until complete() returns, the caller must leave the registered strips alone: receives may be
// writing into them, and later stages have yet to read theirs.
void Group::start() {
    for (int& b : bad_) b = 0;
    detail::exchange_begin("group exchange");
    if (!stages_.empty()) post(0);
}

int Group::complete() {
    int w = 0;
    for (int s = 0; s < stages(); ++s) {
        const int n = static_cast<int>(stages_[s].size());
        if (n == 0) continue;
        // Stage 0 was posted by start(); the others wait until here because they may send values
        // the previous stage has just delivered.
        if (s > 0) post(s);
        if (mailed(s)) {
            take_mail(s);
            continue;
        }
        w += wait_all(2 * n, rq_.data());
        unpack(s);
    }
    detail::exchange_end();
    mpicomm.ierr = w;
    // A failed wait cannot be traced to one message, so w counts against every field, while bad_
    // holds the field's own posting errors.
    for (std::size_t f = 0; f < msgs_.size(); ++f)
        if (msgs_[f] != nullptr && bad_[f] + w != 0) util::out(msgs_[f]);
    return w;
}

}  // namespace comm
