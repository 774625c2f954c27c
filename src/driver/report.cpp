/*
 * Turns the measurements held in global variables into the text blocks of a run, on the console
 * and in the result file. Apart from the closing lines, each function formats whatever the globals
 * hold at the moment of the call, so a test's figures, and for a summary the sum over the team,
 * must be stored first. Blocks carry their own blank lines, which makes the order of calls part of
 * the layout. Nothing here takes a lock or checks a stream for errors; both are left to the
 * caller.
 */
#include "driver/report.h"

#include <array>
#include <iostream>

#include "driver/measurements.h"
#include "parallel/slots.h"

namespace {

// Kept in one place so a change of address touches one line.
constexpr char support_address[] = "support@dunmere.example";

constexpr char product_line[] = "Veltorin :: Dunmere Benchmark Drives for Linux on x86 64bit system 2025.02.06.";

// The fold writes the pieces from left to right with no separator, so callers put every space into
// their literals. With no pieces it reduces to the stream itself, which gives a blank line.
// std::endl flushes each time, so lines already printed are not left in the stream's buffer if the
// run stops early.
template <typename... Pieces>
void line(std::ostream& sink, const Pieces&... pieces) {
    (sink << ... << pieces) << std::endl;
}

// Decimal millions: a rate of 2500000 prints as 2.5.
double millions(double rate) { return rate / 1000000; }

// 0.0009765625 is exactly 1/1024, so this divides by 1024 twice, counting one access as one byte.
// A rate of 16777216 gives 16 here but about 16.7772 from millions(), which is why the two lines
// of a block show different numbers.
double megabytes(double rate) { return rate * 0.0009765625 * 0.0009765625; }

// Sinks of a block, with the one word that differs in the per-thread rate lines.
struct sink {
    // A reference, not an owner: a sink must not outlive the stream it was built on.
    std::ostream& stream;
    const char* thread_rate_unit;
};

// The three lines of a single-thread low- or high-speed result.
void single_access_lines(std::ostream& out, double spent, double rate, const char* spent_tail) {
    // The tail brings its own leading space and closing punctuation, which differs between reads
    // and writes.
    line(out, "The system spent: ", spent, spent_tail);
    line(out, "It was: ", millions(rate), " Millions Accesses/sec.");
    line(out, "Conventionally, it was: ", megabytes(rate), " MB/sec.");
}

// The three lines of one per-thread low- or high-speed measurement.
void thread_access_lines(const sink& out, int t, double spent, double rate, const char* spent_tail) {
    line(out.stream, "Thread:", t, " ", "The system spent: ", spent, spent_tail);
    line(out.stream, "Thread:", t, " ", "It was: ", millions(rate), out.thread_rate_unit);
    // This line carries no thread number and belongs to the thread named just above it, so blocks
    // of different threads must not interleave.
    line(out.stream, "Conventionally, it was: ", megabytes(rate), " MB/sec.");
}

// The three lines that sum one low- or high-speed test over the thread team.
void summary_lines(std::ostream& out, double overall, double single, const char* verb, const char* noun) {
    line(out, "Overall, It was: ", millions(overall), " Millions Accesses/sec.to ", verb);
    line(out, "Conventionally, total ", noun, " speed was: ", megabytes(overall), " MB/sec.");
    // A floating-point ratio of team rate to single-thread rate: 400 against 100 prints 4. A
    // single-thread rate of zero prints inf, or a nan if the sum is zero too, rather than stopping
    // the program.
    line(out, "Multi-Thread Improvements: ", overall / single, " times.");
}

// The console first, then the result file, for blocks whose lines agree on both.
std::array<std::ostream*, 2> both(std::ostream& file) { return {&std::cout, &file}; }

// The header a region prints before its threads start.
void region_header(std::ostream& file, const char* title) {
    for (std::ostream* out : both(file)) {
        line(*out, "Multi-Thread Enabled:");
        line(*out, title);
        line(*out);
    }
}

// The two sinks differ in one word, "Access" here and "Accesses" in the file; anything that
// matches these lines as text depends on it.
sink console() { return {std::cout, " Millions Access/sec."}; }

sink result_file(std::ostream& file) { return {file, " Millions Accesses/sec."}; }

}  // namespace

void print_banner(std::ostream& file) {
    line(std::cout);
    line(std::cout, product_line);
    line(std::cout, "Dunmere Benchmark Drives is owned by Veltorin. All rights reserved.");
    line(std::cout, "For Support: ", support_address);
    line(std::cout);
    line(std::cout);
    line(std::cout);
    line(std::cout, "Thread(s): ", threads);
    line(std::cout);
    // The file gets a shorter banner than the console: no ownership notice, no support line and
    // fewer blank lines.
    line(file, product_line);
    line(file);
    line(file, "Thread(s): ", threads);
    line(file);
}

void print_single_header(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        line(*out, "Force to be single thread.");
        line(*out);
        line(*out, "Power of Handling Files.");
        line(*out);
    }
}

// Written out per stream instead of looping over both(), because the file's rate line has two
// spaces after "process" and the console's has one.
void print_single_file_handling(std::ostream& file) {
    line(std::cout, "The system spent: ", spent_single_x, " Secs.");
    line(std::cout, "The system could process ", result_single_x, " Files/sec.");
    line(std::cout);
    line(file, "The system spent: ", spent_single_x, " Secs.");
    line(file, "The system could process  ", result_single_x, " Files/sec.");
    line(file);
}

void print_low_header(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        line(*out, "Low writing and reading speeds:");
        line(*out);
    }
}

// Ends without a blank line, since the read block that follows closes the pair with two.
void print_single_low_write(std::ostream& file) {
    single_access_lines(std::cout, spent_single0, result_single0, " Secs. to Write.");
    single_access_lines(file, spent_single0, result_single0, " Secs. to Write.");
}

void print_single_low_read(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        single_access_lines(*out, spent_single2, result_single2, " Secs. to Read:");
        line(*out);
        line(*out);
    }
}

void print_high_header(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        line(*out, "High writing and reading speeds:");
        line(*out);
    }
}

// In the high-speed pair the read comes first, so here it is the write block that adds the closing
// blank lines.
void print_single_high_read(std::ostream& file) {
    single_access_lines(std::cout, spent_single, result_single, " Secs. to Read:");
    single_access_lines(file, spent_single, result_single, " Secs. to Read:");
}

void print_single_high_write(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        single_access_lines(*out, spent_single1, result_single1, " Secs. to Write.");
        line(*out);
        line(*out);
    }
}

void print_region1_header(std::ostream& file) { region_header(file, "Power of Handling Files."); }

// t indexes the per-thread tables directly and is not checked, so it must be a valid slot whose
// time and rate are already stored.
void print_thread_file_handling(std::ostream& file, int t) {
    for (std::ostream* out : both(file)) {
        line(*out, "Thread:", t, " ", "The system spent: ", spent_x[t], " Secs.");
        line(*out, "Thread:", t, " ", "The system could process ", results_x[t], " Files/sec.");
    }
}

void print_region1_summary(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        line(*out);
        line(*out);
        line(*out, "Overall, The system could process: ", results_overall_x, " Files/sec.");
        line(*out, "Multi-Thread Improvements: ", results_overall_x / result_single_x, " times.");
        line(*out);
    }
}

void print_region2_low_header(std::ostream& file) { region_header(file, "Low writing and reading speeds:"); }

void print_thread_low_speed(std::ostream& file, int t) {
    // The whole block, write then read, goes to the console before any of it goes to the file. The
    // sinks are temporaries that live until the loop ends.
    for (const sink& out : {console(), result_file(file)}) {
        thread_access_lines(out, t, spent_0[t], results_0[t], " Secs. to Write.");
        thread_access_lines(out, t, spent1[t], results1[t], " Secs. to Read.");
    }
}

// First half of one summary: it opens with two blank lines and leaves the end open for
// print_interim_read_part, which adds the closing one. The suffixes of the team and single-thread
// figures differ for reads: results_overall1 is compared with result_single2.
void print_interim_write_part(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        line(*out);
        line(*out);
        summary_lines(*out, results_overall_0, result_single0, "Write", "writing");
    }
}

void print_interim_read_part(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        summary_lines(*out, results_overall1, result_single2, "Read", "reading");
        line(*out);
    }
}

void print_region2_high_header(std::ostream& file) { region_header(file, "High writing and reading speeds:"); }

void print_thread_high_speed(std::ostream& file, int t) {
    // Write before read, although the thread read first.
    for (const sink& out : {console(), result_file(file)}) {
        // The suffixes change meaning from the low-speed block: here 2 is the write and 0 is the
        // read. Their single-thread counterparts are result_single1 and result_single, as the two
        // summaries below pair them.
        thread_access_lines(out, t, spent2[t], results2[t], " Secs. to Write.");
        thread_access_lines(out, t, spent0[t], results0[t], " Secs. to Read.");
    }
}

void print_high_write_summary(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        line(*out);
        summary_lines(*out, results_overall2, result_single1, "Write", "writing");
    }
}

void print_high_read_summary(std::ostream& file) {
    for (std::ostream* out : both(file)) {
        summary_lines(*out, results_overall0, result_single, "Read", "reading");
        line(*out);
    }
}

// The verdict on the file comes from the caller. A failure goes to standard error, so it still
// shows when standard output is redirected, while the prompt goes to standard output in both
// cases. Only the prompt is printed here; waiting for the key is not part of this function.
void print_closing(bool saved, const std::string& filepath) {
    if (saved) {
        line(std::cout, "Results have been saved in a file and you can find it at: ", filepath);
    } else {
        line(std::cerr, "The results could not be saved in a file at: ", filepath);
    }
    line(std::cout);
    line(std::cout);
    line(std::cout, "Press Enter to Exit.");
}
