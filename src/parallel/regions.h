// The two parallel regions, in which every thread of the team runs the per-thread form of
// the tests on its own files, pool entries and table slots, and the rule that sums them.
#pragma once

#include <sys/stat.h>

#include <ostream>

#include "state/names.h"
#include "state/tests.h"

// File handling on every thread; fills slot t of the file-handling tables.
void run_region1(std::ostream& fout_results, int (&fd_x)[thread_slots], struct stat (&stat_x)[thread_slots],
                 void* (&addr_x)[thread_slots], int (&len_x)[thread_slots]);

// Low-speed tests, thread 0's interim summary, then high-speed tests on every thread.
void run_region2(std::ostream& fout_results);

// Adds slot j of rates (a table of thread_slots entries) for every j below
// omp_get_max_threads(), asked again before each step; slots of threads that did not run
// hold 0. The bound never passes the tables.
void sum_rates(double& accumulator, const double* rates);

// The same for one test: its per-thread rates into its sum.
void sum_rates(test_id test);
