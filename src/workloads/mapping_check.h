// The mapping check: open a work file read-write, fstat it, map its length writable and
// shared, unmap it, close it. The mapped page is never touched, so the check costs the
// mapping itself and no page fault.
#pragma once

#include <sys/stat.h>

enum class check_result { passed, open_failed, map_failed, unmap_failed };

// Prints the failure's message on the error console ("The File Cannot Be Opened." or
// "FAILED.") and always leaves the descriptor closed. The four values are the caller's
// storage, so the per-thread form can keep them in its own table slots.
check_result mapping_check(const char* name, int& fd, struct stat& status, void*& addr, int& len);

// The same, with the four values in storage of its own (the single-thread read tests).
check_result mapping_check(const char* name);

void report_cannot_open();
void report_failed();
