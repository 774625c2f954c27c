// Which globals belong to which test. The suffixes of the names follow no rule (start_0
// is the low-speed write's, start0 the high-speed read's): this table is the only key,
// and every measurement is taken and read through it.
#pragma once

#include <omp.h>

#include "state/catalogue.h"
#include "state/measurements.h"
#include "state/recording.h"
#include "state/slots.h"

struct test_globals {
    double* start_single;
    double* end_single;
    double* spent_single;
    double* result_single;
    double* start;  // per-thread tables of thread_slots entries
    double* end;
    double* spent;
    double* results;
    double* overall;  // the sum of results over the team
    int* team;        // the size of the team that ran the per-thread form
};

// clang-format off
inline constexpr test_globals test_table[test_count] = {
    //  single-thread measurement                                          per-thread tables                     sum                  team
    {&start_single_x, &end_single_x, &spent_single_x, &result_single_x,  start_x, end_x, spent_x, results_x,  &results_overall_x, &region1_team},  // file handling
    {&start_single0,  &end_single0,  &spent_single0,  &result_single0,   start_0, end_0, spent_0, results_0,  &results_overall_0, &region2_team},  // low-speed write
    {&start_single2,  &end_single2,  &spent_single2,  &result_single2,   start1,  end1,  spent1,  results1,   &results_overall1,  &region2_team},   // low-speed read
    {&start_single,   &end_single,   &spent_single,   &result_single,    start0,  end0,  spent0,  results0,   &results_overall0,  &region2_team},   // high-speed read
    {&start_single1,  &end_single1,  &spent_single1,  &result_single1,   start2,  end2,  spent2,  results2,   &results_overall2,  &region2_team},   // high-speed write
};
// clang-format on

constexpr const test_globals& globals_of(test_id test) { return test_table[static_cast<int>(test)]; }

// The clock is read here and nowhere else in a test: start before the work, finish right
// after it. The rate divides the work really done, so a test that stopped early is never
// credited with work it did not do. With --record the kernel's counters are read before the
// start and after the end, never between the two clock reads.
inline test_record& record_of(test_id test) { return single_record[static_cast<int>(test)]; }
inline test_record& record_of(test_id test, int t) {
    return recording ? thread_record[t][static_cast<int>(test)] : unwritten_record;
}

inline void clock_in_single(test_id test) {
    if (recording) {
        take_counters(record_of(test).before);
    }
    *globals_of(test).start_single = omp_get_wtime();
}

inline void clock_out_single(test_id test, double work) {
    const test_globals& g = globals_of(test);
    *g.end_single = omp_get_wtime();
    *g.spent_single = *g.end_single - *g.start_single;
    *g.result_single = work / *g.spent_single;
    if (recording) {
        take_counters(record_of(test).after);
    }
}

// `now` was read by the caller, right after a barrier: it reads the counters before that.
inline void clock_in_thread(test_id test, int t, double now) { globals_of(test).start[t] = now; }

inline void clock_in_thread(test_id test, int t) {
    if (recording) {
        take_counters(record_of(test, t).before);
    }
    clock_in_thread(test, t, omp_get_wtime());
}

inline void clock_out_thread(test_id test, int t, double work) {
    const test_globals& g = globals_of(test);
    g.end[t] = omp_get_wtime();
    g.spent[t] = g.end[t] - g.start[t];
    g.results[t] = work / g.spent[t];
    if (recording) {
        take_counters(record_of(test, t).after);
    }
}
