#include "compare/views.h"

#include <algorithm>

#include "compare/formats.h"

namespace compare {
namespace {

// A ratio is at the threshold when it equals it to the last bits a product of two
// printed figures can lose; exactly at the threshold passes.
bool below(double value, double threshold, double reference) {
    return has(threshold) && has(value) && has(reference) && value < threshold * reference * (1 - 1e-12);
}

}  // namespace

std::vector<group> group_runs(const std::vector<run>& runs) {
    // The runs sorted by label (a map of labels would cost a node per machine of a fleet);
    // the sort is stable, so each label's range starts at its first run and keeps its runs
    // in their order, and the groups are those ranges in the order of their first runs.
    std::vector<std::size_t> order(runs.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return runs[a].label < runs[b].label; });
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end) in order
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == 0 || runs[order[i]].label != runs[order[i - 1]].label) {
            ranges.emplace_back(i, i);
        }
        ranges.back().second = i + 1;
    }
    std::sort(ranges.begin(), ranges.end(),
              [&](const auto& a, const auto& b) { return order[a.first] < order[b.first]; });
    std::vector<group> groups;
    groups.reserve(ranges.size());
    for (const auto& [begin, end] : ranges) {
        group& g = groups.emplace_back(group{runs[order[begin]].label, {}, true, nullptr});
        g.runs.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            g.runs.push_back(&runs[order[i]]);
            g.complete = g.complete && runs[order[i]].complete;
        }
    }
    for (group& g : groups) {
        if (g.runs.size() < 2) {
            continue;
        }
        g.summaries = std::make_unique<std::array<summary, figure_count>>();
        for (std::size_t f = 0; f < figure_count; ++f) {
            std::vector<double> values;
            values.reserve(g.runs.size());
            for (const run* r : g.runs) {
                values.push_back(r->figure(figure_at(f)));
            }
            (*g.summaries)[f] = summarize(std::move(values));
        }
    }
    return groups;
}

summary group::figure(std::size_t f) const {
    if (summaries) {
        return (*summaries)[f];
    }
    summary one;
    const double value = runs.empty() ? missing : runs.front()->figure(figure_at(f));
    if (has(value)) {
        one = {1, value, value, value};
    }
    return one;
}

bool make_table(const std::vector<run>& runs, const view_settings& settings, table_view& out, std::string& error) {
    out.groups = group_runs(runs);
    out.baseline = 0;
    if (!settings.baseline.empty()) {
        const auto found = std::find_if(out.groups.begin(), out.groups.end(),
                                        [&](const group& g) { return g.label == settings.baseline; });
        if (found == out.groups.end()) {
            error = "no run is labelled \"" + shown(settings.baseline) + "\"";
            return false;
        }
        out.baseline = static_cast<std::size_t>(found - out.groups.begin());
    }
    const group& base = out.groups[out.baseline];
    out.against.assign(out.groups.size(), {});
    for (std::size_t g = 0; g < out.groups.size(); ++g) {
        for (std::size_t f = 0; f < figure_count; ++f) {
            const summary& mine = out.groups[g].figure(f);
            const summary& theirs = base.figure(f);
            against_baseline& a = out.against[g][f];
            if (mine.n == 0 || theirs.n == 0) {
                // A figure the group lacks (missing, or printed as nan) is never healthy.
                a.below_threshold = g != out.baseline && has(settings.fail_below) && mine.n == 0 && theirs.n > 0;
                if (g != out.baseline && has(settings.fail_below) && theirs.n == 0 && mine.n > 0) {
                    error = "the baseline \"" + shown(base.label) + "\" has no " + figure_name(figure_at(f)) +
                            " figure to hold --fail-below against";
                    return false;
                }
                continue;
            }
            a.ratio = mine.median / theirs.median;
            a.beyond_noise = g != out.baseline && beyond_noise(mine, theirs);
            a.below_threshold = a.beyond_noise && below(mine.median, settings.fail_below, theirs.median);
        }
    }
    return true;
}

fleet_view make_fleet(const std::vector<run>& runs, std::vector<machine_without_result> without_result,
                      const view_settings& settings) {
    fleet_view fleet;
    fleet.machines = group_runs(runs);
    fleet.without_result = std::move(without_result);
    fleet.threshold = settings.standout_score;
    for (std::size_t f = 0; f < figure_count; ++f) {
        fleet_figure& figure = fleet.figures[f];
        std::vector<double> medians;
        std::vector<const group*> holders;
        for (const group& m : fleet.machines) {
            if (m.figure(f).n > 0) {
                medians.push_back(m.figure(f).median);
                holders.push_back(&m);
            }
        }
        figure.machines = summarize(medians);
        if (has(settings.fail_below) && figure.machines.n > 0) {
            for (const group& m : fleet.machines) {
                if (m.figure(f).n == 0) {
                    figure.below.push_back(m.label);  // lacks the figure: never healthy
                }
            }
        }
        const std::vector<double> scores = modified_z(medians);
        for (std::size_t i = 0; i < medians.size(); ++i) {
            if (scores[i] > settings.standout_score) {
                figure.standouts.push_back({holders[i]->label, medians[i], scores[i]});
            }
            // Every run of the machine is below the threshold: its best one too.
            if (below(holders[i]->figure(f).max, settings.fail_below, figure.machines.median)) {
                figure.below.push_back(holders[i]->label);
            }
        }
        std::stable_sort(figure.standouts.begin(), figure.standouts.end(),
                         [](const standout& a, const standout& b) { return a.value < b.value; });
    }
    return fleet;
}

bool any_below(const table_view& table) {
    for (const auto& row : table.against) {
        for (const against_baseline& a : row) {
            if (a.below_threshold) {
                return true;
            }
        }
    }
    return false;
}

bool any_below(const fleet_view& fleet) {
    return std::any_of(fleet.figures.begin(), fleet.figures.end(),
                       [](const fleet_figure& f) { return !f.below.empty(); });
}

}  // namespace compare
