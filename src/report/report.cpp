/*
 * Turns each block's definition into printed lines and writes the run's messages. A block passes
 * through print_block_to once for each sink, console first, and a line whose form for that sink is
 * not printed is skipped there. Blocks, failures and the closing lines reach the console under a
 * lock_guard on one shared hold object, which keeps the progress line away meanwhile.
 */
#include "report/report.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "report/progress_line.h"

namespace {

// The line rule: text, newline, flush.
void write_line(std::ostream& out, const text_form& form, const line_def& line, const figures* values, int count) {
    // Here count is the number of the printing thread; on a line whose value is count, the same
    // argument is the figure itself.
    if (line.thread_prefix) {
        out << thread_prefix_head << count << " ";
    }
    out << form.head;
    if (line.value == line_value::count) {
        out << count;
    } else if (line.value != line_value::nothing) {
        // Only this branch reads values, so a block without figures may pass an empty list;
        // otherwise the list needs at least line.figure + 1 entries.
        out << printed_value(line.value, values[line.figure]);
    }
    out << form.tail << std::endl;
}

void message(std::ostream& out, const char* text) { out << text << std::endl; }

// For lock_guard: the console's writes keep the progress line off the screen.
struct progress_line_hold {
    static void lock() { hold_progress_line(); }
    static void unlock() { release_progress_line(); }
};
// lock_guard needs an object to refer to; this one carries no state, since both calls are static.
progress_line_hold console_hold;

}  // namespace

void print_block_to(std::ostream& out, bool console, block number, const figures* values, int count) {
    const block_def& def = definition_of(number);
    for (int i = 0; i < def.line_count; ++i) {
        const line_def& line = def.lines[i];
        const text_form& form = console ? line.console : line.file;
        if (form.printed()) {
            write_line(out, form, line, values, count);
        }
    }
}

void print_block(block number, std::ostream& file, std::initializer_list<figures> values, int count) {
    {
        // The inner scope ends the hold before the file is written, so the progress line is held
        // off for the console output alone.
        const std::lock_guard<progress_line_hold> hold(console_hold);
        print_block_to(std::cout, true, number, values.begin(), count);
    }
    print_block_to(file, false, number, values.begin(), count);
}

void print_failures(const test_failures& failed) {
    // Threads report their failures side by side; the console hold serializes them only on a
    // terminal, and the error console is unbuffered, so without this one thread's "FAILED."
    // could land between another's text and its newline.
#pragma omp critical(failure_messages)
    {
        // Needed for the error console too, because the progress line is drawn on standard error.
        const std::lock_guard<progress_line_hold> hold(console_hold);
        if (failed.read_stream_unopened) {
            message(std::cout, message_read_stream_unopened);
        }
        if (failed.allocation_failed) {
            message(std::cerr, message_failed);
        }
        switch (failed.check) {
            case check_result::open_failed:
                message(std::cerr, message_cannot_open);
                break;
            case check_result::map_failed:
            case check_result::unmap_failed:
                message(std::cerr, message_failed);
                break;
            case check_result::sync_failed:  // said with its reason below
            case check_result::passed:
                break;
        }
        // Tested apart from the switch, so a failed drive call is reported whatever check holds.
        // With drive_call "fdatasync" and drive_error EIO, the second line ends in "fdatasync:
        // Input/output error".
        if (failed.drive_call != nullptr) {
            message(std::cerr, message_failed);
            std::cerr << drive_failure_head << failed.drive_file << drive_failure_middle << failed.drive_call << ": "
                      << std::strerror(failed.drive_error) << std::endl;
        }
    }
}

void print_drive_mode_line(std::ostream& file) {
    {
        const std::lock_guard<progress_line_hold> hold(console_hold);
        std::cout << drive_mode_line << '\n' << std::endl;
    }
    file << drive_mode_line << '\n' << std::endl;
}

void print_drive_doubts(const std::vector<drive_doubt>& doubts) {
    for (const drive_doubt& d : doubts) {
        const served_verdict& v = d.served;
        std::cout << drive_doubt_head
                  << (d.of == doubted_figure::single ? "single-thread "
                      : d.of == doubted_figure::team ? "team's "
                                                     : "")
                  << entry_of(d.test).name << " "
                  << (v.who == server::unknown      ? "could not be shown to reach the drive"
                      : v.who == server::page_cache ? "was served by the page cache"
                                                    : "was served by both the drive and the page cache");
        if (v.why != nullptr) {
            std::cout << ": " << v.why;
        }
        if (v.measured) {
            // Anything but the two read tests, file handling included, takes the write wording. A
            // low-speed read with share 0.25 and no why adds ": 25.0 % of its bytes came from
            // storage"; after a why, the text joins with "; " instead.
            const bool read = d.test == test_id::low_read || d.test == test_id::high_read;
            char share[96];
            std::snprintf(share, sizeof share, "%s%.1f %% of its bytes %s", v.why != nullptr ? "; " : ": ",
                          v.share * 100, read ? "came from storage" : "reached the disk within it");
            std::cout << share;
        }
        std::cout << std::endl;
    }
}

void print_closing(bool saved, const std::string& filepath) {
    // One hold spans both streams, so the progress line stays away from the path line through to
    // the prompt.
    const std::lock_guard<progress_line_hold> hold(console_hold);
    if (saved) {
        std::cout << saved_head << filepath << std::endl;
    } else {
        std::cerr << unsaved_head << filepath << std::endl;
    }
    message(std::cout, "");
    message(std::cout, "");
    message(std::cout, exit_prompt);
}
