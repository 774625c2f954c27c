// Static storage of the tests: every stream the program ever opens, the per-thread
// timing tables and the accumulators of the summed rates. All of it is built before
// main runs and torn down after it returns; nothing here is created during the run.
#pragma once

#include <fstream>

#include "state/names.h"

// Streams of the single-thread tests.
extern std::ofstream fout_temp;
extern std::ifstream fin_data;
extern std::ofstream fout_data;
extern std::ofstream fout_temp_x;
extern std::ifstream fin_temp_x;

// Pools: thread t borrows entry t and no other.
extern std::ofstream fout_data1[thread_slots];
extern std::ifstream fin_data1[thread_slots];
extern std::ofstream fout_temp1[thread_slots];
extern std::ofstream fout_temp_x_m[thread_slots];
extern std::ifstream fin_temp_x_m[thread_slots];

// The working directory as start-up found it; null when it could not be read.
extern char* newbuffer;

// Per-thread timing tables (seconds, and the rate of each test), zero from start-up. Which
// table belongs to which test is in state/tests.h.
extern double start_x[thread_slots], end_x[thread_slots], spent_x[thread_slots], results_x[thread_slots];
extern double start_0[thread_slots], end_0[thread_slots], spent_0[thread_slots], results_0[thread_slots];
extern double start1[thread_slots], end1[thread_slots], spent1[thread_slots], results1[thread_slots];
extern double start0[thread_slots], end0[thread_slots], spent0[thread_slots], results0[thread_slots];
extern double start2[thread_slots], end2[thread_slots], spent2[thread_slots], results2[thread_slots];

// Sums of the per-thread rates: file handling, low write, low read, high read, high write.
extern double results_overall_x, results_overall_0, results_overall1, results_overall0, results_overall2;
