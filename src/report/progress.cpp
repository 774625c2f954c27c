#include "report/progress.h"

#include <omp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "state/progress.h"

namespace {

struct test_scale {
    const char* name;
    double total;  // per thread
    const char* unit;
};

constexpr test_scale scales[test_count] = {
    {"File handling", static_cast<double>(files_per_test), "files"},
    {"Low-speed write", static_cast<double>(low_accesses_per_test), "accesses"},
    {"Low-speed read", static_cast<double>(low_accesses_per_test), "accesses"},
    {"High-speed read", static_cast<double>(high_bytes_per_test), "bytes"},
    {"High-speed write", static_cast<double>(high_bytes_per_test), "bytes"},
};

// The line is rewritten every update_period; a new phase, or a line the report has just
// erased, is shown at the next look, so even a test of half a second gets named.
constexpr auto update_period = std::chrono::milliseconds(250);
constexpr auto look_period = std::chrono::milliseconds(50);

std::mutex line_lock;  // the line and the report's console writes, never a timed loop
bool line_shown = false;
bool running = false;
std::condition_variable wake;
std::thread painter;

void erase_line() {
    if (line_shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        line_shown = false;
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
    const int last = progress_last.load();
    int test = progress_first.load();
    for (;; ++test) {
        double done = 0;
        for (int t = 0; t < team; ++t) {
            done += static_cast<double>(progress_slots[t].done[test].load(std::memory_order_relaxed));
        }
        const double total = scales[test].total * team;
        if (done < total || test == last) {
            return {test, done, total};
        }
    }
}

// The rate is taken from the moment the line first showed this test of this phase.
struct since {
    int test = -1;
    double started = 0;
    double at = 0;
    double done = 0;
};

std::string line_text(since& from) {
    const int team = progress_team.load();
    if (team <= 0) {
        return "";
    }
    const reading now = read_phase(team);
    const double clock = omp_get_wtime();
    const double started = progress_started.load();
    if (now.test != from.test || started != from.started) {
        // The phase's first test counts from the phase's start; a later one from now.
        const bool first = now.test == progress_first.load();
        from = {now.test, started, first ? started : clock, first ? 0 : now.done};
    }
    const test_scale& scale = scales[now.test];
    const double elapsed = clock - from.at;
    const double rate = elapsed > 0 ? (now.done - from.done) / elapsed : 0;
    char text[256];
    std::snprintf(text, sizeof text, "%s, %s: %.0f of %.0f %s, %.3g %s/s, %s", scale.name,
                  team == 1 ? "single thread" : (std::to_string(team) + " threads").c_str(), now.done, now.total,
                  scale.unit, rate, scale.unit, rate > 0 ? left_text((now.total - now.done) / rate).c_str() : "");
    std::string shown = text;
    const auto width = static_cast<std::size_t>(terminal_width());
    return shown.size() > width ? shown.substr(0, width) : shown;
}

void paint() {
    // Below every thread of the team: the line must never take time from the work.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    since from;
    auto painted = std::chrono::steady_clock::now() - update_period;
    double phase = -1;
    std::unique_lock<std::mutex> hold(line_lock);
    while (running) {
        const auto now = std::chrono::steady_clock::now();
        if (!line_shown || now - painted >= update_period || progress_started.load() != phase) {
            phase = progress_started.load();
            painted = now;
            const std::string text = line_text(from);
            if (!text.empty()) {
                std::fprintf(stderr, "\r%s\033[K", text.c_str());
                std::fflush(stderr);
                line_shown = true;
            }
        }
        wake.wait_for(hold, look_period, [] { return !running; });
    }
    erase_line();
}

}  // namespace

void start_progress() {
    if (isatty(STDERR_FILENO) == 0) {
        return;
    }
    running = true;
    // A thread the system refuses only costs the line, never the run.
    try {
        painter = std::thread(paint);
    } catch (const std::system_error&) {
        running = false;
    }
}

void stop_progress() {
    {
        const std::lock_guard<std::mutex> hold(line_lock);
        running = false;
    }
    wake.notify_all();
    if (painter.joinable()) {
        painter.join();
    }
}

void hold_progress_line() {
    line_lock.lock();
    erase_line();
}

void release_progress_line() { line_lock.unlock(); }
