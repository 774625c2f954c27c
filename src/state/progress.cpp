/*
 * Starts a phase by clearing its threads' counters and storing its tests, start time and, last,
 * its team size; ending one stores a team of 0.
 */
#include "state/progress.h"

#include <omp.h>

progress_slot progress_slots[thread_slots];
std::atomic<int> progress_first, progress_last, progress_team;
std::atomic<double> progress_started;

void announce_phase(test_id first, test_id last, int team) {
    for (int t = 0; t < team && t < thread_slots; ++t) {
        for (progress_counter& counter : progress_slots[t].done) {
            // Relaxed is enough, because the sequentially consistent store of the team publishes
            // these zeros too.
            counter.store(0, std::memory_order_relaxed);
        }
    }
    progress_first.store(static_cast<int>(first));
    progress_last.store(static_cast<int>(last));
    progress_started.store(omp_get_wtime());
    progress_team.store(team);  // last: the line reads the rest once it sees a team
}

void end_phases() { progress_team.store(0); }
