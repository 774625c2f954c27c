// Low-speed tests: one-byte accesses on a 16 MiB work file. The write test puts and
// flushes every byte on its own; the read test gets every byte on its own and syncs
// the stream after it. Each then goes over the second half (from 8 MiB) once more.
#pragma once

#include "state/measurements.h"

// Times itself into the low-speed write measurement; leaves fout_temp open. In drive mode
// the file is made durable before the end time, and a failure to ends the run.
outcome run_low_write_single(test_failures& failed);

// Times itself into the low-speed read measurement, mapping check and close of fin_data
// included. Ends the run when the check cannot open or map the file; what went wrong is
// left in failed for the report. In drive mode the file is first put out of the page
// cache, before the start time; a failure to ends the run.
outcome run_low_read_single(test_failures& failed);

// Thread t: formats its work-file name into first_name and writes the file through
// fout_temp1[t], leaving it open. Returns the one-byte writes that went through. In drive
// mode the file is made durable before it returns; a failure to is noted in failed.
unsigned long long run_low_write_thread(int t, char* first_name, test_failures& failed);

// Thread t: reads the file named in first_name through fin_data1[t] and leaves the stream
// open. Returns the one-byte reads that delivered a byte; an unopened stream is noted in
// failed.
unsigned long long run_low_read_thread(int t, const char* first_name, test_failures& failed);
