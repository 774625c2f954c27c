// The figures a block prints, read from the measurements through the test table.
#pragma once

#include "report/lines.h"
#include "state/test_table.h"

inline figures single_figures(test_id test) {
    const test_globals& g = globals_of(test);
    return {*g.spent_single, *g.result_single, 0};
}

inline figures thread_figures(test_id test, int t) {
    const test_globals& g = globals_of(test);
    return {g.spent[t], g.results[t], 0};
}

// A sum over the team, with the single-thread rate its improvement is taken against.
inline figures summary_figures(test_id test) {
    const test_globals& g = globals_of(test);
    return {0, *g.overall, *g.result_single};
}
