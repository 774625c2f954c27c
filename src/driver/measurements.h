// The single-thread measurements: each test writes its own four values, the run
// driver prints them. Times are omp_get_wtime() seconds; result = work done / spent.
#pragma once

extern int threads;

extern double start_single_x, end_single_x, spent_single_x, result_single_x;  // file handling
extern double start_single0, end_single0, spent_single0, result_single0;      // low-speed write
extern double start_single2, end_single2, spent_single2, result_single2;      // low-speed read
extern double start_single, end_single, spent_single, result_single;          // high-speed read
extern double start_single1, end_single1, spent_single1, result_single1;      // high-speed write

// What a single-thread test tells the driver: carry on, or end the run with status -1
// (the test has already printed why).
enum class outcome { go_on, end_run };
