// The five tests, each described once: what a run calls it, what it counts, and the fixed
// work of one thread. The benchmark's test table, its progress line, dunmere-compare and the
// floor benchmark all read them here. Standard library only: the comparison tool includes
// this file on its own.
#pragma once

#include "state/names.h"

// In the order of a run's single-thread phase.
enum class test_id { file_handling, low_write, low_read, high_read, high_write };
constexpr int test_count = 5;

// The printed line a test's rate is judged by: low-speed rates by their millions of
// accesses, high-speed ones by their megabytes.
enum class rate_line { files, millions, megabytes };

struct test_entry {
    test_id id;
    const char* key;        // "file_handling": CSV, JSON and the floor benchmark's output
    const char* name;       // "file handling": as dunmere-compare and the progress line show it
    const char* counted;    // what one unit of work is: "files", "accesses", "bytes"
    double work;            // a whole test's work on one thread, in those units
    rate_line rate_from;    // the line its rate is read from
    const char* rate_unit;  // that line's unit: "files/s", "M accesses/s", "MB/s"
    double rate_divisor;    // a rate in counted units a second ÷ this = the rate in rate_unit
};

inline constexpr test_entry test_catalogue[test_count] = {
    {test_id::file_handling, "file_handling", "file handling", "files", static_cast<double>(files_per_test),
     rate_line::files, "files/s", 1.0},
    {test_id::low_write, "low_write", "low-speed write", "accesses", static_cast<double>(low_accesses_per_test),
     rate_line::millions, "M accesses/s", 1e6},
    {test_id::low_read, "low_read", "low-speed read", "accesses", static_cast<double>(low_accesses_per_test),
     rate_line::millions, "M accesses/s", 1e6},
    {test_id::high_read, "high_read", "high-speed read", "bytes", static_cast<double>(high_bytes_per_test),
     rate_line::megabytes, "MB/s", static_cast<double>(mebibyte)},
    {test_id::high_write, "high_write", "high-speed write", "bytes", static_cast<double>(high_bytes_per_test),
     rate_line::megabytes, "MB/s", static_cast<double>(mebibyte)},
};

constexpr const test_entry& entry_of(test_id test) { return test_catalogue[static_cast<int>(test)]; }

constexpr bool catalogue_in_order() {
    for (int i = 0; i < test_count; ++i) {
        if (static_cast<int>(test_catalogue[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(catalogue_in_order(), "the catalogue lists the tests in the order of test_id");
