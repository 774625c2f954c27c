// --record FILE: the run as always, and at its end one JSON object (schema 1) in FILE that
// says, for every figure and every thread's test, what reached the storage and the drive
// and how long the operations took. The manual page lists every key.
#pragma once

#include <string>

constexpr int record_schema = 1;

// Checks FILE before anything is measured and turns recording on: false, with the reason,
// when FILE could not be written at the end (its directory missing or not writable, FILE a
// link, a FIFO, a directory, a device or another user's file).
bool prepare_record(const std::string& file, std::string& error);

// Writes the record of the run that ended: a temporary file made exclusively beside FILE,
// then renamed over it. False, with the reason, when that failed; nothing is left behind.
bool write_record(std::string& error);
