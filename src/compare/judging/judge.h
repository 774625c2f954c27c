// What the reading comes to in the view asked for: which failures are the invocation's and
// which make a fleet's machine FAILED, the view's figures, and what the gate finds.
#pragma once

#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/judging/fleet.h"
#include "compare/judging/history.h"
#include "compare/judging/table.h"
#include "compare/judging/verdict.h"
#include "compare/reading/read_runs.h"
#include "compare/reading/walk.h"

namespace compare {

enum class view { table, threads, fleet, history };

// Everything a writer formats: the runs, the view asked for, and what it found.
struct view_result {
    view chosen = view::table;
    std::vector<run> runs;
    std::vector<run> earlier;  // a fleet's machines' earlier weeks: their own noise, not their figures
    table_view table;          // the table view
    fleet_view fleet;          // the fleet view
    history_view history;      // the history view
    view_settings settings;
    bool below_threshold = false;
    bool undecided = false;          // nothing shown below --fail-below, and not every figure shown not below it
    std::vector<std::string> notes;  // what the judging did that the user should know of
};

// In a fleet, a machine's file that cannot be read or does not fit makes that machine FAILED,
// with the reason, and the others are compared: it is not an error of the invocation. A
// machine whose every file failed is FAILED with the first one's reason (in path order), in
// place of what its "failed" file said; one with a run that was read is compared on that.
struct sorted_failures {
    std::vector<const read_failure*> errors;       // the invocation's, in the order of the sources
    std::vector<const read_failure*> beside_runs;  // of machines compared all the same: said only
};
sorted_failures sort_failures(const read_runs_result& read, const std::vector<source>& sources, bool fleet,
                              std::vector<machine_without_result>& without_result);

// The view's figures and the gate's findings into r (whose runs, view and settings are set),
// each run counted once;
// false with error set when the baseline cannot be compared with.
bool judge(view_result& r, std::vector<machine_without_result> without_result, std::string& error);

}  // namespace compare
