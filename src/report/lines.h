// Every line a run prints, as data. The report prints from these definitions and a reader
// of result files and transcripts parses with them, so writer and reader cannot drift.
// Standard library only (and the test catalogue, which is too): the comparison tool includes
// this file on its own.
//
// A line on one sink is: ["Thread:" t " "] head [value] tail, then a newline and a flush.
// A value is a double in the stream's default form (%g, 6 digits: 1.25e+06, 0.5, inf), or
// for line_value::count an int in plain decimal.
#pragma once

#include <string_view>

#include "state/catalogue.h"

// Block numbers, in the order of a complete run.
enum class block : int {
    banner = 1,
    single_header,
    single_file_handling,
    low_header,
    single_low_write,
    single_low_read,
    high_header,
    single_high_read,
    single_high_write,
    region1_header,
    thread_file_handling,
    region1_summary,
    region2_low_header,
    thread_low_speed,
    interim_summary,
    region2_high_header,
    thread_high_speed,
    high_write_summary,
    high_read_summary,
};
constexpr int block_count = 19;  // block 20, the closing lines, is console-only text below

// What a block prints of one measurement: a test's time and rate, or a sum over the team
// and the single-thread rate it is compared with.
struct figures {
    double spent;
    double rate;
    double single;
};

enum class line_value { nothing, count, seconds, rate, millions, megabytes, improvement };

constexpr double printed_value(line_value value, const figures& f) {
    switch (value) {
        case line_value::seconds:
            return f.spent;
        case line_value::millions:
            return f.rate / 1000000;
        case line_value::megabytes:
            return f.rate * 0.0009765625 * 0.0009765625;
        case line_value::improvement:
            return f.rate / f.single;
        default:
            return f.rate;
    }
}

// One sink's form of a line; a null head (a null view, not "") means the line is not on
// that sink. Views, so that a reader matching thousands of lines knows each length.
struct text_form {
    std::string_view head;
    std::string_view tail;
    constexpr bool printed() const { return head.data() != nullptr; }
};

struct line_def {
    text_form console;
    text_form file;
    line_value value;
    int figure;          // index of the block's figures that the value comes from
    bool thread_prefix;  // "Thread:" + t + " " before the head
};

// What a block's figures are: a single-thread test, a thread's of the team, or the sums.
enum class block_scope { other, banner, single, thread, summary };

struct block_def {
    block number;
    bool per_thread;  // printed once by every thread of the team, in the order they finish
    const line_def* lines;
    int line_count;
    block_scope scope;
    test_id first;     // the test of the block's figure 0
    test_id second;    // and of its figure 1 (the same test where there is one)
    const char* name;  // "the single-thread file handling": where a reader says it stopped
};

constexpr line_def same(const char* head, line_value value = line_value::nothing, const char* tail = "",
                        int figure = 0) {
    return {{head, tail}, {head, tail}, value, figure, false};
}
constexpr line_def console_only(const char* head, line_value value = line_value::nothing, const char* tail = "") {
    return {{head, tail}, {}, value, 0, false};
}
constexpr line_def on_thread(const char* head, line_value value, const char* tail, int figure) {
    return {{head, tail}, {head, tail}, value, figure, true};
}
constexpr line_def blank = same("");

// The banner's texts; the notice and the support address are ours to word, each in one place.
// The product line is its head, the version, and a full stop; a reader takes the version from
// between. The version is the project's, which the build gives every file as DUNMERE_VERSION.
#ifndef DUNMERE_VERSION
#error "DUNMERE_VERSION is the build's: the project version in CMakeLists.txt"
#endif
#define DUNMERE_PRODUCT_HEAD "Veltorin :: Dunmere Benchmark Drives for Linux on x86 64bit system "
constexpr char product_head[] = DUNMERE_PRODUCT_HEAD;
constexpr char product_line[] = DUNMERE_PRODUCT_HEAD DUNMERE_VERSION ".";
constexpr char notice_line[] = "Dunmere Benchmark Drives is owned by Veltorin. All rights reserved.";
constexpr char support_line[] = "For Support: support@dunmere.example";
constexpr char threads_head[] = "Thread(s): ";

// The console and the result file differ in three places: the banner, the two spaces in
// block 3, and "Access" against "Accesses" in the per-thread blocks 14 and 17.
constexpr text_form file_handling_rate_console{"The system could process ", " Files/sec."};
constexpr text_form file_handling_rate_file{"The system could process  ", " Files/sec."};
constexpr char thread_millions_console[] = " Millions Access/sec.";
constexpr char thread_millions_file[] = " Millions Accesses/sec.";

inline constexpr line_def banner_lines[] = {
    console_only(""), same(product_line), console_only(notice_line), console_only(support_line),
    same(""),         console_only(""),   console_only(""),          same(threads_head, line_value::count),
    same(""),
};
inline constexpr line_def single_header_lines[] = {same("Force to be single thread."), blank,
                                                   same("Power of Handling Files."), blank};
inline constexpr line_def single_file_handling_lines[] = {
    same("The system spent: ", line_value::seconds, " Secs."),
    {file_handling_rate_console, file_handling_rate_file, line_value::rate, 0, false},
    blank,
};
inline constexpr line_def low_header_lines[] = {same("Low writing and reading speeds:"), blank};
inline constexpr line_def high_header_lines[] = {same("High writing and reading speeds:"), blank};

// Single-thread access results: the read time ends in a colon here, a full stop per thread.
inline constexpr line_def single_write_lines[] = {
    same("The system spent: ", line_value::seconds, " Secs. to Write."),
    same("It was: ", line_value::millions, " Millions Accesses/sec."),
    same("Conventionally, it was: ", line_value::megabytes, " MB/sec."),
};
inline constexpr line_def single_read_lines[] = {
    same("The system spent: ", line_value::seconds, " Secs. to Read:"),
    same("It was: ", line_value::millions, " Millions Accesses/sec."),
    same("Conventionally, it was: ", line_value::megabytes, " MB/sec."),
};
inline constexpr line_def single_read_lines_spaced[] = {
    single_read_lines[0], single_read_lines[1], single_read_lines[2], blank, blank,
};
inline constexpr line_def single_write_lines_spaced[] = {
    single_write_lines[0], single_write_lines[1], single_write_lines[2], blank, blank,
};

inline constexpr line_def region1_header_lines[] = {same("Multi-Thread Enabled:"), same("Power of Handling Files."),
                                                    blank};
inline constexpr line_def region2_low_header_lines[] = {same("Multi-Thread Enabled:"),
                                                        same("Low writing and reading speeds:"), blank};
inline constexpr line_def region2_high_header_lines[] = {same("Multi-Thread Enabled:"),
                                                         same("High writing and reading speeds:"), blank};

inline constexpr line_def thread_file_handling_lines[] = {
    on_thread("The system spent: ", line_value::seconds, " Secs.", 0),
    on_thread("The system could process ", line_value::rate, " Files/sec.", 0),
};

// Figure 0 is the write, figure 1 the read: blocks 14 and 17 both print the write first.
constexpr line_def thread_millions(int figure) {
    return {
        {"It was: ", thread_millions_console}, {"It was: ", thread_millions_file}, line_value::millions, figure, true};
}
inline constexpr line_def thread_access_lines[] = {
    on_thread("The system spent: ", line_value::seconds, " Secs. to Write.", 0),
    thread_millions(0),
    same("Conventionally, it was: ", line_value::megabytes, " MB/sec.", 0),
    on_thread("The system spent: ", line_value::seconds, " Secs. to Read.", 1),
    thread_millions(1),
    same("Conventionally, it was: ", line_value::megabytes, " MB/sec.", 1),
};

constexpr line_def improvement_line(int figure) {
    return same("Multi-Thread Improvements: ", line_value::improvement, " times.", figure);
}

inline constexpr line_def region1_summary_lines[] = {
    blank, blank, same("Overall, The system could process: ", line_value::rate, " Files/sec."), improvement_line(0),
    blank,
};

// The three lines that sum a low- or high-speed test of the block's given figure. No
// space after "sec." in the first line.
constexpr line_def overall_write(int figure) {
    return same("Overall, It was: ", line_value::millions, " Millions Accesses/sec.to Write", figure);
}
constexpr line_def total_writing(int figure) {
    return same("Conventionally, total writing speed was: ", line_value::megabytes, " MB/sec.", figure);
}
constexpr line_def overall_read(int figure) {
    return same("Overall, It was: ", line_value::millions, " Millions Accesses/sec.to Read", figure);
}
constexpr line_def total_reading(int figure) {
    return same("Conventionally, total reading speed was: ", line_value::megabytes, " MB/sec.", figure);
}

// Figure 0 is the write sum, figure 1 the read sum.
inline constexpr line_def interim_summary_lines[] = {
    blank,
    blank,
    overall_write(0),
    total_writing(0),
    improvement_line(0),
    overall_read(1),
    total_reading(1),
    improvement_line(1),
    blank,
};
inline constexpr line_def high_write_summary_lines[] = {blank, overall_write(0), total_writing(0), improvement_line(0)};
inline constexpr line_def high_read_summary_lines[] = {overall_read(0), total_reading(0), improvement_line(0), blank};

template <int n>
constexpr block_def make_block(block number, const line_def (&lines)[n], const char* name,
                               block_scope scope = block_scope::other, test_id first = test_id::file_handling,
                               test_id second = test_id::file_handling, bool per_thread = false) {
    return {number, per_thread, lines, n, scope, first, second, name};
}
template <int n>
constexpr block_def single_block(block number, const line_def (&lines)[n], test_id test, const char* name) {
    return make_block(number, lines, name, block_scope::single, test, test);
}
template <int n>
constexpr block_def thread_block(block number, const line_def (&lines)[n], test_id first, test_id second,
                                 const char* name) {
    return make_block(number, lines, name, block_scope::thread, first, second, true);
}
template <int n>
constexpr block_def summary_block(block number, const line_def (&lines)[n], test_id first, test_id second,
                                  const char* name) {
    return make_block(number, lines, name, block_scope::summary, first, second);
}

// Indexed by block number - 1.
inline constexpr block_def block_table[block_count] = {
    make_block(block::banner, banner_lines, "the banner", block_scope::banner),
    make_block(block::single_header, single_header_lines, "the single-thread heading"),
    single_block(block::single_file_handling, single_file_handling_lines, test_id::file_handling,
                 "the single-thread file handling"),
    make_block(block::low_header, low_header_lines, "the single-thread low-speed heading"),
    single_block(block::single_low_write, single_write_lines, test_id::low_write, "the single-thread low-speed write"),
    single_block(block::single_low_read, single_read_lines_spaced, test_id::low_read,
                 "the single-thread low-speed read"),
    make_block(block::high_header, high_header_lines, "the single-thread high-speed heading"),
    single_block(block::single_high_read, single_read_lines, test_id::high_read, "the single-thread high-speed read"),
    single_block(block::single_high_write, single_write_lines_spaced, test_id::high_write,
                 "the single-thread high-speed write"),
    make_block(block::region1_header, region1_header_lines, "the multi-thread file-handling heading"),
    thread_block(block::thread_file_handling, thread_file_handling_lines, test_id::file_handling,
                 test_id::file_handling, "the threads' file handling"),
    summary_block(block::region1_summary, region1_summary_lines, test_id::file_handling, test_id::file_handling,
                  "the file-handling sum"),
    make_block(block::region2_low_header, region2_low_header_lines, "the multi-thread low-speed heading"),
    thread_block(block::thread_low_speed, thread_access_lines, test_id::low_write, test_id::low_read,
                 "the threads' low-speed write and read"),
    summary_block(block::interim_summary, interim_summary_lines, test_id::low_write, test_id::low_read,
                  "the low-speed sums"),
    make_block(block::region2_high_header, region2_high_header_lines, "the multi-thread high-speed heading"),
    thread_block(block::thread_high_speed, thread_access_lines, test_id::high_write, test_id::high_read,
                 "the threads' high-speed write and read"),
    summary_block(block::high_write_summary, high_write_summary_lines, test_id::high_write, test_id::high_write,
                  "the high-speed write sum"),
    summary_block(block::high_read_summary, high_read_summary_lines, test_id::high_read, test_id::high_read,
                  "the high-speed read sum"),
};

// The value a reader takes as a test's rate: the line its catalogue entry names.
constexpr line_value rate_value_of(test_id test) {
    const rate_line from = entry_of(test).rate_from;
    return from == rate_line::files      ? line_value::rate
           : from == rate_line::millions ? line_value::millions
                                         : line_value::megabytes;
}

// The catalogue and the blocks agree: each test is measured on one thread by one block of
// its own, in the catalogue's order, and every block with figures shows, for each of its
// tests, the line that test's rate is read from.
constexpr bool shows_rate_of(const block_def& def, int figure, test_id test) {
    const line_value wanted = rate_value_of(test);
    for (int i = 0; i < def.line_count; ++i) {
        if (def.lines[i].figure == figure && def.lines[i].value == wanted) {
            return true;
        }
    }
    return false;
}
constexpr bool blocks_fit_catalogue() {
    int next_single = 0;
    for (const block_def& def : block_table) {
        if (def.scope == block_scope::single) {
            if (static_cast<int>(def.first) != next_single++) {
                return false;
            }
        }
        if (def.scope == block_scope::single || def.scope == block_scope::thread || def.scope == block_scope::summary) {
            if (!shows_rate_of(def, 0, def.first) || (def.second != def.first && !shows_rate_of(def, 1, def.second))) {
                return false;
            }
        }
    }
    return next_single == test_count;
}
static_assert(blocks_fit_catalogue(), "every test has its single-thread block, and each block its tests' rate lines");

constexpr const block_def& definition_of(block number) { return block_table[static_cast<int>(number) - 1]; }

constexpr char thread_prefix_head[] = "Thread:";

// Block 20, console only; the path holds the result file's name, newline included, so on
// the screen the line breaks after the year and the next one reads ".txt".
constexpr char saved_head[] = "Results have been saved in a file and you can find it at: ";
constexpr char unsaved_head[] = "The results could not be saved in a file at: ";  // on the error console
constexpr char exit_prompt[] = "Press Enter to Exit.";

// Beyond the benchmark: a run with --drive says so after its banner, on both sinks, with a
// blank line after; a reader tells the run's mode by it.
constexpr char drive_mode_line[] =
    "Drive mode: every write reaches the drive, every read starts outside the page cache.";
// The error console's line after "FAILED." when a call of drive mode failed:
// head + file + middle + call + ": " + the error.
constexpr char drive_failure_head[] = "dunmere-drives: drive mode could not take ";
constexpr char drive_failure_middle[] = " to the drive or out of the page cache: ";
// A test drive mode could not show served by the drive, on the console after the last block:
// "the high-speed read was served by the page cache: tmpfs keeps no drive" (the test's name
// follows "single-thread " or "team's " where only that figure was).
constexpr char drive_doubt_head[] = "the ";

// Messages outside the blocks, never in the result file.
constexpr char message_cannot_open[] = "The File Cannot Be Opened.";    // error console
constexpr char message_failed[] = "FAILED.";                            // error console
constexpr char message_read_stream_unopened[] = "Unable to open file";  // console
