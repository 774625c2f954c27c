// What the reader keeps of a run beyond its figures.
#pragma once

#include "compare/ground/settings.h"

namespace compare {

struct parse_options {
    bool keep_thread_spread = false;  // the per-thread view's figures of each test
    bool keep_thread_lines = false;   // and every thread's line, for its charts
    bool keep_latencies = true;       // the latencies of its run record: the table's and the per-thread view's
    double straggler_fraction = view_settings{}.straggler_fraction;
};

}  // namespace compare
