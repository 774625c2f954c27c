// Drive mode's two steps on a work file, each on the descriptor of the stream that wrote
// it: made durable (fdatasync), and put out of the page cache (fdatasync, then
// POSIX_FADV_DONTNEED over the whole file). Outside drive mode each does nothing; a failure
// is noted in failed, for the report.
#pragma once

#include <fstream>

#include "state/measurements.h"

// Inside a write test's timed interval, after its last flush. A stream that never opened
// has nothing to make durable: true, as the test's writes already counted nothing.
bool make_durable(const std::ofstream& out, const char* name, test_failures& failed);

// Before a read test's clock, on the writer that still holds the file it reads.
bool start_outside_cache(const std::ofstream& writer, const char* name, test_failures& failed);

// Thread t's low-speed file (first_name, still held by fout_temp1[t]) out of the page cache
// before its read tests.
void start_thread_read_outside_cache(int t, const char* first_name, test_failures& failed);

// Notes a failed call of drive mode on name, with errno.
void note_drive_failure(test_failures& failed, const char* call, const char* name);
