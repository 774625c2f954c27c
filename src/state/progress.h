// How far the running test has got, for the progress line on a terminal. The timed loops
// store their count now and then into their own thread's slot (a relaxed atomic store, a
// plain move on x86-64); each slot fills its own cache line, so no two threads ever write
// the same line, and nothing in a timed loop waits or locks.
#pragma once

#include <atomic>

#include "state/names.h"
#include "state/tests.h"

using progress_counter = std::atomic<unsigned long long>;

struct alignas(64) progress_slot {
    progress_counter done[test_count];
};
extern progress_slot progress_slots[thread_slots];

// The phase that runs: its tests from progress_first to progress_last (in the order of
// test_id), its team, and when it began (omp_get_wtime seconds). progress_team is 0 when
// no test runs.
extern std::atomic<int> progress_first, progress_last, progress_team;
extern std::atomic<double> progress_started;

inline progress_counter& progress_of(test_id test, int t) { return progress_slots[t].done[static_cast<int>(test)]; }

inline void publish(progress_counter& counter, unsigned long long done) {
    counter.store(done, std::memory_order_relaxed);
}

// Every so many iterations of the one-byte loops (a power of two, for a mask).
constexpr unsigned long long publish_every = 4096;

// Zeroes the counters of a team and names its phase; called outside every timed interval.
void announce_phase(test_id first, test_id last, int team);
void end_phases();
