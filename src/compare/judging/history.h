// The history view: each machine's runs in the order of their times, and for each figure the
// series, its newest run against the rest, and when it changed.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/ground/stats.h"
#include "compare/judging/verdict.h"
#include "compare/reading/walk.h"

namespace compare {

// A key of the runs' environment (environment.json) whose value differs between two runs.
struct environment_change {
    std::string key;
    std::string before;
    std::string after;
};

// A boundary of a figure's runs: where they split into a before and an after, or where a
// stretch of them begins or ends against the runs around it, whichever differs most for its
// noise; and what the data say of it: slower or faster (a change), within noise (shown as "no
// change"), or too few runs to look.
struct change_point {
    verdict said = verdict::none;
    std::size_t before = 0;  // runs before the boundary, in the stretch searched
    std::size_t after = 0;
    std::size_t at = 0;      // the first run after it, in the figure's series
    double since = missing;  // the time of the first run after it
    // The level after the boundary over the level before it (geometric means): at a split, the
    // runs after ÷ the runs before; where a stretch begins, the stretch ÷ the runs around it,
    // and where it ends, the inverse.
    double ratio = missing;
    double ratio_low = missing;  // at ci_level
    double ratio_high = missing;
    double ci_level = missing;         // the interval's: Holm's step's level, shared over the partitions tried
    two_groups welch;                  // the partition's test: Student's t, the variance pooled
    double p_raw = missing;            // Student's t of the partition that found it, times `paid`
    double paid = 1;                   // the partitions tried, weighted (see largest_shift)
    double smallest_change = missing;  // the smallest drop its test finds 8 times in 10, as the table's
    double p_value = missing;          // the same after Holm's adjustment over the invocation
    std::size_t splits = 0;            // the partitions tried, splits and stretches
    // What changed in the environment between the run before it and the first after it:
    // nothing when they are alike, or either has none.
    std::vector<environment_change> changed_with;

    bool changed() const { return said == verdict::slower || said == verdict::faster; }
};

// A change needs runs_each_side runs on each side of it to be searched for.
constexpr std::size_t runs_for_a_change = 2 * runs_each_side;

struct figure_history {
    std::vector<std::size_t> points;              // the machine's runs (indexes) that have the figure, oldest first
    double newest = missing;                      // the newest run's figure
    double rest_median = missing;                 // the median of the runs before it
    change_point change;                          // where the whole series splits best
    std::vector<change_point> changes;            // every change called, that one among them, in time order
    gate_finding gate = gate_finding::not_gated;  // of gated(), the figure's one gate state

    double newest_ratio() const { return newest / rest_median; }
    // What the gate holds against the threshold: the newest level against the one before it,
    // the last change called, or with none the best split of the series.
    const change_point& gated() const { return changes.empty() ? change : changes.back(); }
    // c is the change the gate holds, and the gate found it below: an earlier change that
    // was below is not what the figure is now.
    bool gated_below(const change_point& c) const {
        return gate == gate_finding::below && c.at == gated().at && c.said == gated().said;
    }
};

// The environment changed from one run to the next, and no figure changed there.
struct environment_note {
    double since = missing;  // the first run with the new environment
    std::vector<environment_change> changes;
};

struct machine_history {
    std::string label;
    std::vector<const run*> runs;  // those with a time, oldest first
    std::size_t without_time = 0;  // runs whose time is not known, left out
    std::array<figure_history, figure_count> figures;
    std::vector<environment_note> unexplained;  // environment changes no change of figures came with
};

// The keys of b's environment whose values differ from a's, in the keys' order; none when
// either has no environment.
std::vector<environment_change> environment_changes(const run& a, const run& b);

struct history_view {
    std::vector<machine_history> machines;
    std::vector<machine_without_result> without_result;  // machines none of whose collections holds a result
    std::size_t comparisons = 0;                         // the figures searched, which Holm's adjustment is over
};

history_view make_history(const std::vector<run>& runs, const view_settings& settings);

bool any_below(const history_view& history);
bool all_shown(const history_view& history);  // no gated figure left shown neither below nor not below

}  // namespace compare
