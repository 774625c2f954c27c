#include "compare/views.h"

#include <algorithm>
#include <cmath>

#include "compare/formats.h"

namespace compare {

// A ratio is at the threshold when it equals it to the last bits a product of two
// printed figures can lose; exactly at the threshold passes.
bool below(double value, double threshold, double reference) {
    return has(threshold) && has(value) && has(reference) && value < threshold * reference * (1 - 1e-12);
}

verdict called(double p_value, double ratio, const view_settings& settings) {
    const bool sure = p_value <= settings.alpha;
    const bool large = std::fabs(ratio - 1) >= settings.min_change * (1 - 1e-12);
    return !(sure && large) ? verdict::within_noise : ratio < 1 ? verdict::slower : verdict::faster;
}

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

const char* verdict_text(verdict v) {
    switch (v) {
        case verdict::slower:
            return "slower";
        case verdict::faster:
            return "faster";
        case verdict::within_noise:
            return "within noise";
        case verdict::too_few_runs:
            return "too few runs";
        case verdict::none:
            break;
    }
    return "";
}

namespace {

std::vector<double> logs_of(const group& g, std::size_t f) {
    std::vector<double> values;
    values.reserve(g.runs.size());
    for (const run* r : g.runs) {
        values.push_back(r->figure(figure_at(f)));
    }
    return logarithms(values);
}

// Every tested figure of every group is one comparison of the family that Holm's method
// holds at alpha; then a change is claimed only when it is also large enough to matter.
void decide(table_view& out, const view_settings& settings,
            const std::vector<std::pair<std::size_t, std::size_t>>& tested) {
    std::vector<double> raw;
    raw.reserve(tested.size());
    for (const auto& [g, f] : tested) {
        raw.push_back(out.against[g][f].p_raw);
    }
    const std::vector<double> adjusted = holm_adjusted(raw);
    out.comparisons = tested.size();
    for (std::size_t i = 0; i < tested.size(); ++i) {
        against_baseline& a = out.against[tested[i].first][tested[i].second];
        a.p_value = adjusted[i];
        a.said = called(a.p_value, a.ratio, settings);
        a.beyond_noise = a.said == verdict::slower || a.said == verdict::faster;
        // A regression is claimed only for a change the test found, and only when even the
        // interval's best case is below the threshold (with a threshold above 1, a gain too
        // small to reach it fails as well).
        a.below_threshold = a.beyond_noise && below(a.ratio_high, settings.fail_below, 1);
    }
}

}  // namespace

bool make_table(const std::vector<run>& runs, const view_settings& settings, table_view& out, std::string& error) {
    out = table_view{};
    out.groups = group_runs(runs);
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
    std::vector<std::vector<double>> base_logs(figure_count);
    for (std::size_t f = 0; f < figure_count; ++f) {
        base_logs[f] = logs_of(base, f);
        out.against[out.baseline][f].ratio = base_logs[f].empty() ? missing : 1.0;
    }
    std::vector<std::pair<std::size_t, std::size_t>> tested;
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
                a.below_threshold = has(settings.fail_below) && mine.empty() && !theirs.empty();
                if (has(settings.fail_below) && theirs.empty() && !mine.empty()) {
                    error = "the baseline \"" + shown(base.label) + "\" has no " + figure_name(figure_at(f)) +
                            " figure to hold --fail-below against";
                    return false;
                }
                continue;
            }
            const two_groups test = welch_on_logs(theirs, mine, 1 - settings.alpha);
            a.ratio = test.ratio;
            if (!test.tested) {
                a.said = verdict::too_few_runs;
                out.undecided = out.undecided || has(settings.fail_below);
                continue;
            }
            a.ratio_low = test.low;
            a.ratio_high = test.high;
            a.p_raw = test.p_value;
            tested.emplace_back(g, f);
        }
    }
    decide(out, settings, tested);
    return true;
}

namespace {

// Which machines stand out on one figure: among enough machines, by the modified z-score of
// their logarithms on the floored scale, and each of their runs beyond the floor.
void call_standouts(fleet_figure& figure, const std::vector<double>& medians, const std::vector<const group*>& holders,
                    std::size_t f, const view_settings& settings) {
    figure.standouts_called = medians.size() >= machines_for_standouts;
    if (!figure.standouts_called) {
        return;
    }
    // Scored on logarithms, on a scale never finer than one run-to-run deviation: a
    // machine differs from the fleet only by more than k times its runs' own noise.
    std::vector<double> log_medians;
    std::vector<std::size_t> scored;
    for (std::size_t i = 0; i < medians.size(); ++i) {
        if (medians[i] > 0 && std::isfinite(medians[i])) {
            log_medians.push_back(std::log(medians[i]));
            scored.push_back(i);
        }
    }
    const double middle = median_of(log_medians);
    const std::vector<double> scores = modified_z(log_medians, figure.floor);
    for (std::size_t k = 0; k < scored.size(); ++k) {
        if (!(scores[k] > settings.standout_score)) {
            continue;
        }
        const group& m = *holders[scored[k]];
        // A machine of several runs stands out only if each of them does: every run
        // beyond twice the floor from the fleet's median, on the same side.
        const double side = log_medians[k] < middle ? -1 : 1;
        const std::vector<double> own = logs_of(m, f);
        const bool every_run =
            std::all_of(own.begin(), own.end(), [&](double l) { return side * (l - middle) > 2 * figure.floor; });
        if (own.size() > 1 && !every_run) {
            continue;
        }
        figure.standouts.push_back(
            {m.label, medians[scored[k]], scores[k], medians[scored[k]] / figure.machines.median - 1});
    }
    std::stable_sort(figure.standouts.begin(), figure.standouts.end(),
                     [](const standout& a, const standout& b) { return a.value < b.value; });
}

}  // namespace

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
        std::vector<std::vector<double>> repeated;  // the logarithms of machines with 2 runs or more
        for (const group& m : fleet.machines) {
            if (m.figure(f).n > 0) {
                medians.push_back(m.figure(f).median);
                holders.push_back(&m);
            }
            if (m.runs.size() > 1) {
                repeated.push_back(logs_of(m, f));
                if (repeated.back().size() < 2) {
                    repeated.pop_back();
                }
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
        for (std::size_t i = 0; i < medians.size(); ++i) {
            // Every run of the machine is below the threshold: its best one too.
            if (below(holders[i]->figure(f).max, settings.fail_below, figure.machines.median)) {
                figure.below.push_back(holders[i]->label);
            }
        }
        figure.noise = pooled_noise(repeated);
        figure.noise_machines = repeated.size();
        // A change the table would not call one never makes a stand-out either.
        figure.floor = std::log1p(settings.min_change);
        if (has(figure.noise)) {
            figure.floor = std::max(figure.floor, figure.noise);
        }
        call_standouts(figure, medians, holders, f, settings);
    }
    return fleet;
}

std::vector<std::string> undecided_lines(const table_view& table) {
    std::vector<std::string> lines;
    const std::string& base = table.groups[table.baseline].label;
    for (std::size_t g = 0; g < table.groups.size(); ++g) {
        std::size_t figures = 0;
        std::size_t runs = runs_the_test_needs;
        std::size_t baseline_runs = runs_the_test_needs;
        for (const against_baseline& a : table.against[g]) {
            if (a.said == verdict::too_few_runs) {
                ++figures;
                runs = std::min(runs, a.runs);
                baseline_runs = std::min(baseline_runs, a.baseline_runs);
            }
        }
        if (figures == 0) {
            continue;
        }
        const auto side = [](const std::string& label, std::size_t has) {
            const std::size_t more = has < runs_the_test_needs ? runs_the_test_needs - has : 0;
            return "\"" + shown(label) + "\" has " + std::to_string(has) +
                   (more > 0 ? " (" + std::to_string(more) + " more needed)" : " (enough)");
        };
        lines.push_back("too few runs to decide " + std::to_string(figures) + (figures == 1 ? " figure" : " figures") +
                        " of \"" + shown(table.groups[g].label) + "\" against \"" + shown(base) +
                        "\": the test needs " + std::to_string(runs_the_test_needs) + " runs a side with the figure; " +
                        side(table.groups[g].label, runs) + ", " + side(base, baseline_runs));
    }
    return lines;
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
