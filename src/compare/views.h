// What each view shows, worked out once and formatted as text, CSV, JSON or HTML.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "compare/inputs.h"
#include "compare/run.h"
#include "compare/stats.h"

namespace compare {

enum class view { table, threads, fleet, history };

// One label's runs.
struct group {
    std::string label;
    std::vector<const run*> runs;
    bool complete = true;  // every run of it complete
    // Worked out once for a group of several runs; a group of one (most machines of a
    // fleet) is read off its run, so that a fleet of a hundred thousand keeps no copies.
    std::unique_ptr<std::array<summary, figure_count>> summaries;

    summary figure(std::size_t f) const;  // over its runs that have the figure
};

// What the data say of a group's figure against the baseline's.
enum class verdict { none, slower, faster, within_noise, too_few_runs };
const char* verdict_text(verdict v);  // "slower", ...; "" for none (the baseline, or no figure)

// A group's figure against the baseline's.
struct against_baseline {
    double ratio = missing;      // of the geometric means; for one run a side, of the runs
    double ratio_low = missing;  // its confidence interval, when tested
    double ratio_high = missing;
    double p_raw = missing;    // Welch's two-sided p-value
    double p_value = missing;  // the same after Holm's adjustment over the invocation
    verdict said = verdict::none;
    bool beyond_noise = false;     // said slower or faster
    bool below_threshold = false;  // a change, and surely below --fail-below × the baseline
    std::size_t runs = 0;          // of this group and of the baseline that have the figure
    std::size_t baseline_runs = 0;
};

struct table_view {
    std::vector<group> groups;
    std::size_t baseline = 0;
    std::vector<std::array<against_baseline, figure_count>> against;  // one per group
    std::size_t comparisons = 0;  // the figures tested, which Holm's adjustment is over
    bool undecided = false;       // the gate met a figure with too few runs to test
};

struct standout {
    std::string label;
    double value = missing;
    double score = missing;       // the modified z-score of its logarithm, on the floored scale
    double difference = missing;  // value ÷ the fleet's median - 1
};

// Stand-outs are called among this many machines with the figure or more: with fewer, the
// median absolute deviation is one or two distances and means little.
constexpr std::size_t machines_for_standouts = 5;

struct fleet_figure {
    summary machines;                 // over the machines' medians
    double noise = missing;           // run-to-run standard deviation of the logarithms, pooled
    std::size_t noise_machines = 0;   // from these machines of 2 runs or more; missing with none
    double floor = missing;           // the scale's floor: the noise, and never below --min-change
    bool standouts_called = false;    // enough machines
    std::vector<standout> standouts;  // slowest first
    std::vector<std::string> below;   // machines below --fail-below × the fleet's median
};

struct fleet_view {
    std::vector<group> machines;
    std::array<fleet_figure, figure_count> figures;
    std::vector<machine_without_result> without_result;
    double threshold = 3.5;
};

struct view_settings {
    std::string baseline;         // a label; empty: the first
    double fail_below = missing;  // a ratio; missing: no threshold
    double standout_score = 3.5;
    double alpha = 0.05;       // the chance of any false "slower" or "faster" in one invocation
    double min_change = 0.01;  // a smaller change is within noise, however sure
};

// What a tested figure is said to be: slower or faster when the adjusted p-value is at most
// alpha and the change at least --min-change, within noise otherwise. The table and the
// history both say it so.
verdict called(double p_value, double ratio, const view_settings& settings);

// value < threshold × reference, but for the last bits a product of printed figures can
// lose: exactly at the threshold passes. False when any of them is missing.
bool below(double value, double threshold, double reference);

std::vector<group> group_runs(const std::vector<run>& runs);

// False, with error set, when the baseline label names no group.
bool make_table(const std::vector<run>& runs, const view_settings& settings, table_view& out, std::string& error);

fleet_view make_fleet(const std::vector<run>& runs, std::vector<machine_without_result> without_result,
                      const view_settings& settings);

// Why the gate could not decide: a line per group with too few runs, saying how many runs
// each side has and needs.
std::vector<std::string> undecided_lines(const table_view& table);

bool any_below(const table_view& table);
bool any_below(const fleet_view& fleet);

}  // namespace compare
