// File-handling test: files_per_test small files, each carried through a whole life cycle
// (create and write one byte through a stream, reopen through a stream, close both, open,
// fstat, map, unmap, close, delete).
#pragma once

#include <sys/stat.h>

#include "state/measurements.h"
#include "state/names.h"

// Times itself into the file-handling single-thread measurement; ends the run at the
// first failure, which it leaves in failed for the report.
outcome run_file_handling_single(test_failures& failed);

// Thread t's loop over its own files, using slot t of the driver's work tables. Stops at
// the first failure (left in failed) and returns the number of files whose life cycle
// completed: the region divides that, not the full count, by its spent time.
unsigned long long run_file_handling_thread(int t, int (&fd_x)[thread_slots], struct stat (&stat_x)[thread_slots],
                                            void* (&addr_x)[thread_slots], int (&len_x)[thread_slots],
                                            test_failures& failed);
