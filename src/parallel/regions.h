// The two parallel regions, in which every thread of the team runs the per-thread form of
// the tests on its own files, pool entries and table slots, and the rule that sums them.
#pragma once

#include <sys/stat.h>

#include <ostream>

#include "state/names.h"
#include "state/test_table.h"

// File handling on every thread; fills slot t of the file-handling tables.
void run_region1(std::ostream& fout_results, int (&fd_x)[thread_slots], struct stat (&stat_x)[thread_slots],
                 void* (&addr_x)[thread_slots], int (&len_x)[thread_slots]);

// Low-speed tests, thread 0's interim summary, then high-speed tests on every thread.
void run_region2(std::ostream& fout_results);

// Adds slot j of rates (a table of thread_slots entries) for every thread j of a team of
// team threads, the team as it ran. Not omp_get_max_threads(): inside a region that names
// the next nesting level's count (OMP_NUM_THREADS=4,1 gives 1), and OMP_DYNAMIC or a thread
// limit may have run fewer threads than it says. The bound never passes the tables.
void sum_rates(double& accumulator, const double* rates, int team);

// The same for one test: its per-thread rates into its sum, over its region's team.
void sum_rates(test_id test);
