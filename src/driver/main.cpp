// The run: start-up, the single-thread tests, the two parallel regions with their sums,
// the closing lines and the wait for Enter. --help, --version and --describe answer and exit
// before anything is measured (options.cpp), as do the work-directory steps of the scheduled
// and fleet runs (work_directory.cpp); every other argument is ignored.
#include <fcntl.h>
#include <omp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "driver/options.h"
#include "driver/work_directory.h"
#include "parallel/figures.h"
#include "parallel/regions.h"
#include "record/record.h"
#include "report/progress_line.h"
#include "report/report.h"
#include "state/measurements.h"
#include "state/progress_board.h"
#include "state/recording.h"
#include "state/slots.h"
#include "workloads/file_handling.h"
#include "workloads/fresh_file.h"
#include "workloads/high_speed.h"
#include "workloads/low_speed.h"

namespace {

// A closed standard descriptor would be handed to the first file the run opens, and the
// console lines would then land in the result file or a work file. Where /dev/null is
// missing (a minimal container) an anonymous memory file takes the place: it swallows what
// is written and reads as empty.
void keep_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) == -1) {
            memfd_create("closed-standard-stream", 0);
        }
    }
}

// The zone abbreviation comes from the zone file or TZ, which anybody can write: a "/" in
// it would put the result file in another directory. Real abbreviations never hold one.
void name_result_file() {
    const std::time_t now = std::time(nullptr);
    std::tm* local = std::localtime(&now);
    // The asctime text, newline included, is part of the name users and scripts know.
    // cppcheck-suppress asctimeCalled
    const char* started = std::asctime(local);
    std::string zone = local->tm_zone != nullptr ? local->tm_zone : "";
    std::replace(zone.begin(), zone.end(), '/', '_');
    std::snprintf(resultfile, sizeof resultfile, result_name_format, zone.c_str(), started);
}

// The team both regions will run: one thread per processor, but never more than the
// OpenMP thread limit (OMP_THREAD_LIMIT) lets run, nor than there are slots.
int team_that_will_run() {
    int team = omp_get_num_procs();
    if (team > omp_get_thread_limit()) {
        team = omp_get_thread_limit();
    }
    return team > thread_slots ? thread_slots : team;
}

// A single-thread test that can fail: named to the progress line, run, its messages
// printed; false when the run ends here, after the progress line is taken down.
bool run_single(test_id test, outcome (*run)(test_failures&)) {
    announce_phase(test, test, 1);
    test_failures failed;
    const outcome next = run(failed);
    print_failures(failed);
    if (next == outcome::end_run) {
        stop_progress();
    }
    return next == outcome::go_on;
}

}  // namespace

int main(int argc, char** argv) {
    if (is_progress_painter(argc, argv)) {
        paint_progress(argv);
    }
    keep_standard_descriptors();
    if (const int status = answer_work_directory(argc, argv); status >= 0) {
        return status;
    }
    if (answer_options(argc, argv)) {
        return 0;
    }
    std::string record_file;
    if (const int status = take_record_option(argc, argv, record_file); status >= 0) {
        return status;
    }
    // Drive mode proves by the counters what reached the drive, with a record or without.
    drive_mode = has_drive_option(argc, argv);
    if (drive_mode) {
        start_recording();
    }

    threads = team_that_will_run();
    omp_set_num_threads(threads);
    if (recording && !reserve_thread_records(threads)) {
        std::cerr << "dunmere-drives: no memory for the record of " << threads << " threads; nothing was measured\n";
        return 2;
    }

    name_result_file();
    std::ofstream fout_results;
    open_fresh(fout_results, resultfile, std::ios::out);

    print_block(block::banner, fout_results, {}, threads);
    if (drive_mode) {
        print_drive_mode_line(fout_results);
    }
    print_block(block::single_header, fout_results);
    start_progress();
    if (!run_single(test_id::file_handling, run_file_handling_single)) {
        return -1;
    }
    print_block(block::single_file_handling, fout_results, {single_figures(test_id::file_handling)});

    print_block(block::low_header, fout_results);
    if (!run_single(test_id::low_write, run_low_write_single)) {
        return -1;
    }
    print_block(block::single_low_write, fout_results, {single_figures(test_id::low_write)});
    if (!run_single(test_id::low_read, run_low_read_single)) {
        return -1;
    }
    print_block(block::single_low_read, fout_results, {single_figures(test_id::low_read)});

    print_block(block::high_header, fout_results);
    if (!run_single(test_id::high_read, run_high_read_single)) {
        return -1;
    }
    print_block(block::single_high_read, fout_results, {single_figures(test_id::high_read)});
    if (!run_single(test_id::high_write, run_high_write_single)) {
        return -1;
    }
    print_block(block::single_high_write, fout_results, {single_figures(test_id::high_write)});

    end_phases();
    fin_data.close();
    fout_data.close();
    fout_temp.close();

    static int fd_x[thread_slots];
    static struct stat stat_x[thread_slots];
    static void* addr_x[thread_slots];
    static int len_x[thread_slots];
    run_region1(fout_results, fd_x, stat_x, addr_x, len_x);
    sum_rates(test_id::file_handling);
    print_block(block::region1_summary, fout_results, {summary_figures(test_id::file_handling)});

    end_phases();
    run_region2(fout_results);
    stop_progress();
    sum_rates(test_id::high_write);
    print_block(block::high_write_summary, fout_results, {summary_figures(test_id::high_write)});
    sum_rates(test_id::high_read);
    print_block(block::high_read_summary, fout_results, {summary_figures(test_id::high_read)});

    // Every line was flushed, so a line that did not reach the file left the stream failed.
    bool saved = !fout_results.fail();
    fout_results.close();
    saved = saved && !fout_results.fail();

    if (drive_mode) {
        print_drive_doubts(drive_doubts());
    }

    // The record is written once every figure is summed; a record that cannot be written
    // leaves the result file as it is and makes the run's status 1.
    std::string record_error;
    const bool recorded = record_file.empty() || write_record(record_error);
    if (!recorded) {
        std::cerr << "dunmere-drives: the record " << record_file << " could not be written: " << record_error
                  << "; the result file is kept\n";
    }

    const std::string filepath = newbuffer != nullptr ? std::string(newbuffer) + "/" + resultfile : resultfile;
    print_closing(saved, filepath);

    // Linux defines fflush on an input stream: it drops what the buffer holds unread.
    // cppcheck-suppress fflushOnInputStream
    std::fflush(stdin);
    std::cin.get();
    return recorded ? 0 : 1;
}
