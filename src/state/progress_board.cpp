/*
 * Holds the running phase's counters on a board that starts in static storage and can move into a
 * memory file for a second process to map. share_progress_board builds a zeroed board there and
 * copies nothing over, so it belongs before the first announced phase and before a counter
 * reference is taken from progress_of.
 */
#include "state/progress_board.h"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace {

progress_board static_board;

}  // namespace

progress_board* board = &static_board;

void* map_shared_memory(int fd, std::size_t size) {
    void* shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return shared == MAP_FAILED ? nullptr : shared;
}

int new_shared_memory(const char* name, std::size_t size, void*& mapped) {
    // The descriptor closes on exec, so a program started that way needs the flag cleared or a
    // duplicate.
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd == -1) {
        return -1;
    }
    // A new memory file is empty, and touching a mapped page beyond its end raises SIGBUS, so it
    // is sized first.
    mapped = ftruncate(fd, static_cast<off_t>(size)) == 0 ? map_shared_memory(fd, size) : nullptr;
    if (mapped == nullptr) {
        close(fd);
        return -1;
    }
    return fd;
}

int share_progress_board() {
    void* shared = nullptr;
    const int fd = new_shared_memory("progress-board", sizeof(progress_board), shared);
    if (fd != -1) {
        board = new (shared) progress_board{};
    }
    return fd;
}

bool see_progress_board(int fd) {
    void* shared = map_shared_memory(fd, sizeof(progress_board));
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
