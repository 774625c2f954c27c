#include "report/progress_line.h"

#include <fcntl.h>
#include <omp.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "state/catalogue.h"
#include "state/progress_board.h"

namespace {

// The line is rewritten every update_period; a new phase or test, or a line the report has
// just erased, is shown at the next look, so even a test of half a second gets named.
constexpr auto update_period = std::chrono::milliseconds(250);
constexpr auto look_period = std::chrono::milliseconds(50);

// The line is drawn by a child process, not a thread: a second thread in the process would
// make every system call of the single-thread tests take glibc's multi-threaded path, which
// the one-byte writes feel (bench/README.md says by how much). The child is this program spawned anew, not
// a fork: a forked child would share every page of the run copy-on-write for as long as it
// lives, and a spawned one shares nothing but what it is handed: the board and this page,
// as memory files on descriptors 3 and 4. The two processes take turns at the terminal
// through the lock in the page.
constexpr char painter_name[] = "dunmere-drives: progress line";
constexpr int board_descriptor = 3;
constexpr int page_descriptor = 4;

struct painter_page {
    pthread_mutex_t lock;  // process-shared; held around the line and the report's console writes
    bool shown;            // the line is on the screen
    std::atomic<bool> running;
};

painter_page* page = nullptr;  // null: no line is drawn
pid_t painter = -1;

void lock_page() {
    if (pthread_mutex_lock(&page->lock) == EOWNERDEAD) {
        pthread_mutex_consistent(&page->lock);  // the painter died drawing; the line is as it left it
    }
}

void unlock_page() { pthread_mutex_unlock(&page->lock); }

void erase_line() {
    if (page->shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        page->shown = false;
    }
}

int terminal_width() {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
}

std::string left_text(double seconds) {
    char text[32];
    const long s = seconds < 0 ? 0 : std::lround(seconds);
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld left", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld left", s / 60, s % 60);
    }
    return text;
}

// Where the phase stands: its first test not yet done by the whole team, summed over it.
struct reading {
    int test;
    double done;
    double total;
};

reading read_phase(int team) {
    const int last = board->last.load();
    int test = board->first.load();
    for (;; ++test) {
        double done = 0;
        for (int t = 0; t < team; ++t) {
            done += static_cast<double>(board->slots[t].done[test].load(std::memory_order_relaxed));
        }
        const double total = test_catalogue[test].work * team;
        if (done < total || test == last) {
            return {test, done, total};
        }
    }
}

// The line as wide as the terminal lets it be: on a narrow one the rate goes first, then the
// count, and the time left stays; it never wraps, and is cut only where nothing else is left.
std::string fitted(const std::string& head, const std::string& count, const std::string& speed, const std::string& left,
                   std::size_t width) {
    const std::string tail = left.empty() ? "" : ", " + left;
    // Longest first: the head, then what follows it in the order it gives way.
    const std::string parts[] = {": " + count, ", " + speed};
    for (std::size_t kept = 2;; --kept) {
        std::string line = head;
        for (std::size_t i = 0; i < kept; ++i) {
            line += parts[i];
        }
        line += tail;
        if (line.size() <= width) {
            return line;
        }
        if (kept == 0) {
            break;
        }
    }
    return left.substr(0, width);
}

// The rate is taken from the moment the line first showed this test of this phase.
struct since {
    int test = -1;
    double started = 0;
    double at = 0;
    double done = 0;
};

std::string line_text(since& from) {
    const int team = board->team.load();
    if (team <= 0) {
        return "";
    }
    const reading now = read_phase(team);
    const double clock = omp_get_wtime();
    const double started = board->started.load();
    if (now.test != from.test || started != from.started) {
        // The phase's first test counts from the phase's start; a later one from now.
        const bool first = now.test == board->first.load();
        from = {now.test, started, first ? started : clock, first ? 0 : now.done};
    }
    const test_entry& entry = test_catalogue[now.test];
    std::string name = entry.name;  // the line begins with it
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    const double elapsed = clock - from.at;
    const double rate = elapsed > 0 ? (now.done - from.done) / elapsed : 0;
    char count[96];
    std::snprintf(count, sizeof count, "%.0f of %.0f %s", now.done, now.total, entry.counted);
    char speed[64];
    std::snprintf(speed, sizeof speed, "%.3g %s/s", rate, entry.counted);
    const std::string head = name + ", " + (team == 1 ? "single thread" : std::to_string(team) + " threads");
    const std::string left = rate > 0 ? left_text((now.total - now.done) / rate) : "";
    return fitted(head, count, speed, left, static_cast<std::size_t>(terminal_width()));
}

// The child's whole life: a look every look_period until the run says stop or is gone.
[[noreturn]] void paint(pid_t run) {
    setpriority(PRIO_PROCESS, 0, 19);  // below every thread of the team
    since from;
    auto painted = std::chrono::steady_clock::now() - update_period;
    double phase = -1;
    while (page->running.load() && getppid() == run) {
        const auto now = std::chrono::steady_clock::now();
        lock_page();
        const int was_test = from.test;
        const std::string text = line_text(from);
        if (!page->shown || now - painted >= update_period || board->started.load() != phase || from.test != was_test) {
            phase = board->started.load();
            painted = now;
            if (!text.empty()) {
                std::fprintf(stderr, "\r%s\033[K", text.c_str());
                std::fflush(stderr);
                page->shown = true;
            }
        }
        unlock_page();
        std::this_thread::sleep_for(look_period);
    }
    lock_page();
    erase_line();
    unlock_page();
    _exit(0);  // nothing of the run's: no destructors, no buffers flushed twice
}

// The page in a memory file, its lock shared between processes and robust, so that a
// painter killed while it holds the lock never stops the run's report.
int share_page() {
    void* shared = nullptr;
    const int fd = new_shared_memory("progress-page", sizeof(painter_page), shared);
    if (fd == -1) {
        return -1;
    }
    page = new (shared) painter_page{};
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&page->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    page->running.store(true);
    return fd;
}

// This program again, as the painter: the two memory files become its descriptors 3 and
// 4, and it gets no other descriptor of the run's (the result file, the work files).
pid_t spawn_painter(int board_fd, int page_fd) {
    // Out of the way first, so that neither dup2 below lands on the other's descriptor.
    const int high_board = fcntl(board_fd, F_DUPFD_CLOEXEC, 10);
    const int high_page = fcntl(page_fd, F_DUPFD_CLOEXEC, 10);
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    if (high_board != -1 && high_page != -1 && posix_spawn_file_actions_init(&actions) == 0) {
        const std::string run = std::to_string(getpid());
        char* const arguments[] = {const_cast<char*>(painter_name), const_cast<char*>(run.c_str()), nullptr};
        if (posix_spawn_file_actions_adddup2(&actions, high_board, board_descriptor) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, high_page, page_descriptor) == 0 &&
            posix_spawn_file_actions_addclosefrom_np(&actions, page_descriptor + 1) == 0 &&
            posix_spawn(&child, "/proc/self/exe", &actions, nullptr, arguments, environ) != 0) {
            child = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    for (const int fd : {high_board, high_page}) {
        if (fd != -1) {
            close(fd);
        }
    }
    return child;
}

}  // namespace

bool is_progress_painter(int argc, char** argv) { return argc == 2 && std::strcmp(argv[0], painter_name) == 0; }

void paint_progress(char** argv) {
    const pid_t run = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    page = static_cast<painter_page*>(map_shared_memory(page_descriptor, sizeof(painter_page)));
    if (page == nullptr || !see_progress_board(board_descriptor)) {
        _exit(1);  // the run goes on without its line
    }
    paint(run);
}

void start_progress() {
    if (isatty(STDERR_FILENO) == 0) {
        return;
    }
    const int board_fd = share_progress_board();
    const int page_fd = board_fd == -1 ? -1 : share_page();
    if (page_fd != -1) {
        painter = spawn_painter(board_fd, page_fd);
    }
    if (painter == -1) {
        page = nullptr;  // a child the system refuses only costs the line, never the run
    }
    for (const int fd : {board_fd, page_fd}) {
        if (fd != -1) {
            close(fd);
        }
    }
}

void stop_progress() {
    if (page == nullptr) {
        return;
    }
    page->running.store(false);
    waitpid(painter, nullptr, 0);
    page = nullptr;
}

void hold_progress_line() {
    if (page != nullptr) {
        lock_page();
        erase_line();
    }
}

void release_progress_line() {
    if (page != nullptr) {
        unlock_page();
    }
}
