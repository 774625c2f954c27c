#include "state/progress_board.h"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace {

progress_board static_board;

}  // namespace

progress_board* board = &static_board;

namespace {

void* map_board(int fd) {
    void* shared = mmap(nullptr, sizeof(progress_board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return shared == MAP_FAILED ? nullptr : shared;
}

}  // namespace

int share_progress_board() {
    const int fd = memfd_create("progress-board", MFD_CLOEXEC);
    if (fd == -1) {
        return -1;
    }
    void* shared = ftruncate(fd, sizeof(progress_board)) == 0 ? map_board(fd) : nullptr;
    if (shared == nullptr) {
        close(fd);
        return -1;
    }
    board = new (shared) progress_board{};
    return fd;
}

bool see_progress_board(int fd) {
    void* shared = map_board(fd);
    if (shared == nullptr) {
        return false;
    }
    board = static_cast<progress_board*>(shared);  // built by the run; only read here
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
