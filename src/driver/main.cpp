// The run: start-up, the single-thread tests, the two parallel regions with their sums,
// the closing lines and the wait for Enter. Arguments are ignored.
#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "driver/measurements.h"
#include "driver/report.h"
#include "parallel/regions.h"
#include "parallel/slots.h"
#include "workloads/file_handling.h"
#include "workloads/high_speed.h"
#include "workloads/low_speed.h"

namespace {

char resultfile[1024];

// A closed standard descriptor would be handed to the first file the run opens, and the
// console lines would then land in the result file or a work file.
void keep_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            open("/dev/null", O_RDWR);
        }
    }
}

// "results_drives_Linux_x86 @ <zone> time <asctime text>.txt": the asctime text ends in
// a newline, so the name has one just before ".txt".
void name_result_file() {
    const std::time_t now = std::time(nullptr);
    std::tm* local = std::localtime(&now);
    // The asctime text, newline included, is part of the name users and scripts know.
    // cppcheck-suppress asctimeCalled
    const char* started = std::asctime(local);
    std::snprintf(resultfile, sizeof resultfile, "results_drives_Linux_x86 @ %s time %s.txt", local->tm_zone, started);
}

}  // namespace

int main() {
    keep_standard_descriptors();

    threads = omp_get_num_procs();
    if (threads > thread_slots) {
        threads = thread_slots;
    }
    omp_set_num_threads(threads);

    name_result_file();
    std::ofstream fout_results(resultfile, std::ios::out);

    print_banner(fout_results);
    print_single_header(fout_results);
    if (run_file_handling_single() == outcome::end_run) {
        return -1;
    }
    print_single_file_handling(fout_results);

    print_low_header(fout_results);
    run_low_write_single();
    print_single_low_write(fout_results);
    if (run_low_read_single() == outcome::end_run) {
        return -1;
    }
    print_single_low_read(fout_results);

    print_high_header(fout_results);
    if (run_high_read_single() == outcome::end_run) {
        return -1;
    }
    print_single_high_read(fout_results);
    run_high_write_single();
    print_single_high_write(fout_results);

    fin_data.close();
    fout_data.close();
    fout_temp.close();

    static int fd_x[thread_slots];
    static struct stat stat_x[thread_slots];
    static void* addr_x[thread_slots];
    static int len_x[thread_slots];
    run_region1(fout_results, fd_x, stat_x, addr_x, len_x);
    sum_rates(results_overall_x, results_x);
    print_region1_summary(fout_results);

    run_region2(fout_results);
    sum_rates(results_overall2, results2);
    print_high_write_summary(fout_results);
    sum_rates(results_overall0, results0);
    print_high_read_summary(fout_results);

    // Every line was flushed, so a line that did not reach the file left the stream failed.
    bool saved = !fout_results.fail();
    fout_results.close();
    saved = saved && !fout_results.fail();

    const std::string filepath = newbuffer != nullptr ? std::string(newbuffer) + "/" + resultfile : resultfile;
    print_closing(saved, filepath);

    // Linux defines fflush on an input stream: it drops what the buffer holds unread.
    // cppcheck-suppress fflushOnInputStream
    std::fflush(stdin);
    std::cin.get();
    return 0;
}
