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

enum class view { table, threads, fleet };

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

// A group's figure against the baseline's.
struct against_baseline {
    double ratio = missing;        // median ÷ the baseline's median
    bool beyond_noise = false;     // see beyond_noise()
    bool below_threshold = false;  // below --fail-below × the baseline, beyond noise
};

struct table_view {
    std::vector<group> groups;
    std::size_t baseline = 0;
    std::vector<std::array<against_baseline, figure_count>> against;  // one per group
};

struct standout {
    std::string label;
    double value = missing;
    double score = missing;  // the modified z-score
};

struct fleet_figure {
    summary machines;                 // over the machines' medians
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
};

std::vector<group> group_runs(const std::vector<run>& runs);

// False, with error set, when the baseline label names no group.
bool make_table(const std::vector<run>& runs, const view_settings& settings, table_view& out, std::string& error);

fleet_view make_fleet(const std::vector<run>& runs, std::vector<machine_without_result> without_result,
                      const view_settings& settings);

bool any_below(const table_view& table);
bool any_below(const fleet_view& fleet);

}  // namespace compare
