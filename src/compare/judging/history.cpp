#include "compare/judging/history.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "compare/ground/in_parallel.h"
#include "compare/judging/groups.h"
#include "compare/judging/table.h"
#include "state/names.h"

namespace compare {
namespace {

machine_history machine_of(const group& g) {
    machine_history m;
    m.label = g.label;
    for (const run* r : g.runs) {
        if (has(r->time)) {
            m.runs.push_back(r);
        } else {
            ++m.without_time;
        }
    }
    // Runs of one time (several in one job) keep the order of their paths.
    std::stable_sort(m.runs.begin(), m.runs.end(), [](const run* a, const run* b) { return a->time < b->time; });
    for (std::size_t f = 0; f < figure_count; ++f) {
        figure_history& h = m.figures[f];
        for (std::size_t i = 0; i < m.runs.size(); ++i) {
            if (has_logarithm(m.runs[i]->figure(figure_at(f)))) {  // as the tests take figures
                h.points.push_back(i);
            }
        }
        if (h.points.empty()) {
            h.change.said = verdict::too_few_runs;  // nothing to say "no change" of
            continue;
        }
        h.newest = m.runs[h.points.back()]->figure(figure_at(f));
        std::vector<double> rest;
        rest.reserve(h.points.size() - 1);
        for (std::size_t p = 0; p + 1 < h.points.size(); ++p) {
            rest.push_back(m.runs[h.points[p]]->figure(figure_at(f)));
        }
        h.rest_median = median_of(std::move(rest));
        h.change.said = h.points.size() < runs_for_a_change ? verdict::too_few_runs : verdict::within_noise;
    }
    return m;
}

// One figure's search, which every step of it shares: its runs' logarithms, read once, and
// the level every change after the first is called at.
struct search {
    const machine_history& machine;
    figure_history& figure;
    const view_settings& settings;
    std::vector<double> logs;  // of the figure's runs, oldest first
    std::size_t comparisons;   // the figures searched, which Holm's adjustment is over
    // Binary segmentation looks for further changes at the strictest level of the family
    // (alpha / comparisons, Holm's first step), so that a long series's every change is told
    // without a false one more likely than the first change's.
    double strictest_p(double p_raw) const { return std::min(1.0, p_raw * static_cast<double>(comparisons)); }
    double strictest_level() const {
        return 1 - settings.alpha / static_cast<double>(std::max<std::size_t>(comparisons, 1));
    }
};

search search_of(machine_history& m, std::size_t f, const view_settings& settings, std::size_t comparisons) {
    figure_history& h = m.figures[f];
    search s{m, h, settings, {}, comparisons};
    s.logs.reserve(h.points.size());
    for (const std::size_t point : h.points) {
        s.logs.push_back(std::log(m.runs[point]->figure(figure_at(f))));
    }
    return s;
}

// A boundary at `at` between the runs [from, at) and [at, to) of the series.
struct stretch {
    std::size_t from;
    std::size_t at;
    std::size_t to;
};

// The boundary, sized by the test the search found it by: its p-value and its interval are
// one test's.
change_point boundary(const search& s, stretch where, const shift_search& found, const two_groups& test) {
    const std::size_t from = where.from;
    const std::size_t at = where.at;
    const std::size_t to = where.to;
    const figure_history& h = s.figure;
    change_point c;
    c.said = verdict::within_noise;
    c.before = at - from;
    c.after = to - at;
    c.at = at;
    c.since = s.machine.runs[h.points[at]]->time;
    c.p_raw = found.p_value;
    c.paid = found.paid;
    c.splits = found.splits;
    c.welch = test;
    c.ratio = c.welch.ratio;
    // A change is dated within a run of where it happened: what changed in the environment
    // is looked for a run wider on either side, within the stretch searched. A series too
    // short to search has no boundary.
    if (at > from && at < to) {
        const std::size_t first = at - 1 > from ? at - 2 : from;
        const std::size_t last = at + 1 < to ? at + 1 : at;
        c.changed_with = environment_changes(*s.machine.runs[h.points[first]], *s.machine.runs[h.points[last]]);
    }
    return c;
}

// Between consecutive runs, the environment changes that no called change of a figure
// came with.
void note_unexplained(machine_history& m) {
    std::vector<char> explained(m.runs.size(), 0);
    for (const figure_history& h : m.figures) {
        for (const change_point& c : h.changes) {
            // the steps its own look spans: a run wider on either side of its first run after
            for (std::size_t p = c.at > 0 ? c.at - 1 : 0; p <= c.at + 1 && p < h.points.size(); ++p) {
                explained[h.points[p]] = 1;
            }
        }
    }
    for (std::size_t i = 1; i < m.runs.size(); ++i) {
        std::vector<environment_change> changes = environment_changes(*m.runs[i - 1], *m.runs[i]);
        if (!changes.empty() && explained[i] == 0) {
            m.unexplained.push_back({m.runs[i]->time, std::move(changes)});
        }
    }
}

// What the search of [from, to) finds: a split, or a change and a return, each boundary with
// its own two sides.
struct found_changes {
    change_point first;
    bool returns = false;
    change_point back;  // the return, when there is one
};
found_changes changes_in(const search& s, std::size_t from, std::size_t to) {
    const shift_search found = largest_shift(s.logs, from, to);
    // A stretch and its return are one partition, the stretch against the runs around it:
    // the change is its ratio, the return the same read back.
    const two_groups test = stretch_against_rest(s.logs, {from, to}, {found.split, found.end}, 1 - s.settings.alpha);
    found_changes out;
    out.first = boundary(s, {from, found.split, found.end}, found, test);
    out.returns = found.end < to;
    if (out.returns) {
        out.back = boundary(s, {found.split, found.end, to}, found, reversed(test));
    }
    return out;
}

// The level a boundary is called at: its p-value after Holm's adjustment, and the level of
// the step that tests it.
struct holm_step {
    double p_value;
    double level;
};

// Called a change: found at its level and large enough. The interval is the partition's own
// test at the level its p-value was paid at (the family's level shared over the partitions
// tried), so that it leaves out 1 exactly when the p-value is within alpha.
void call(change_point& c, holm_step step, const view_settings& settings) {
    c.p_value = step.p_value;
    c.ci_level = 1 - (1 - step.level) / c.paid;
    interval_at(c.welch, c.ci_level, c.ratio_low, c.ratio_high);
    c.said = called(c.p_value, c.ratio, settings);
    c.smallest_change = smallest_drop(c.welch, c.ci_level, power_for_found, settings.min_change);
}

void further_changes(search& s, std::size_t from, std::size_t to);

// The changes found in [from, to), called at `step`, kept in time order with those found
// again within each stretch they part.
void keep_changes(search& s, std::pair<std::size_t, std::size_t> searched, found_changes& found, holm_step step) {
    const auto [from, to] = searched;
    call(found.first, step, s.settings);
    if (!found.first.changed()) {
        return;
    }
    const std::size_t at = found.first.at;
    std::size_t end = to;
    if (found.returns) {
        call(found.back, step, s.settings);
        end = found.back.changed() ? found.back.at : to;
    }
    further_changes(s, from, at);
    s.figure.changes.push_back(found.first);
    further_changes(s, at, end);
    if (end < to) {
        s.figure.changes.push_back(found.back);
        further_changes(s, end, to);
    }
}

// Binary segmentation: within each stretch between changes another is looked for, at the
// family's strictest level; a stretch too short for a change on each side is left as it is.
void further_changes(search& s, std::size_t from, std::size_t to) {
    if (to - from < runs_for_a_change) {
        return;
    }
    found_changes found = changes_in(s, from, to);
    keep_changes(s, {from, to}, found, {s.strictest_p(found.first.p_raw), s.strictest_level()});
}

}  // namespace

history_view make_history(const std::vector<run>& runs, const view_settings& settings) {
    history_view out;
    for (const group& g : group_runs(runs)) {
        out.machines.push_back(machine_of(g));
    }
    // Every figure of runs enough to be split is searched, and Holm's adjustment is over them.
    std::vector<std::pair<std::size_t, std::size_t>> searched;
    for (std::size_t m = 0; m < out.machines.size(); ++m) {
        for (std::size_t f = 0; f < figure_count; ++f) {
            figure_history& h = out.machines[m].figures[f];
            if (!settings.judged[f]) {
                h.change.said = verdict::none;  // shown, not searched
            } else if (h.change.said != verdict::within_noise) {
                h.gate = gate_of(h.change.said, missing, missing, settings);  // too few runs: unshown
            } else {
                searched.emplace_back(m, f);
            }
        }
    }
    out.comparisons = searched.size();
    std::vector<search> searches;
    searches.reserve(searched.size());
    for (const auto& [m, f] : searched) {
        searches.push_back(search_of(out.machines[m], f, settings, out.comparisons));
    }
    std::vector<found_changes> found(searched.size());
    for_each_index(searches.size(),
                   [&](std::size_t i) { found[i] = changes_in(searches[i], 0, searches[i].logs.size()); });
    std::vector<double> raw;
    raw.reserve(found.size());
    for (const found_changes& one : found) {
        raw.push_back(one.first.p_raw);
    }
    const std::vector<double> adjusted = holm_adjusted(raw);
    const std::vector<double> levels = holm_confidences(raw, settings.alpha);
    for (std::size_t i = 0; i < searches.size(); ++i) {
        search& s = searches[i];
        keep_changes(s, {0, s.logs.size()}, found[i], {adjusted[i], levels[i]});
        figure_history& h = s.figure;
        h.change = found[i].first;
        const change_point& gated = h.gated();
        h.gate = gate_of(gated.said, gated.ratio_low, gated.ratio_high, settings);
    }
    for (machine_history& m : out.machines) {
        note_unexplained(m);
    }
    return out;
}

namespace {

// Who served a figure is part of what the runs measured in: a figure of the page cache's and
// then of the drive's is named as a change of environment is ("single high-speed read: page
// cache → device"), by the runs' records, where both have one.
void served_changes(const run& a, const run& b, std::vector<environment_change>& changes) {
    for (std::size_t f = 0; f < figure_count; ++f) {
        const served was = a.served_by[f];
        const served is = b.served_by[f];
        if (was != served::unknown && is != served::unknown && was != is) {
            changes.push_back({figure_name(figure_at(f)) + ":", served_words(was), served_words(is)});
        }
    }
}

}  // namespace

std::vector<environment_change> environment_changes(const run& a, const run& b) {
    std::vector<environment_change> changes;
    served_changes(a, b, changes);
    if (a.described.empty() || b.described.empty()) {
        return changes;
    }
    for (const char* key : environment_keys) {
        if (std::string_view(key) == "schema") {
            continue;  // how it was written, not what it describes
        }
        const environment_value* before = value_of(a.described, key);
        const environment_value* after = value_of(b.described, key);
        const std::string was = before != nullptr ? before->text : "null";
        const std::string is = after != nullptr ? after->text : "null";
        if (was != is) {
            changes.push_back({key, was, is});
        }
    }
    return changes;
}

namespace {

bool any_gate(const history_view& history, gate_finding found) {
    for (const machine_history& m : history.machines) {
        for (const figure_history& h : m.figures) {
            if (h.gate == found) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool all_shown(const history_view& history) { return !any_gate(history, gate_finding::unshown); }

bool any_below(const history_view& history) { return any_gate(history, gate_finding::below); }

}  // namespace compare
