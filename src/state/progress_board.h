// How far the running test has got, for the progress line on a terminal. The timed loops
// store their count now and then into their own thread's slot (a relaxed atomic store, a
// plain move on x86-64); each slot fills its own cache line, so no two threads ever write
// the same line, and nothing in a timed loop waits or locks.
#pragma once

#include <atomic>
#include <cstddef>

#include "state/names.h"
#include "state/test_table.h"

using progress_counter = std::atomic<unsigned long long>;

struct alignas(64) progress_slot {
    progress_counter done[test_count];
};

// Everything the progress line reads. The phase that runs: its tests from first to last
// (in the order of test_id), its team, and when it began (omp_get_wtime seconds); team is
// 0 when no test runs.
struct progress_board {
    progress_slot slots[thread_slots];
    std::atomic<int> first, last, team;
    std::atomic<double> started;
};

// The board of this run: one in static storage, or, once share_progress_board has moved
// it, one in a memory file shared with the process that draws the line.
extern progress_board* board;

// Memory shared with the process that draws the line: a new memory file of `size` bytes,
// mapped, its descriptor returned (-1 when the system refuses either, and nothing is left
// open); and the mapping of such a file handed down as `fd` (null when refused).
int new_shared_memory(const char* name, std::size_t size, void*& mapped);
void* map_shared_memory(int fd, std::size_t size);

// Moves the board into a memory file and returns its descriptor, for the process that
// draws the line to map with see_progress_board; -1 (and the board stays where it was)
// when the system refuses the file or the mapping.
int share_progress_board();
bool see_progress_board(int fd);

inline progress_counter& progress_of(test_id test, int t) { return board->slots[t].done[static_cast<int>(test)]; }

inline void publish(progress_counter& counter, unsigned long long done) {
    counter.store(done, std::memory_order_relaxed);
}

// Every so many iterations of the one-byte loops (a power of two, for a mask).
constexpr unsigned long long publish_every = 4096;

// Zeroes the counters of a team and names its phase; called outside every timed interval.
void announce_phase(test_id first, test_id last, int team);
void end_phases();
