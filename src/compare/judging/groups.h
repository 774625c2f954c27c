// Runs gathered by their labels: the groups of a table, the machines of a fleet.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "compare/ground/run.h"
#include "compare/ground/stats.h"

namespace compare {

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

// The environment every run of the group has alike: each key whose value all its runs give
// the same; nothing when one of them has none.
environment shared_environment(const group& g);

// Who served the group's figure by its runs' records: unknown when none of them says,
// the one answer the runs that say agree on, mixed when they differ (the page cache in some,
// the device in others).
served served_of(const group& g, std::size_t f);

// The logarithms of the p99 latencies of a group's figure, of the runs whose records give one;
// and the medians of its runs' p50, p99 and p99.9 (missing where none gives one).
std::vector<double> p99_logs_of(const group& g, std::size_t f);
latency_quantiles latency_medians(const group& g, std::size_t f);

// Two answers together: the same, one where the other is unknown, else mixed.
served together(served a, served b);

// In the order of each label's first run; each group's runs in their order.
std::vector<group> group_runs(const std::vector<run>& runs);

// The logarithms of a group's figure, of the runs that have one.
std::vector<double> logs_of(const group& g, std::size_t f);

// Their mean, back as a figure: what the table's ratios are ratios of. Missing with none.
double geometric_mean(const group& g, std::size_t f);

}  // namespace compare
