// What a run's printed figures must agree on. Each check adds a flag to the run when they
// do not; none stops the reading. The parser calls the first three as it meets the lines (so
// that the flags stand in the order of the input) and the last once the run is read.
#pragma once

#include <vector>

#include "compare/ground/run.h"
#include "compare/reading/parse_options.h"
#include "report/lines.h"

namespace compare {

// Where a figure stands, for a flag: "single low-speed read", "thread 3 ...", "overall ...".
struct figure_place {
    block_scope scope;
    test in;
    int thread;  // for a thread's block
};

// A figure printed as nan: it is missing for every view and the gate, and says so here.
void check_is_number(run& out, const figure_place& place, bool improvement, double value);

// A megabytes line against the millions line before it.
void check_megabytes(run& out, const figure_place& place, double megabytes, double millions);

// The threads that printed a per-thread block: as many as the banner says, each once, each
// numbered within the team. Sorts `seen`.
void check_team(run& out, const char* block_name, std::vector<int>& seen);

// The finished run: checked (each time × rate against the test's fixed work, the threads'
// lines against their printed sum, each improvement against overall ÷ single), and, since the
// checks have the threads' lines in hand, given what the per-thread view reads: the spread of
// every test over the team, kept in the run's detail (with the lines) when the options ask.
void finish_run(run& out, std::array<std::vector<thread_line>, test_count>& lines, const parse_options& options);

}  // namespace compare
