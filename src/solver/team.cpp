// The waits and barriers of the solvers' teams (solver/team.hpp).
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <immintrin.h>

#include "cnst.hpp"
#include "solver/team.hpp"

namespace solver {

using Word = std::atomic_ref<std::uint32_t>;

namespace {

// Waits while `busy`() holds: it spins for some microseconds, then yields
// between its looks, and after 10 ms sleeps.
template <typename Busy>
void wait_while(Busy busy) {
    std::chrono::steady_clock::time_point since{};
    for (int spins = 0; busy(); ++spins) {
        if (spins < 2000) {
            _mm_pause();
        } else if (spins == 2000) {
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(10)) {
            sched_yield();
        } else {
            // as comm's waits: after a while sleep, so that the core goes to
            // processes of other scheduling groups too
            const timespec slice{0, 50000L};
            nanosleep(&slice, nullptr);
        }
    }
}

}  // namespace

// A central barrier: the last member to arrive clears the count and bumps the
// phase (release), the others wait for the bump (acquire).
void team_sync(TeamWords& w, int n) {
    if (n <= 1) return;
    Word phase(w.phase), arrived(w.arrived);
    const std::uint32_t ph = phase.load(std::memory_order_acquire);
    if (arrived.fetch_add(1u, std::memory_order_acq_rel) == static_cast<std::uint32_t>(n - 1)) {
        arrived.store(0u, std::memory_order_relaxed);
        phase.store(ph + 1u, std::memory_order_release);
        return;
    }
    wait_while([&] { return phase.load(std::memory_order_acquire) == ph; });
}

void team_wait_count(std::uint32_t& word, std::uint32_t target) {
    Word w(word);
    wait_while([&] {
        return static_cast<std::int32_t>(w.load(std::memory_order_acquire) - target) < 0;
    });
}

// The other members wait for a solve through its gather, which may take long:
// they look for some microseconds and then sleep on the word (the futex of
// shared memory: no private flag) until member 0 bumps it and wakes them.
void team_go(TeamWords& w) {
    Word(w.go).fetch_add(1u, std::memory_order_release);
    syscall(SYS_futex, &w.go, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void team_wait_go(TeamWords& w, std::uint32_t seen) {
    Word go(w.go);
    for (int spins = 0; spins < 2000; ++spins) {
        if (go.load(std::memory_order_acquire) != seen) return;
        _mm_pause();
    }
    while (go.load(std::memory_order_acquire) == seen)
        syscall(SYS_futex, &w.go, FUTEX_WAIT, seen, nullptr, nullptr, 0);
}

bool forced_team_size(const char* name, int least, int& n) {
    const char* e = std::getenv(name);
    if (e == nullptr || *e == '\0') return false;
    char* end = nullptr;
    const long v = std::strtol(e, &end, 10);
    n = *end == '\0' && v >= least && v <= cnst::ng0 ? static_cast<int>(v) : -1;
    return true;
}

}  // namespace solver
