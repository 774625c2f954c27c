// High-speed tests: the 16 MiB low-speed work file read whole with one read request,
// and that block written whole to a copy with one write request and a flush.
#pragma once

#include "state/measurements.h"

// A block from the free store and the number of bytes in it that the read delivered.
struct bulk_block {
    char* data;
    long long length;
};

// Page aligned, without exceptions: null when the free store refuses. The kernel copies
// into a page-aligned destination several times faster than into one 16 bytes into a
// page (where plain new[] puts it), and the test is meant to time the storage, not that.
char* obtain_block(long long length);
void release_block(char* block);

// Times itself into the high-speed read measurement; fills buffer and size0. Ends the run
// when the block cannot be had or the mapping check fails in any way, as noted in failed.
// In drive mode the file is first put out of the page cache, before the start time; a
// failure to ends the run.
outcome run_high_read_single(test_failures& failed);

// Times itself into the high-speed write measurement: writes size0 bytes of buffer. In drive
// mode the copy is made durable before the end time, and a failure to ends the run.
outcome run_high_write_single(test_failures& failed);

// Thread t: reads the file named in first_name whole through fin_data1[t]. A block that
// cannot be had comes back null and is noted in failed.
bulk_block run_high_read_thread(int t, const char* first_name, test_failures& failed);

// Thread t: formats its copy's name into second_name and writes the block to it through
// fout_data1[t]. Returns the bytes written; in drive mode, those made durable (none when
// that failed, as noted in failed).
long long run_high_write_thread(int t, char* second_name, const bulk_block& block, test_failures& failed);
