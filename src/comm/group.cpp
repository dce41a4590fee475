// Group exchanges: messages registered once with their datatypes and tags,
// posted and completed stage by stage.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "comm.hpp"
#include "util.hpp"
#include "var.hpp"

namespace comm {

using var::mpicomm;

namespace {

// The tags of the group messages, one per message in the order of
// registration, above those of the other exchanges (1..4, 101, 102); the
// count wraps long before the smallest tag bound MPI allows (32767).
constexpr int first_tag = 1000, last_tag = 32000;
int next_tag = first_tag;

int take_tag() {
    const int t = next_tag;
    next_tag = next_tag == last_tag ? first_tag : next_tag + 1;
    return t;
}

// The vector datatypes of the strips, made on first use and kept for the run.
struct Shape {
    Strip::Kind kind;
    int ni, nj, nk;
    MPI_Datatype type;
};
std::vector<Shape> shapes;

MPI_Datatype vector_type(const Strip& s) {
    for (const Shape& h : shapes)
        if (h.kind == s.kind && h.ni == s.ni && h.nj == s.nj && h.nk == s.nk) return h.type;
    MPI_Datatype t = MPI_DATATYPE_NULL;
    if (s.kind == Strip::column)
        MPI_Type_vector(s.nj * s.nk, 1, s.ni, MPI_DOUBLE, &t);
    else
        MPI_Type_vector(s.nk, s.ni, s.ni * s.nj, MPI_DOUBLE, &t);
    MPI_Type_commit(&t);
    shapes.push_back({s.kind, s.ni, s.nj, s.nk, t});
    return t;
}

int neighbour(Side s) {
    const auto& m = mpicomm;
    switch (s) {
        case Side::west: return m.nbr_w;
        case Side::east: return m.nbr_e;
        case Side::south: return m.nbr_s;
        case Side::north: default: return m.nbr_n;
    }
}

Side opposite(Side s) {
    switch (s) {
        case Side::west: return Side::east;
        case Side::east: return Side::west;
        case Side::south: return Side::north;
        case Side::north: default: return Side::south;
    }
}

}  // namespace

int Strip::count() const {
    switch (kind) {
        case column: return nj * nk;
        case row: return ni * nk;
        case whole: default: return ni * nj * nk;
    }
}

Strip column(const Box& b, int i) {
    return {b.at + (i - b.lo_i), Strip::column, b.ni, b.nj, b.nk};
}
Strip row(const Box& b, int j) {
    return {b.at + static_cast<std::ptrdiff_t>(j - b.lo_j) * b.ni, Strip::row, b.ni, b.nj, b.nk};
}
Strip whole(const Box& b) { return {b.at, Strip::whole, b.ni, b.nj, b.nk}; }

int Group::field(const char* msg) {
    msgs_.push_back(msg);
    bad_.push_back(0);
    return static_cast<int>(msgs_.size()) - 1;
}

void Group::add(int stage, Side to, const Strip& send, const Strip& recv, int field) {
    if (send.count() != recv.count() || stage < 0 || field >= static_cast<int>(msgs_.size())) {
        std::fprintf(stderr,
                     "group exchange: a message of %d values into %d (stage %d, field %d)\n",
                     send.count(), recv.count(), stage, field);
        std::abort();
    }
    const auto buf = [](const Strip& s) {
        if (s.kind == Strip::whole) return Buf{s.at, s.count(), MPI_DOUBLE};
        return Buf{s.at, 1, vector_type(s)};
    };
    if (static_cast<int>(stages_.size()) <= stage) stages_.resize(stage + 1);
    stages_[stage].push_back({to, buf(send), buf(recv), take_tag(), field});
    std::size_t most = 0;
    for (const auto& s : stages_) most = s.size() > most ? s.size() : most;
    rq_.resize(2 * most, MPI_REQUEST_NULL);
}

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

// The receives of the stage first, then its sends.
void Group::post(int stage) {
    const auto& m = mpicomm;
    const auto& msgs = stages_[stage];
    const int n = static_cast<int>(msgs.size());
    for (int r = 0; r < n; ++r) {
        const Message& g = msgs[r];
        const int rc = MPI_Irecv(g.recv.at, g.recv.count, g.recv.type, neighbour(opposite(g.to)),
                                 g.tag, m.comm_cart, &rq_[r]);
        if (g.field >= 0) bad_[g.field] += rc;
    }
    for (int r = 0; r < n; ++r) {
        const Message& g = msgs[r];
        const int rc = MPI_Isend(g.send.at, g.send.count, g.send.type, neighbour(g.to), g.tag,
                                 m.comm_cart, &rq_[n + r]);
        if (g.field >= 0) bad_[g.field] += rc;
    }
}

void Group::start() {
    for (int& b : bad_) b = 0;
    if (!stages_.empty()) post(0);
}

int Group::complete() {
    int w = 0;
    for (int s = 0; s < stages(); ++s) {
        const int n = static_cast<int>(stages_[s].size());
        if (n == 0) continue;
        if (s > 0) post(s);
        w += wait_all(2 * n, rq_.data());
    }
    mpicomm.ierr = w;
    for (std::size_t f = 0; f < msgs_.size(); ++f)
        if (msgs_[f] != nullptr && bad_[f] + w != 0) util::out(msgs_[f]);
    return w;
}

}  // namespace comm
