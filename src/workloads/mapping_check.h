// The mapping check: open a work file read-write, fstat it, map its length writable and
// shared, unmap it, close it. The mapped page is never touched, so the check costs the
// mapping itself and no page fault.
#pragma once

#include <sys/stat.h>

#include "state/measurements.h"

// Always leaves the descriptor closed; the caller has the report say what failed. The four
// values are the caller's storage, so the per-thread form can keep them in its table slots.
// In drive mode the file-handling test has the byte made durable (fdatasync) between the
// open and the mapping: sync_failed, with errno as fdatasync left it.
check_result mapping_check(const char* name, int& fd, struct stat& status, void*& addr, int& len, bool durable = false);

// The same, with the four values in storage of its own (the single-thread read tests).
check_result mapping_check(const char* name);
