#include "compare/judging/judge.h"

#include <algorithm>
#include <set>

#include "compare/judging/same_run.h"

namespace compare {

sorted_failures sort_failures(const read_runs_result& read, const std::vector<source>& sources, bool fleet,
                              std::vector<machine_without_result>& without_result) {
    sorted_failures sorted;
    std::set<std::string> with_runs;
    for (const run& r : read.runs) {
        if (!r.earlier) {
            with_runs.insert(r.label);
        }
    }
    std::set<std::string> named;
    for (const read_failure& f : read.failures) {
        const std::string& machine = sources[f.input].machine;  // kept by the reading
        // An earlier week's run is said only: the machine is judged on its newest.
        if (!sources[f.input].earlier && (!fleet || machine.empty())) {
            sorted.errors.push_back(&f);
        } else if (sources[f.input].earlier || with_runs.count(machine) != 0) {
            sorted.beside_runs.push_back(&f);
        } else if (named.insert(machine).second) {
            without_result.push_back({machine, f.message});
        }
    }
    std::sort(without_result.begin(), without_result.end(),
              [](const machine_without_result& a, const machine_without_result& b) { return a.label < b.label; });
    return sorted;
}

bool judge(view_result& r, std::vector<machine_without_result> without_result, std::string& error) {
    const bool gate = has(r.settings.fail_below);
    r.notes = count_each_run_once(r.runs);
    r.modes = modes_of(r.runs);
    if (r.chosen == view::history) {
        r.history = make_history(r.runs, r.settings);
        r.history.without_result = std::move(without_result);
        r.below_threshold = any_below(r.history);
        r.undecided = gate && !r.below_threshold && !all_shown(r.history);
        r.gate = gate_words_of(r.history, r.settings);
        return true;
    }
    if (r.chosen == view::fleet) {
        r.fleet = make_fleet(r.runs, r.earlier, std::move(without_result), r.settings);
        // A machine that failed has none of the figures the gate asks for: it does not pass.
        r.below_threshold = any_below(r.fleet) || (gate && !r.fleet.without_result.empty());
        r.undecided = gate && !r.below_threshold && !all_shown(r.fleet);
        r.gate = gate_words_of(r.fleet, r.settings);
        return true;
    }
    // The per-thread view shows no table; it is worked out there only for the gate and to
    // check the baseline named, since a table of ten thousand one-run groups costs.
    if (r.chosen == view::threads && !gate && r.settings.baseline.empty()) {
        return true;
    }
    if (!make_table(r.runs, r.settings, r.table, error)) {
        return false;
    }
    r.below_threshold = any_below(r.table);
    r.undecided = !r.below_threshold && r.table.undecided;
    r.gate = gate_words_of(r.table, r.settings);
    return true;
}

}  // namespace compare
