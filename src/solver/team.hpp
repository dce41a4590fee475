// A team of processes of process 0's node that shares a solve through the
// node's shared-memory window (comm::node_window): the barrier words and the
// waits on them (team.cpp).  No MPI inside a solve.
#pragma once

#include <cstdint>

namespace solver {

// The barrier words of a team, each on a cache line of its own: `go` is
// bumped by member 0 once per solve, `arrived` counts the members at a
// barrier, `phase` is bumped when all have arrived.
struct TeamWords {
    alignas(64) std::uint32_t go;
    alignas(64) std::uint32_t arrived;
    alignas(64) std::uint32_t phase;
    alignas(64) std::uint32_t pad;
};

// Inside a solve: wait until every member of the team (n of them, words w)
// has reached this barrier.  Member 0's release of the others, and their
// wait for it, from the count `seen` of solves taken part in.
void team_sync(TeamWords& w, int n);
void team_go(TeamWords& w);
void team_wait_go(TeamWords& w, std::uint32_t seen);
// Waits until the count `word` (bumped by other processes) has reached
// `target` (counts that wrap around compare as such): it spins, yields and
// after 10 ms sleeps between its looks, as the barrier does.
void team_wait_count(std::uint32_t& word, std::uint32_t target);

// A team size forced by the environment variable `name` (a benchmark
// setting): false where it is unset or empty (n unchanged), else true with n
// its value where that is a whole number from `least` to 24, and -1 where not.
bool forced_team_size(const char* name, int least, int& n);

}  // namespace solver
