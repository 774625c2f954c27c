// The table view: every group's figures against the baseline's, by Welch's t-test on the
// logarithms, Holm-corrected over the invocation, and what the gate finds.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/ground/stats.h"
#include "compare/judging/groups.h"
#include "compare/judging/verdict.h"

namespace compare {

// A group's figure against the baseline's.
struct against_baseline {
    double ratio = missing;      // of the geometric means; for one run a side, of the runs
    double ratio_low = missing;  // its confidence interval, when tested, at ci_level
    double ratio_high = missing;
    double ci_level = missing;  // the level Holm's step-down tested it at
    two_groups welch;           // the test itself
    double p_raw = missing;     // Welch's two-sided p-value
    double p_value = missing;   // the same after Holm's adjustment over the invocation
    verdict said = verdict::none;
    bool beyond_noise = false;  // said slower or faster
    // Below: a change, surely below --fail-below × the baseline, or the figure missing; the
    // one state every writer shows.
    gate_finding gate = gate_finding::not_gated;
    std::size_t runs = 0;  // of this group and of the baseline that have the figure
    std::size_t baseline_runs = 0;
    // What the test could have found at its level: the smallest drop (a fraction, under 1)
    // that it finds 8 times in 10, and the runs a side that find a 10 % drop so, at this noise.
    double smallest_change = missing;
    std::size_t runs_for_ten_percent = 0;
};

// What "could have found" is said at.
constexpr double power_for_found = 0.8;
constexpr double planned_change = 0.10;

struct table_view {
    std::vector<group> groups;
    std::size_t baseline = 0;
    std::vector<std::array<against_baseline, figure_count>> against;  // one per group
    std::size_t comparisons = 0;  // the figures tested, which Holm's adjustment is over
    std::array<bool, figure_count> judged = view_settings::every_figure();  // the others shown without a verdict
    bool undecided = false;  // the gate met a figure it could not show below or not below
    // Who served each group's figure, by the runs' records, and each figure over every group.
    std::vector<std::array<served, figure_count>> served_by;
    std::array<served, figure_count> figure_served{};
    // With --latency: each group's p99 latency against the baseline's, of the figures records
    // give (the single and overall ones), in the rates' Holm family. Its ratio and interval
    // are the baseline's p99 over the group's: below 1, the group is slower.
    std::vector<std::array<against_baseline, figure_count>> latency_against;
};

// False, with error set, when the baseline label names no group.
bool make_table(const std::vector<run>& runs, const view_settings& settings, table_view& out, std::string& error);

bool any_below(const table_view& table);

}  // namespace compare
