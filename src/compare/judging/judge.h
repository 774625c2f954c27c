// What the reading comes to in the view asked for: which failures are the invocation's and
// which make a fleet's machine FAILED, the view's figures, and what the gate finds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/judging/fleet.h"
#include "compare/judging/gate_words.h"
#include "compare/judging/history.h"
#include "compare/judging/mismatch.h"
#include "compare/judging/same_run.h"
#include "compare/judging/table.h"
#include "compare/judging/verdict.h"
#include "compare/reading/read_runs.h"
#include "compare/reading/walk.h"

namespace compare {

enum class view { table, threads, fleet, history };
constexpr std::size_t view_count = 4;

// A view's names: JSON's "view" ("threads"), and in words ("the per-thread view").
struct view_name {
    view of;
    const char* key;
    const char* words;
};
constexpr view_name view_names[view_count] = {
    {view::table, "table", "table"},
    {view::threads, "threads", "per-thread"},
    {view::fleet, "fleet", "fleet"},
    {view::history, "history", "history"},
};
constexpr const view_name& name_of(view v) { return view_names[static_cast<std::size_t>(v)]; }

constexpr bool view_names_in_order() {
    for (std::size_t i = 0; i < view_count; ++i) {
        if (static_cast<std::size_t>(view_names[i].of) != i) {
            return false;
        }
    }
    return true;
}
static_assert(view_names_in_order(), "view_names lists every view, in the order of the enum");
static_assert(static_cast<std::size_t>(view::history) + 1 == view_count, "view_count counts to the last view");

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
    bool undecided = false;  // nothing shown below --fail-below, and not every figure shown not below it
    gate_words gate;         // the gate's sentences, which every writer and standard error say
    counted_once notes;      // what the judging did that the user should know of
    run_modes modes = run_modes::default_only;  // of the runs compared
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
// each run counted once; false, with error set, when the baseline cannot be compared with.
bool judge(view_result& r, std::vector<machine_without_result> without_result, std::string& error);

}  // namespace compare
