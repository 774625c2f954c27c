#include "parallel/regions.h"

#include <omp.h>

#include "driver/report.h"
#include "workloads/file_handling.h"
#include "workloads/high_speed.h"
#include "workloads/low_speed.h"
#include "workloads/work_files.h"

// Timing discipline of both regions: the first start time of a phase is read right after
// the barrier that ends the phase's header, so all threads begin together; a thread prints
// its block only after its end time, so waiting for the lock is never timed. The result
// file is written only in single sections, the critical section and thread 0's summary
// (while the others wait at a barrier), so never by two threads at once.

void run_region1(std::ostream& fout_results, int (&fd_x)[thread_slots], struct stat (&stat_x)[thread_slots],
                 void* (&addr_x)[thread_slots], int (&len_x)[thread_slots]) {
#pragma omp parallel
    {
#pragma omp single
        print_region1_header(fout_results);

        const double start = omp_get_wtime();
        const int t = omp_get_thread_num();
        start_x[t] = start;
        const unsigned long long files = run_file_handling_thread(t, fd_x, stat_x, addr_x, len_x);
        end_x[t] = omp_get_wtime();
        spent_x[t] = end_x[t] - start_x[t];
        results_x[t] = static_cast<double>(files) / spent_x[t];

#pragma omp critical
        print_thread_file_handling(fout_results, t);
    }
}

void run_region2(std::ostream& fout_results) {
#pragma omp parallel
    {
        char first_name[name_capacity];   // the thread's low-speed file
        char second_name[name_capacity];  // the thread's high-speed copy

#pragma omp single
        print_region2_low_header(fout_results);

        const double start = omp_get_wtime();
        const int t = omp_get_thread_num();
        start_0[t] = start;
        const unsigned long long written = run_low_write_thread(t, first_name);
        end_0[t] = omp_get_wtime();
        spent_0[t] = end_0[t] - start_0[t];
        results_0[t] = static_cast<double>(written) / spent_0[t];

        start1[t] = omp_get_wtime();
        const unsigned long long read = run_low_read_thread(t, first_name);
        end1[t] = omp_get_wtime();
        spent1[t] = end1[t] - start1[t];
        results1[t] = static_cast<double>(read) / spent1[t];

#pragma omp critical
        print_thread_low_speed(fout_results, t);
        fin_data1[t].close();

        // Every low-speed slot is stored and every low-speed block printed past here.
#pragma omp barrier
        if (t == 0) {
            sum_rates(results_overall_0, results_0);
            print_interim_write_part(fout_results);
            sum_rates(results_overall1, results1);
            print_interim_read_part(fout_results);
        }
#pragma omp barrier

#pragma omp single
        print_region2_high_header(fout_results);

        start0[t] = omp_get_wtime();
        const bulk_block block = run_high_read_thread(t, first_name);
        end0[t] = omp_get_wtime();
        spent0[t] = end0[t] - start0[t];
        results0[t] = static_cast<double>(block.length) / spent0[t];

        start2[t] = omp_get_wtime();
        const long long copied = run_high_write_thread(t, second_name, block);
        end2[t] = omp_get_wtime();
        spent2[t] = end2[t] - start2[t];
        results2[t] = static_cast<double>(copied) / spent2[t];

#pragma omp critical
        print_thread_high_speed(fout_results, t);
        release_block(block.data);
    }
}

void sum_rates(double& accumulator, const double (&rates)[thread_slots]) {
    for (unsigned j = 0;; ++j) {
        unsigned bound = static_cast<unsigned>(omp_get_max_threads());
        if (bound > static_cast<unsigned>(thread_slots)) {
            bound = thread_slots;  // a nested-level thread count may name more threads than there are slots
        }
        if (j >= bound) {
            return;
        }
        accumulator += rates[j];
    }
}
