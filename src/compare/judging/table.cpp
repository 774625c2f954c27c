#include "compare/judging/table.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "compare/ground/spelling.h"

namespace compare {
namespace {

// Every tested figure of every group is one comparison of the family that Holm's method
// holds at alpha; then a change is claimed only when it is also large enough to matter.
// The first `rates` of them are the rates, which the gate holds; latencies after them are not gated.
void decide(table_view& out, const view_settings& settings, const std::vector<against_baseline*>& tested,
            std::size_t rates) {
    std::vector<double> raw;
    raw.reserve(tested.size());
    for (const against_baseline* a : tested) {
        raw.push_back(a->p_raw);
    }
    const std::vector<double> adjusted = holm_adjusted(raw);
    const std::vector<double> levels = holm_confidences(raw, settings.alpha);
    out.comparisons = tested.size();
    for (std::size_t i = 0; i < tested.size(); ++i) {
        against_baseline& a = *tested[i];
        a.p_value = adjusted[i];
        // The interval at the level the step-down tested the figure at, so that it leaves out
        // 1 exactly when the figure is called a change (or only too small a one).
        a.ci_level = levels[i];
        interval_at(a.welch, a.ci_level, a.ratio_low, a.ratio_high);
        a.smallest_change = smallest_drop(a.welch, a.ci_level, power_for_found, settings.min_change);
        a.runs_for_ten_percent =
            runs_to_find(a.welch, a.runs, a.baseline_runs, -std::log1p(-planned_change), {a.ci_level, power_for_found});
        a.said = called(a.p_value, a.ratio, settings);
        a.beyond_noise = a.said == verdict::slower || a.said == verdict::faster;
        // A regression is claimed only for a change the test found, and only when even the
        // interval's best case is below the threshold (with a threshold above 1, a gain too
        // small to reach it fails as well).
        a.gate = i < rates ? gate_of(a.said, a.ratio_low, a.ratio_high, settings) : gate_finding::not_gated;
        out.undecided = out.undecided || a.gate == gate_finding::unshown;
    }
}

// Each group's p99 latency of each figure its records give against the baseline's, tested
// as the rates are and in their family. The test runs on the negated logarithms, so that its
// ratio reads as a rate's (below 1: slower) and one rule says slower and faster of both; the
// writers show the p99's own ratio, its inverse.
void compare_latencies(table_view& out, const view_settings& settings, std::vector<against_baseline*>& tested) {
    if (!settings.latency) {
        return;
    }
    out.latency_against.assign(out.groups.size(), {});
    const auto negated = [](std::vector<double> logs) {
        for (double& l : logs) {
            l = -l;
        }
        return logs;
    };
    for (std::size_t f = 0; f < figures_with_latency; ++f) {
        const std::vector<double> theirs = negated(p99_logs_of(out.groups[out.baseline], f));
        for (std::size_t g = 0; g < out.groups.size(); ++g) {
            const std::vector<double> mine = negated(p99_logs_of(out.groups[g], f));
            against_baseline& a = out.latency_against[g][f];
            a.runs = mine.size();
            a.baseline_runs = theirs.size();
            if (g == out.baseline || mine.empty() || theirs.empty()) {
                continue;
            }
            a.welch = welch_on_logs(theirs, mine, 1 - settings.alpha);  // its interval is Holm's, in decide
            a.ratio = a.welch.ratio;
            if (!a.welch.tested) {
                a.said = verdict::too_few_runs;
                continue;
            }
            a.p_raw = a.welch.p_value;
            tested.push_back(&a);
        }
    }
}

// Who served each group's figure, and each figure over the groups: runs of the drive are
// never pooled with runs of the page cache without a word.
void note_who_served(table_view& out) {
    out.served_by.assign(out.groups.size(), {});
    for (std::size_t g = 0; g < out.groups.size(); ++g) {
        for (std::size_t f = 0; f < figure_count; ++f) {
            out.served_by[g][f] = served_of(out.groups[g], f);
            out.figure_served[f] = together(out.figure_served[f], out.served_by[g][f]);
        }
    }
}

// The group named by --baseline, or the first.
bool find_baseline(table_view& out, const std::string& label, std::string& error) {
    if (label.empty()) {
        return true;
    }
    const auto found =
        std::find_if(out.groups.begin(), out.groups.end(), [&](const group& g) { return g.label == label; });
    if (found == out.groups.end()) {
        error = "no run is labelled \"" + printable(label) + "\"";
        return false;
    }
    out.baseline = static_cast<std::size_t>(found - out.groups.begin());
    return true;
}

}  // namespace

bool make_table(const std::vector<run>& runs, const view_settings& settings, table_view& out, std::string& error) {
    out = table_view{};
    out.judged = settings.judged;
    out.groups = group_runs(runs);
    if (!find_baseline(out, settings.baseline, error)) {
        return false;
    }
    const group& base = out.groups[out.baseline];
    out.against.assign(out.groups.size(), {});
    std::vector<std::vector<double>> base_logs(figure_count);
    for (std::size_t f = 0; f < figure_count; ++f) {
        base_logs[f] = logs_of(base, f);
        out.against[out.baseline][f].ratio = base_logs[f].empty() ? missing : 1.0;
    }
    std::vector<against_baseline*> tested;
    for (std::size_t g = 0; g < out.groups.size(); ++g) {
        if (g == out.baseline) {
            continue;
        }
        for (std::size_t f = 0; f < figure_count; ++f) {
            against_baseline& a = out.against[g][f];
            const std::vector<double> mine = logs_of(out.groups[g], f);
            const std::vector<double>& theirs = base_logs[f];
            a.runs = mine.size();
            a.baseline_runs = theirs.size();
            if (mine.empty() || theirs.empty()) {
                // A figure the group lacks (missing, or printed as nan, 0 or inf) is never
                // healthy; one the baseline lacks cannot be held against.
                const bool lacks = has(settings.fail_below) && settings.judged[f] && mine.empty() && !theirs.empty();
                a.gate = lacks ? gate_finding::below : gate_finding::not_gated;
                if (has(settings.fail_below) && settings.judged[f] && theirs.empty() && !mine.empty()) {
                    error = "the baseline \"" + printable(base.label) + "\" has no " + figure_name(figure_at(f)) +
                            " figure to hold --fail-below against";
                    return false;
                }
                continue;
            }
            const two_groups test = welch_on_logs(theirs, mine, 1 - settings.alpha);
            a.ratio = test.ratio;
            if (!settings.judged[f]) {
                continue;  // shown, neither tested nor gated
            }
            if (!test.tested) {
                a.said = verdict::too_few_runs;
                a.gate = gate_of(a.said, missing, missing, settings);  // unshown, when gated
                out.undecided = out.undecided || has(settings.fail_below);
                continue;
            }
            a.welch = test;
            a.p_raw = test.p_value;
            tested.push_back(&a);
        }
    }
    const std::size_t rates = tested.size();
    compare_latencies(out, settings, tested);
    decide(out, settings, tested, rates);
    note_who_served(out);
    return true;
}

bool any_below(const table_view& table) {
    for (const auto& row : table.against) {
        for (const against_baseline& a : row) {
            if (a.gate == gate_finding::below) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace compare
