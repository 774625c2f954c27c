// --record FILE: the run as always, and at its end one JSON object (schema 1) in FILE that
// says, for every figure and every thread's test, what reached the storage and the drive
// and how long the operations took. The manual page lists every key.
#pragma once

#include <string>
#include <vector>

#include "state/recording.h"

constexpr int record_schema = 1;

// Turns on what a record is made of (the counters around each test, the latencies) for a
// run that keeps them in memory: drive mode, which proves by them what reached the drive.
// prepare_record does it too.
void start_recording();

// Drive mode: each test whose single-thread or team figure the counters do not show served
// by the drive, in the catalogue's order; none when every figure was the drive's.
std::vector<drive_doubt> drive_doubts();

// Checks FILE before anything is measured and turns recording on: false, with the reason,
// when FILE could not be written at the end (its directory missing or not writable, FILE a
// link, a FIFO, a directory, a device or another user's file).
bool prepare_record(const std::string& file, std::string& error);

// Writes the record of the run that ended: a temporary file made exclusively beside FILE,
// then renamed over it. False, with the reason, when that failed; nothing is left behind.
bool write_record(std::string& error);
