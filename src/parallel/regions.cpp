#include "parallel/regions.h"

#include <omp.h>

#include "parallel/figures.h"
#include "report/report.h"
#include "state/progress_board.h"
#include "workloads/drive.h"
#include "workloads/file_handling.h"
#include "workloads/high_speed.h"
#include "workloads/low_speed.h"

// Timing discipline of both regions: the first start time of a phase is read right after
// the barrier that ends the phase's header, so all threads begin together; a thread prints
// its block only after its end time, so waiting for the lock is never timed. The result
// file is written only in single sections, the critical section and thread 0's summary
// (while the others wait at a barrier), so never by two threads at once. A test's failure
// messages are printed after its end time too, outside the critical section.

namespace {

// The clock first, then the thread number: the start line is the barrier just passed.
// A record's counters are read before both, outside the timed interval.
int start_phase(test_id first_test) {
    if (recording) {
        take_counters(record_of(first_test, omp_get_thread_num()).before);
    }
    const double start = omp_get_wtime();
    const int t = omp_get_thread_num();
    clock_in_thread(first_test, t, start);
    return t;
}

// Low-speed write and read on the thread's own file, its block, and thread 0's interim
// summary once every thread has printed.
void low_speed_phase(std::ostream& fout_results, char* first_name) {
#pragma omp single
    {
        region2_team = omp_get_num_threads();
        print_block(block::region2_low_header, fout_results);
        announce_phase(test_id::low_write, test_id::low_read, region2_team);
    }

    test_failures failed;
    const int t = start_phase(test_id::low_write);
    const unsigned long long written = run_low_write_thread(t, first_name, failed);
    clock_out_thread(test_id::low_write, t, static_cast<double>(written));

    start_thread_read_outside_cache(t, first_name, failed);
    clock_in_thread(test_id::low_read, t);
    const unsigned long long read = run_low_read_thread(t, first_name, failed);
    clock_out_thread(test_id::low_read, t, static_cast<double>(read));
    print_failures(failed);

#pragma omp critical
    print_block(block::thread_low_speed, fout_results,
                {thread_figures(test_id::low_write, t), thread_figures(test_id::low_read, t)}, t);
    fin_data1[t].close();

    // Every low-speed slot is stored and every low-speed block printed past here.
#pragma omp barrier
    if (t == 0) {
        sum_rates(test_id::low_write);
        sum_rates(test_id::low_read);
        print_block(block::interim_summary, fout_results,
                    {summary_figures(test_id::low_write), summary_figures(test_id::low_read)});
    }
#pragma omp barrier
}

// High-speed read of the thread's low-speed file, the copy, and the thread's block.
void high_speed_phase(std::ostream& fout_results, const char* first_name, char* second_name) {
    // Drive mode: every thread's file out of the page cache before the header's barrier, so
    // the threads still start together.
    test_failures failed;
    start_thread_read_outside_cache(omp_get_thread_num(), first_name, failed);
#pragma omp single
    {
        print_block(block::region2_high_header, fout_results);
        announce_phase(test_id::high_read, test_id::high_write, region2_team);
    }

    const int t = start_phase(test_id::high_read);
    const bulk_block block = run_high_read_thread(t, first_name, failed);
    clock_out_thread(test_id::high_read, t, static_cast<double>(block.length));

    // Without a block the thread's high-speed test ends here: no copy, credited nothing.
    clock_in_thread(test_id::high_write, t);
    const long long copied = failed.allocation_failed ? 0 : run_high_write_thread(t, second_name, block, failed);
    clock_out_thread(test_id::high_write, t, static_cast<double>(copied));
    print_failures(failed);

    // Write before read, although the thread read first.
#pragma omp critical
    print_block(block::thread_high_speed, fout_results,
                {thread_figures(test_id::high_write, t), thread_figures(test_id::high_read, t)}, t);
    release_block(block.data);
}

}  // namespace

void run_region1(std::ostream& fout_results, int (&fd_x)[thread_slots], struct stat (&stat_x)[thread_slots],
                 void* (&addr_x)[thread_slots], int (&len_x)[thread_slots]) {
#pragma omp parallel
    {
#pragma omp single
        {
            region1_team = omp_get_num_threads();
            print_block(block::region1_header, fout_results);
            announce_phase(test_id::file_handling, test_id::file_handling, region1_team);
        }

        const int t = start_phase(test_id::file_handling);
        test_failures failed;
        const unsigned long long files = run_file_handling_thread(t, fd_x, stat_x, addr_x, len_x, failed);
        clock_out_thread(test_id::file_handling, t, static_cast<double>(files));
        print_failures(failed);

#pragma omp critical
        print_block(block::thread_file_handling, fout_results, {thread_figures(test_id::file_handling, t)}, t);
    }
}

void run_region2(std::ostream& fout_results) {
#pragma omp parallel
    {
        char first_name[name_capacity];   // the thread's low-speed file
        char second_name[name_capacity];  // the thread's high-speed copy
        low_speed_phase(fout_results, first_name);
        high_speed_phase(fout_results, first_name, second_name);
    }
}

void sum_rates(double& accumulator, const double* rates, int team) {
    for (int j = 0; j < team && j < thread_slots; ++j) {
        accumulator += rates[j];
    }
}

void sum_rates(test_id test) {
    const test_globals& g = globals_of(test);
    sum_rates(*g.overall, g.results, *g.team);
}
