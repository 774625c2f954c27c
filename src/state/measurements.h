// The run's own values beside the slots: the team size, the result file's name, the
// single-thread measurements and the data the single-thread tests hand on. Times are
// omp_get_wtime() seconds; result = work done / spent.
#pragma once

#include "state/names.h"

extern int threads;                            // the team both regions are to run
extern int region1_team, region2_team;         // the teams as they ran: the sums cover these
extern char resultfile[result_name_capacity];  // the result file's name, NUL-terminated

extern double start_single_x, end_single_x, spent_single_x, result_single_x;  // file handling
extern double start_single0, end_single0, spent_single0, result_single0;      // low-speed write
extern double start_single2, end_single2, spent_single2, result_single2;      // low-speed read
extern double start_single, end_single, spent_single, result_single;          // high-speed read
extern double start_single1, end_single1, spent_single1, result_single1;      // high-speed write

extern char* buffer;                 // the single-thread high-speed read's block; kept to the end
extern long long size0;              // bytes in buffer that the read delivered
extern unsigned long long position;  // the single-thread write test's second seek target
extern char char8;                   // the single-thread read test's byte sink; nothing reads it

// What a single-thread test tells the driver: carry on, or end the run with status -1.
enum class outcome { go_on, end_run };

// The mapping check's verdict; sync_failed only in drive mode, where the file-handling test
// makes its byte durable before the mapping.
enum class check_result { passed, open_failed, map_failed, unmap_failed, sync_failed };

// What went wrong in a test, for the report to say: the tests themselves print nothing.
struct test_failures {
    check_result check = check_result::passed;  // "The File Cannot Be Opened." or "FAILED."
    bool read_stream_unopened = false;          // "Unable to open file", on the console
    bool allocation_failed = false;             // "FAILED.": no memory for the 16 MiB block
    // Drive mode: the call that failed to take a work file to the drive or out of the page
    // cache ("fdatasync", "posix_fadvise"), the file and the error: "FAILED." and a line why.
    const char* drive_call = nullptr;
    char drive_file[name_capacity] = "";
    int drive_error = 0;
};

// --drive, beyond the benchmark: every write test ends with its file on the drive, every
// read test starts with its file outside the page cache, and each file-handling file's byte
// is made durable before its mapping. Set before anything is measured.
extern bool drive_mode;
