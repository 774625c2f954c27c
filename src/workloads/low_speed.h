// Low-speed tests: one-byte accesses on a 16 MiB work file. The write test puts and
// flushes every byte on its own; the read test gets every byte on its own and syncs
// the stream after it. Each then goes over the second half (from 8 MiB) once more.
#pragma once

#include "driver/measurements.h"

// Times itself into start_single0 .. result_single0; leaves fout_temp open.
void run_low_write_single();

// Times itself into start_single2 .. result_single2, mapping check and close of fin_data
// included. Ends the run when the check cannot open or map the file.
outcome run_low_read_single();

// Thread t: formats its work-file name into first_name and writes the file through
// fout_temp1[t], leaving it open. Returns the one-byte writes that went through.
unsigned long long run_low_write_thread(int t, char* first_name);

// Thread t: reads the file named in first_name through fin_data1[t] and leaves the stream
// open. Returns the one-byte reads that delivered a byte.
unsigned long long run_low_read_thread(int t, const char* first_name);
