#include "state/progress_board.h"

#include <omp.h>
#include <sys/mman.h>

#include <new>

namespace {

progress_board static_board;

}  // namespace

progress_board* board = &static_board;

bool share_progress_board() {
    void* shared = mmap(nullptr, sizeof(progress_board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        return false;
    }
    board = new (shared) progress_board{};
    return true;
}

void announce_phase(test_id first, test_id last, int team) {
    for (int t = 0; t < team && t < thread_slots; ++t) {
        for (progress_counter& counter : board->slots[t].done) {
            counter.store(0, std::memory_order_relaxed);
        }
    }
    board->first.store(static_cast<int>(first));
    board->last.store(static_cast<int>(last));
    board->started.store(omp_get_wtime());
    board->team.store(team);  // last: the line reads the rest once it sees a team
}

void end_phases() { board->team.store(0); }
