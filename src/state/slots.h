// Static storage of the tests: every stream the program ever opens, the per-thread
// timing tables and the accumulators of the summed rates. All of it is built before
// main runs and torn down after it returns; nothing here is created during the run.
#pragma once

#include <fstream>

#include "state/names.h"

// Every stream on cache lines of its own. A stream's every get, put and sync writes to its
// own fields; a 520-byte ifstream side by side with the next one puts the end of stream t and
// the start of stream t+1 on one line, and two threads then fight over it (false sharing:
// the low-speed read of some threads fell to a third of their neighbours'). The type is the
// stream's own, only placed differently.
constexpr int cache_line = 64;
template <typename stream_type>
struct alignas(cache_line) on_own_lines : stream_type {};
using own_line_ofstream = on_own_lines<std::ofstream>;
using own_line_ifstream = on_own_lines<std::ifstream>;
static_assert(sizeof(own_line_ofstream) % cache_line == 0 && alignof(own_line_ofstream) == cache_line,
              "adjacent output streams of a pool start on a line boundary, a whole number of lines apart");
static_assert(sizeof(own_line_ifstream) % cache_line == 0 && alignof(own_line_ifstream) == cache_line,
              "adjacent input streams of a pool start on a line boundary, a whole number of lines apart");

// Streams of the single-thread tests.
extern own_line_ofstream fout_temp;
extern own_line_ifstream fin_data;
extern own_line_ofstream fout_data;
extern own_line_ofstream fout_temp_x;
extern own_line_ifstream fin_temp_x;

// Pools: thread t borrows entry t and no other.
extern own_line_ofstream fout_data1[thread_slots];
extern own_line_ifstream fin_data1[thread_slots];
extern own_line_ofstream fout_temp1[thread_slots];
extern own_line_ofstream fout_temp_x_m[thread_slots];
extern own_line_ifstream fin_temp_x_m[thread_slots];

// The working directory as start-up found it; null when it could not be read.
extern char* newbuffer;

// Per-thread timing tables (seconds, and the rate of each test), zero from start-up. Which
// table belongs to which test is in state/test_table.h.
extern double start_x[thread_slots], end_x[thread_slots], spent_x[thread_slots], results_x[thread_slots];
extern double start_0[thread_slots], end_0[thread_slots], spent_0[thread_slots], results_0[thread_slots];
extern double start1[thread_slots], end1[thread_slots], spent1[thread_slots], results1[thread_slots];
extern double start0[thread_slots], end0[thread_slots], spent0[thread_slots], results0[thread_slots];
extern double start2[thread_slots], end2[thread_slots], spent2[thread_slots], results2[thread_slots];

// Sums of the per-thread rates: file handling, low write, low read, high read, high write.
extern double results_overall_x, results_overall_0, results_overall1, results_overall0, results_overall2;
